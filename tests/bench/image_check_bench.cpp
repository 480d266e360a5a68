// The cost of start-up's check of the whole file, under Wine:
//   image_check_bench [ROUNDS]     (DIZU_INSTALLER names the sealed Installer.exe)
// Each round reads the file as start-up does (64 KiB pieces through ReadFile)
// twice, in turn: once without the CRC (the floor: what reading alone costs)
// and once through CheckImage. Prints the check's time and its ratio to the
// plain read; the file is in the page cache after the first round, as it is
// for a program that has just been loaded from it.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "installer/image_check.h"
#include "tests/bench/round_figures.h"

namespace {

enum { PieceBytes = 65536 };
uint8_t Piece[PieceBytes];

bool ReadFilePiece(void *source, uint8_t *buffer, size_t capacity, size_t *read_nbytes) {
  DWORD got = 0;
  if (!ReadFile((HANDLE)source, buffer, (DWORD)capacity, &got, NULL)) return false;
  *read_nbytes = got;
  return true;
}

double Now() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

HANDLE OpenShared(const std::string &path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, NULL);
}

// The seal as the file holds it, found by its marker.
bool ReadSeal(const std::string &path, ImageSeal *seal) {
  HANDLE file = OpenShared(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> bytes;
  size_t got = 0;
  while (ReadFilePiece(file, Piece, sizeof Piece, &got) && got > 0) bytes.insert(bytes.end(), Piece, Piece + got);
  CloseHandle(file);
  const uint32_t marker[4] = {ImageSealMarker0, ImageSealMarker1, ImageSealMarker2, ImageSealMarker3};
  for (size_t at = 0; at + sizeof *seal <= bytes.size(); at += 4) {
    if (memcmp(bytes.data() + at, marker, sizeof marker) == 0) {
      memcpy(seal, bytes.data() + at, sizeof *seal);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : FewestRounds;
  if (rounds < FewestRounds) rounds = FewestRounds;
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("DIZU_INSTALLER", path, sizeof path);
  ImageSeal seal;
  if (n == 0 || n >= sizeof path || !ReadSeal(path, &seal)) {
    fprintf(stderr, "image_check_bench: no sealed Installer.exe in DIZU_INSTALLER\n");
    return 2;
  }
  std::vector<double> plain, checked;
  for (int round = 0; round < rounds; round++) {
    double start = Now();
    HANDLE file = OpenShared(path);
    size_t got = 0;
    while (ReadFilePiece(file, Piece, sizeof Piece, &got) && got > 0) {
    }
    CloseHandle(file);
    plain.push_back(Now() - start);

    start = Now();
    file = OpenShared(path);
    ImageCheckResult result = CheckImage(ReadFilePiece, file, Piece, sizeof Piece, seal);
    CloseHandle(file);
    checked.push_back(result == ImageWhole ? Now() - start : -1);
  }
  printf("whole-file check of %s (%u bytes covered), %d rounds:\n", path, seal.covered_nbytes, rounds);
  PrintFigure("open and read in 64 KiB pieces (floor)", plain, rounds, true);
  PrintFigure("open, read and check (start-up's check)", checked, rounds, true);
  PrintFigure("check / floor", RoundRatios(checked, plain), rounds, false);
  return 0;
}
