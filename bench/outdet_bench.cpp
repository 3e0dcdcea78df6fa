// OutDet per (value x iteration) on one speaker's worth of log-pitch values
// with some octave errors.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "pitch/OutDet.h"

namespace {

void BM_OutDet(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(21);
  std::normal_distribution<double> pitch(std::log(140.0), 0.12);
  std::uniform_int_distribution<int> octave(0, 19);
  std::vector<double> values(n);
  double mean = 0.0;
  for (double& v : values) {
    const int o = octave(rng);
    v = pitch(rng) + (o == 0 ? std::log(2.0) : o == 1 ? -std::log(2.0) : 0.0);
    mean += v;
  }
  mean /= n;
  double var = 0.0;
  for (double v : values) var += (v - mean) * (v - mean);
  var /= n;
  for (auto _ : state) {
    int* labels = OutDet(values.data(), n, mean, var);
    benchmark::DoNotOptimize(labels);
    delete[] labels;
  }
  state.counters["ns_per_value_iter"] =
      benchmark::Counter(static_cast<double>(n) * kOutDetIterations,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OutDet)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
