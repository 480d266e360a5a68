// Decoding the embedded picture against memset and memcpy of the same
// 1,060,576 bytes, into a warm buffer and into freshly mapped memory (as
// start-up decodes into a new allocation). Prints the two ratios at the end:
//   warm:  decoder rate / memcpy rate   (aim: at least 0.25)
//   fresh: decoder time / memset time   (aim: at most 1.1)
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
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

// Keeps each benchmark's CPU and wall times per iteration over its
// repetitions. The machine is shared: the best CPU time is the steadiest
// figure, the median wall time the one start-up would see.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> cpu, wall;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      cpu[run.run_name.function_name].push_back(run.cpu_accumulated_time / run.iterations);
      wall[run.run_name.function_name].push_back(run.real_accumulated_time / run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Best(const std::string &name) {
    std::vector<double> &v = cpu[name];
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
  }
  double Median(const std::string &name) {
    std::vector<double> v = wall[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

static void PrintRatio(RatioReporter &r, const char *label, const char *a, const char *b,
                       const char *aim) {
  if (r.Best(a) == 0 || r.Best(b) == 0) return;
  printf("%s %.3f by best CPU time (%.1f / %.1f us), %.3f by median wall time (%.1f / %.1f us); aim %s\n",
         label, r.Best(a) / r.Best(b), r.Best(a) * 1e6, r.Best(b) * 1e6, r.Median(a) / r.Median(b),
         r.Median(a) * 1e6, r.Median(b) * 1e6, aim);
}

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
  printf("\npicture: %zu stream bytes, %zu pixels\n", StreamBytes(), PictureWords());
  // Rates are bytes over time, so the warm rate ratio is memcpy's time over the decoder's.
  PrintRatio(reporter, "warm:  memcpy time / decoder time (= decoder rate / memcpy rate)", "WarmBuffer/memcpy",
             "WarmBuffer/decode", ">= 0.25");
  PrintRatio(reporter, "fresh: decoder time / memset time", "FreshMemory/decode", "FreshMemory/memset",
             "<= 1.1");
  // What any decoder that reads its input costs at least, for reference.
  PrintRatio(reporter, "fresh: memcpy time / memset time", "FreshMemory/memcpy", "FreshMemory/memset",
             "(reference)");
  return 0;
}
