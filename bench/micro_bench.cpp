// Microbenchmarks of the hot paths. Counters named ns_per_* are the time per
// unit of work (frame x state, frame x state x iteration, ...).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/wav_in.h"
#include "audio/wav_out.h"
#include "bench/bench_models.h"
#include "gmm/diag_kernel.h"
#include "gmm/gmr.h"
#include "base/number_text.h"
#include "linalg/Matrix.h"

namespace speakerkit {

namespace {

// Every model, frame and matrix in these benchmarks has this dimension, BM_Inverse26 included,
// whose name repeats the number.
const int kDim = 26;
// Also the number of exponentials per iteration in BM_Exp, so every counter that uses it must
// scale with it.
const size_t kFrames = 4096;

// The library multiplies the units of one iteration by the iteration count, divides by the elapsed
// time and, through kInvert, takes the reciprocal. The result is in seconds per unit, which the
// console shows with an SI suffix: 4096 frames x 16 states are 65536 units, and 100 iterations in
// 0.1 s give about 15.3n.
benchmark::Counter PerUnit(double units) {
  return benchmark::Counter(units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct ScoringSetup {
  RandomDiagModel model;
  std::vector<float> frames;
  explicit ScoringSetup(int states) {
    std::mt19937 rng(1234 + states);
    model = MakeRandomDiagModel(rng, states, kDim);
    frames = SampleFrames(rng, model, kFrames);
  }
};

#if defined(__x86_64__)
// The processor's clock while the benchmarks run: a chain of dependent
// integer additions, one per cycle (counter GHz, additions per ns). Figures
// in cycles are the neighbouring ns figures times it.
// adds dependent additions (a multiple of 8), one cycle each.
void AddChain(long adds) {
  long x = 0;
  for (long i = 0; i < adds; i += 8) {
    asm volatile(
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
        : "+r"(x));
  }
  benchmark::DoNotOptimize(x);
}

void BM_CycleClock(benchmark::State& state) {
  const long kAdds = 1 << 24;
  for (auto _ : state) AddChain(kAdds);
  state.counters["GHz"] = benchmark::Counter(kAdds * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CycleClock)->Unit(benchmark::kMillisecond);
#endif

// The baseline of one call per frame. MyGetProb takes its Vector by value and hands it by value to
// MyPdfState for each state, so constructing those parameters is part of the time measured.
void BM_MyGetProb(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  ScoringSetup s(k);
  GaussianMixture g;
  FillMixture(s.model, &g);
  std::vector<Vector> rows(kFrames, Vector(kDim));
  // The flat frames are unpacked into Vectors before the timed loop; row r starts at r * kDim.
  for (size_t r = 0; r < kFrames; r++)
    for (int i = 0; i < kDim; i++) rows[r](i) = s.frames[r * kDim + i];
  for (auto _ : state) {
    double sum = 0.0;
    for (size_t r = 0; r < kFrames; r++) sum += g.MyGetProb(rows[r]);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_frame_state"] = PerUnit(static_cast<double>(kFrames) * k);
}
BENCHMARK(BM_MyGetProb)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

// The same work as BM_MyGetProb through the batch scorer. The scorer's tables are built once
// outside the loop, so only the scoring is timed. The length passed must equal the model's
// dimension, or ProbBatch merely fills out with zeros.
void BM_ScorerProbBatch(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  ScoringSetup s(k);
  GaussianMixture g;
  FillMixture(s.model, &g);
  const DiagScorer scorer(g);
  std::vector<double> out(kFrames);
  for (auto _ : state) {
    scorer.ProbBatch(s.frames.data(), kFrames, kDim, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame_state"] = PerUnit(static_cast<double>(kFrames) * k);
}
BENCHMARK(BM_ScorerProbBatch)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

// A kernel benchmark's case: the K and path of its arguments, the model
// and frames of ScoringSetup and the model's tables.
struct KernelCase {
  int k;
  DiagKernelPath path;
  ScoringSetup s;
  DiagStateTables t;
  explicit KernelCase(const benchmark::State& state)
      : k(static_cast<int>(state.range(0))), path(static_cast<DiagKernelPath>(state.range(1))), s(k) {
    BuildDiagTables(s.model.mean.data(), s.model.var.data(), s.model.prior.data(), k, kDim, &t);
  }
};

// False, with the benchmark skipped, where the processor lacks the path of
// the arguments.
bool PathAvailable(benchmark::State& state) {
  if (DiagKernelPathAvailable(static_cast<DiagKernelPath>(state.range(1)))) return true;
  state.SkipWithError("path not supported by this processor");
  return false;
}

// One kernel call per iteration on the K and path of the arguments (K
// values per frame into out when per_state), per (frame x state).
template <class Call>
void KernelPathBench(benchmark::State& state, bool per_state, Call call) {
  if (!PathAvailable(state)) return;
  const KernelCase c(state);
  const int k = c.k;
  const DiagKernelPath path = c.path;
  const ScoringSetup& s = c.s;
  const DiagStateTables& t = c.t;
  std::vector<double> out(static_cast<size_t>(kFrames) * (per_state ? k : 1));
  for (auto _ : state) {
    call(path, t, s.frames.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame_state"] = PerUnit(static_cast<double>(kFrames) * k);
}

void BM_DiagKernel(benchmark::State& state) {
  // The kernel adds the states up into one value per frame, hence false for per_state.
  KernelPathBench(state, false, [](DiagKernelPath path, const DiagStateTables& t, const float* frames, double* out) {
    DiagProbBatchPath(path, t, frames, kFrames, kDim, out);
  });
}
// Four state counts by five paths make 20 runs, each with K as range(0) and the path as range(1),
// the order KernelPathBench reads them in.
BENCHMARK(BM_DiagKernel)
    ->ArgNames({"K", "path"})
    ->ArgsProduct({{16, 32, 64, 256},
                   {static_cast<int>(DiagKernelPath::kScalar), static_cast<int>(DiagKernelPath::kSse2),
                    static_cast<int>(DiagKernelPath::kAvx), static_cast<int>(DiagKernelPath::kAvxFma),
                    static_cast<int>(DiagKernelPath::kAvx512)}})
    ->Unit(benchmark::kMicrosecond);

// The whole kernel on frames drawn from another model of the same kind (the
// frames of one speaker scored against another's model: more densities
// floored, more states stopped early).
void BM_DiagKernelOtherFrames(benchmark::State& state) {
  if (!PathAvailable(state)) return;
  const KernelCase c(state);
  const int k = c.k;
  const DiagKernelPath path = c.path;
  const DiagStateTables& t = c.t;
  std::mt19937 rng(4321 + k);
  const std::vector<float> frames = SampleFrames(rng, MakeRandomDiagModel(rng, k, kDim), kFrames);
  std::vector<double> out(kFrames);
  for (auto _ : state) {
    DiagProbBatchPath(path, t, frames.data(), kFrames, kDim, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame_state"] = PerUnit(static_cast<double>(kFrames) * k);
}
BENCHMARK(BM_DiagKernelOtherFrames)
    ->ArgNames({"K", "path"})
    ->ArgsProduct({{32, 256}, {static_cast<int>(DiagKernelPath::kAvxFma), static_cast<int>(DiagKernelPath::kAvx512)}})
    ->Unit(benchmark::kMicrosecond);

#if defined(__x86_64__)
// The whole kernel in cycles: each kernel call alternates with a chain of
// dependent additions (AddChain, one per cycle) of about the same duration,
// so the ratio of their times follows the clock as it changes
// (cycles_per_frame_state; ns_per_frame_state counts both).
void BM_DiagKernelCycles(benchmark::State& state) {
  if (!PathAvailable(state)) return;
  const KernelCase c(state);
  const int k = c.k;
  const DiagKernelPath path = c.path;
  const ScoringSetup& s = c.s;
  const DiagStateTables& t = c.t;
  std::vector<double> out(kFrames);
  const long adds = 4096L * k * 12;
  double kernel_time = 0.0, chain_time = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    AddChain(adds);
    const auto t1 = std::chrono::steady_clock::now();
    DiagProbBatchPath(path, t, s.frames.data(), kFrames, kDim, out.data());
    benchmark::DoNotOptimize(out.data());
    const auto t2 = std::chrono::steady_clock::now();
    chain_time += std::chrono::duration<double>(t1 - t0).count();
    kernel_time += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["cycles_per_frame_state"] =
      kernel_time / chain_time * static_cast<double>(adds) / (static_cast<double>(kFrames) * k);
}
BENCHMARK(BM_DiagKernelCycles)
    ->ArgNames({"K", "path"})
    ->ArgsProduct({{32, 64, 256},
                   {static_cast<int>(DiagKernelPath::kAvxFma), static_cast<int>(DiagKernelPath::kAvx512)}})
    ->Unit(benchmark::kMicrosecond);
#endif

// The trainer's densities: every frame's per-state densities and its
// single-precision likelihood (DiagDensitiesAndLikelihoodsPath).
void BM_DiagDensities(benchmark::State& state) {
  if (!PathAvailable(state)) return;
  const KernelCase c(state);
  const int k = c.k;
  const DiagKernelPath path = c.path;
  const ScoringSetup& s = c.s;
  const DiagStateTables& t = c.t;
  std::vector<float> out(kFrames * static_cast<size_t>(k)), likelihood(kFrames);
  for (auto _ : state) {
    DiagDensitiesAndLikelihoodsPath(path, t, s.frames.data(), nullptr, kFrames, kDim, out.data(), likelihood.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame_state"] = PerUnit(static_cast<double>(kFrames) * k);
}
BENCHMARK(BM_DiagDensities)
    ->ArgNames({"K", "path"})
    ->ArgsProduct({{32, 256}, {static_cast<int>(DiagKernelPath::kAvxFma), static_cast<int>(DiagKernelPath::kAvx512)}})
    ->Unit(benchmark::kMicrosecond);

// The dimension loop alone: the exponents of every frame and state
// (DiagExponentsPath, no early stop, no exponential).
void BM_DiagExponents(benchmark::State& state) {
  // One exponent per frame and state is written, so out must have room for kFrames x K values;
  // passing false here would overrun it.
  KernelPathBench(state, true, [](DiagKernelPath path, const DiagStateTables& t, const float* frames, double* out) {
    DiagExponentsPath(path, t, frames, kFrames, kDim, out);
  });
}
BENCHMARK(BM_DiagExponents)
    ->ArgNames({"K", "path"})
    ->ArgsProduct({{64},
                   {static_cast<int>(DiagKernelPath::kScalar), static_cast<int>(DiagKernelPath::kSse2),
                    static_cast<int>(DiagKernelPath::kAvx), static_cast<int>(DiagKernelPath::kAvxFma),
                    static_cast<int>(DiagKernelPath::kAvx512)}})
    ->Unit(benchmark::kMicrosecond);

// One C library exp per element, on exponents of the size scoring meets.
void BM_Exp(benchmark::State& state) {
  std::mt19937 rng(3);
  // The results lie between about 1.8e-35 and 0.0067, well inside the normal range of a double, so
  // no slow subnormal results distort the time.
  std::uniform_real_distribution<double> u(-80.0, -5.0);
  std::vector<double> x(kFrames);
  for (double& v : x) v = u(rng);
  for (auto _ : state) {
    double sum = 0.0;
    // Adding up the results keeps the calls from being optimised away; the additions are timed
    // too.
    for (double v : x) sum += std::exp(v);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_exp"] = PerUnit(static_cast<double>(kFrames));
}
BENCHMARK(BM_Exp)->Unit(benchmark::kMicrosecond);

// MyDoEM from MyInitEM to its stop, per (frame x state x iteration).
void BM_MyDoEM(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const size_t n = 2000;
  // The seed is fixed for each K, so every run trains on the same frames.
  std::mt19937 rng(99 + k);
  const RandomDiagModel truth = MakeRandomDiagModel(rng, k, kDim);
  const std::vector<float> frames = SampleFrames(rng, truth, n);
  Matrix data(static_cast<unsigned int>(n), kDim);
  for (size_t r = 0; r < n; r++)
    for (int i = 0; i < kDim; i++) data(r, i) = frames[r * kDim + i];
  // Summed over the whole run, because the number of training steps is known only after MyDoEM
  // returns.
  double units = 0.0;
  int64_t iterations = 0;
  for (auto _ : state) {
    // Training changes the mixture, so each pass starts from a new one. MyInitEM is inside the
    // timed loop, and its cost is spread over the training iterations.
    GaussianMixture g(kBenchEmOptions);
    g.MyInitEM(k, data);
    const int it = g.MyDoEM(data);
    iterations += it;
    units += static_cast<double>(n) * k * it;
  }
  // PerUnit does not fit here: units is already the total over all passes, and it would multiply
  // by the pass count again. Two passes of 10 iterations with K = 16 give 2 x 2000 x 16 x 10 =
  // 640000 units.
  state.counters["ns_per_frame_state_iter"] =
      benchmark::Counter(units, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Divided by the number of passes, this is the mean count MyDoEM returned.
  state.counters["iterations"] =
      benchmark::Counter(static_cast<double>(iterations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MyDoEM)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// A 16-bit mono WAVE file of the given length, written once per process.
std::string WavFile(int seconds) {
  // The first successful call fixes the file: later calls return the same path whatever length
  // they ask for. Both callers ask for 60 seconds.
  static std::string path;
  if (!path.empty()) return path;
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/micro_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  path = std::string(dir) + "/speech.wav";
  WAV_OUT out(16000.0, 16, 1);
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> noise(-300, 300);
  // The peak is 8000 + 300 = 8300, so no sample leaves the 16-bit range.
  for (int i = 0; i < 16000 * seconds; i++) out.write_current_output(8000.0 * std::sin(i * 0.05) + noise(rng));
  out.save_wave_file(&path[0]);
  return path;
}

// Counts the whole file, header included, by seeking to its end; a file that cannot be opened
// counts as 0 bytes.
long FileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

void BM_WavLoad(benchmark::State& state) {
  const std::string path = WavFile(60);
  const long size = FileSize(path);
  for (auto _ : state) {
    WavData data;
    const Status loaded = WavLoad(path.c_str(), &data);
    benchmark::DoNotOptimize(loaded.code);
    benchmark::DoNotOptimize(data.samples.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_WavLoad)->Unit(benchmark::kMillisecond);

void BM_WavInReadAll(benchmark::State& state) {
  std::string path = WavFile(60);
  const long size = FileSize(path);
  for (auto _ : state) {
    // Reading uses up the input, so each pass opens the file anew, and that cost is included.
    WAV_IN in(&path[0]);
    double sum = 0.0;
    while (in.more_data_available()) sum += in.read_current_input();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_WavInReadAll)->Unit(benchmark::kMillisecond);

void BM_Inverse26(benchmark::State& state) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Matrix a(kDim, kDim);
  // Each diagonal element is at least 29 while the other 25 in its row add up to at most 25 in
  // size, so the matrix is strictly diagonally dominant and has an inverse.
  for (int i = 0; i < kDim; i++)
    for (int j = 0; j < kDim; j++) a(i, j) = u(rng) + (i == j ? 30.0f : 0.0f);
  Matrix inv;
  float det = 0.0f;
  for (auto _ : state) {
    a.Inverse(inv, &det);
    benchmark::DoNotOptimize(det);
  }
}
BENCHMARK(BM_Inverse26)->Unit(benchmark::kMicrosecond);

// Feature-text numbers: "%f" of cepstrum-like floats through snprintf and
// through FormatFixed6, and the text read back through strtof and through
// ParseFloatAsStrtof (the same characters and values, number_text_test).
std::vector<float> TextValues() {
  std::mt19937 rng(21);
  std::normal_distribution<float> v(0.0f, 8.0f);
  // BM_ParseF states this count as a literal in its counter, so the two must change together.
  std::vector<float> x(4096);
  for (float& f : x) f = v(rng);
  return x;
}

void BM_FormatF(benchmark::State& state) {
  const std::vector<float> x = TextValues();
  const bool fast = state.range(0) != 0;
  char buf[kNumberTextMax];
  for (auto _ : state) {
    size_t n = 0;
    for (float f : x) {
      // FormatFixed6 returns the end of what it wrote, so the difference is a length, as snprintf
      // returns directly. Summing the lengths uses the result of both.
      n += fast ? static_cast<size_t>(FormatFixed6(buf, static_cast<double>(f)) - buf)
                : static_cast<size_t>(std::snprintf(buf, sizeof buf, "%f", static_cast<double>(f)));
    }
    benchmark::DoNotOptimize(n);
  }
  state.counters["ns_per_value"] = PerUnit(static_cast<double>(x.size()));
}
BENCHMARK(BM_FormatF)->ArgName("to_chars")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ParseF(benchmark::State& state) {
  std::string text;
  for (float f : TextValues()) {
    char buf[64];
    // One space after each number, the last included, lets the loop below step over exactly one
    // character and finish at end.
    std::snprintf(buf, sizeof buf, "%f ", static_cast<double>(f));
    text += buf;
  }
  const bool fast = state.range(0) != 0;
  for (auto _ : state) {
    const char* p = text.c_str();
    const char* const end = p + text.size();
    float sum = 0.0f;
    while (p < end) {
      float v = 0.0f;
      if (fast) {
        p = ParseFloatAsStrtof(p, end, &v) + 1;
      } else {
        char* next = nullptr;
        v = std::strtof(p, &next);
        p = next + 1;
      }
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_value"] = PerUnit(4096.0);
}
BENCHMARK(BM_ParseF)->ArgName("from_chars")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace speakerkit

BENCHMARK_MAIN();
