// OutDet per (value x iteration) on one speaker's worth of log-pitch values
// with some octave errors: values that are all different, and values as the
// YIN estimator gives them (the log of the rate over a whole number of
// samples, so a few hundred distinct ones, and 0 on the lines without an
// estimate), read back through the "%f" text of Raw_Pitch.txt.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "pitch/OutDet.h"

namespace speakerkit {

namespace {

void Run(benchmark::State& state, const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  double mean = 0.0;
  for (double v : values) mean += v;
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

void BM_OutDet(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(21);
  std::normal_distribution<double> pitch(std::log(140.0), 0.12);
  std::uniform_int_distribution<int> octave(0, 19);
  std::vector<double> values(n);
  for (double& v : values) {
    const int o = octave(rng);
    v = pitch(rng) + (o == 0 ? std::log(2.0) : o == 1 ? -std::log(2.0) : 0.0);
  }
  Run(state, values);
}
BENCHMARK(BM_OutDet)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_OutDetPitchValues(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double fs = 16000.0;
  std::mt19937 rng(21);
  std::normal_distribution<double> period(fs / 140.0, 12.0);
  std::uniform_int_distribution<int> kind(0, 19);
  std::vector<double> values(n);
  for (double& v : values) {
    const int k = kind(rng);
    long p = std::lround(period(rng));
    if (k == 0) p /= 2;  // an octave up
    if (k == 1) p *= 2;  // an octave down
    if (k == 2) p = 3;   // a pause: a period of a few samples
    double log_pitch = k == 3 ? 0.0 : std::log(fs / static_cast<double>(p));
    char text[32];
    std::snprintf(text, sizeof text, "%f", log_pitch);
    v = std::strtof(text, nullptr);
  }
  Run(state, values);
}
BENCHMARK(BM_OutDetPitchValues)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace speakerkit

BENCHMARK_MAIN();
