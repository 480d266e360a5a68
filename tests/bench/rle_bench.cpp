// Decoding the embedded picture against memset and memcpy of the same
// 1,060,576 bytes, into a warm buffer and into freshly mapped memory (as
// start-up decodes into a new allocation). Prints the two ratios at the end:
//   warm:  decoder rate / memcpy rate   (aim: at least 0.25)
//   fresh: decoder time / memset time   (aim: at most 1.1)
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <map>
#include <string>
#include <vector>

#include "kit/rle_picture.h"

extern "C" const uint8_t RlePicture[];
extern "C" const uint8_t RlePictureEnd[];

static const uint8_t *Stream() { return RlePicture + RleHeaderSize; }
static size_t StreamBytes() { return RlePictureEnd - Stream(); }
static size_t PictureWords() { return (size_t)RlePictureWidth(RlePicture) * RlePictureHeight(RlePicture); }

static void Decode(uint32_t *pixels) {
  RleStop stop;
  uint32_t stored = DecodeRlePicture(Stream(), StreamBytes(), pixels, PictureWords(), &stop);
  if (stop != RleStopEndMarker || stored != PictureWords() * 4) {
    fprintf(stderr, "the embedded picture does not decode\n");
    abort();
  }
}

static std::vector<uint32_t> &Decoded() {
  static std::vector<uint32_t> pixels;
  if (pixels.empty()) {
    pixels.resize(PictureWords());
    Decode(pixels.data());
  }
  return pixels;
}

static uint32_t *MapFresh(size_t nbytes) {
  void *p = mmap(nullptr, nbytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) abort();
  return (uint32_t *)p;
}

enum Kind { KindDecode, KindMemset, KindMemcpy };

static void WarmBuffer(benchmark::State &state, Kind kind) {
  size_t nbytes = PictureWords() * 4;
  std::vector<uint32_t> out(PictureWords(), 1);
  const uint32_t *source = Decoded().data();
  for (auto _ : state) {
    if (kind == KindDecode) Decode(out.data());
    if (kind == KindMemset) memset(out.data(), 0x5A, nbytes);
    if (kind == KindMemcpy) memcpy(out.data(), source, nbytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * nbytes);
}

static void FreshMemory(benchmark::State &state, Kind kind) {
  size_t nbytes = PictureWords() * 4;
  const uint32_t *source = Decoded().data();
  for (auto _ : state) {
    uint32_t *out = MapFresh(nbytes);
    if (kind == KindDecode) Decode(out);
    if (kind == KindMemset) memset(out, 0x5A, nbytes);
    if (kind == KindMemcpy) memcpy(out, source, nbytes);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    munmap(out, nbytes);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * nbytes);
}

BENCHMARK_CAPTURE(WarmBuffer, decode, KindDecode);
BENCHMARK_CAPTURE(WarmBuffer, memset, KindMemset);
BENCHMARK_CAPTURE(WarmBuffer, memcpy, KindMemcpy);
BENCHMARK_CAPTURE(FreshMemory, decode, KindDecode);
BENCHMARK_CAPTURE(FreshMemory, memset, KindMemset);
BENCHMARK_CAPTURE(FreshMemory, memcpy, KindMemcpy);

// Keeps each benchmark's best CPU time per iteration over its repetitions:
// the machine is shared, and wall time counts the other jobs too.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      double t = run.cpu_accumulated_time / run.iterations;
      std::string name = run.run_name.function_name;
      auto it = seconds.find(name);
      if (it == seconds.end() || t < it->second) seconds[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

int main(int argc, char **argv) {
  // Five repetitions unless asked otherwise; the ratios use the best of them.
  std::vector<char *> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  args.insert(args.begin() + 1, repetitions);
  argc = (int)args.size();
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  Decoded();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto &s = reporter.seconds;
  printf("\npicture: %zu stream bytes, %zu pixels\n", StreamBytes(), PictureWords());
  if (s.count("WarmBuffer/decode") && s.count("WarmBuffer/memcpy"))
    printf("warm:  decoder rate / memcpy rate = %.3f  (aim >= 0.25; best CPU times %.1f / %.1f us)\n",
           s["WarmBuffer/memcpy"] / s["WarmBuffer/decode"], s["WarmBuffer/decode"] * 1e6,
           s["WarmBuffer/memcpy"] * 1e6);
  if (s.count("FreshMemory/decode") && s.count("FreshMemory/memset"))
    printf("fresh: decoder time / memset time = %.3f  (aim <= 1.1;  best CPU times %.1f / %.1f us)\n",
           s["FreshMemory/decode"] / s["FreshMemory/memset"], s["FreshMemory/decode"] * 1e6,
           s["FreshMemory/memset"] * 1e6);
  return 0;
}
