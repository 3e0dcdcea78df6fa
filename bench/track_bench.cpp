// The pitch track of redarazeruva: the estimator alone on one thread, and
// the measurement files it adds to a run.
//   track_bench [benchmark flags]     Google Benchmark: the estimator on a
//                                     minute of 16 kHz speech-like sound,
//                                     the files for ten minutes of frames
//   track_bench --time FILE.wav...    best of five runs of the estimator over
//                                     the files (16-bit mono), in seconds
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "audio/frames.h"
#include "audio/wav_in.h"
#include "pitch/pitch_track.h"
#include "pitch/track_estimator.h"

namespace speakerkit {

namespace {

// Seconds of a voice gliding around 140 Hz, with pauses of hiss.
std::vector<int16_t> SpeechLike(double fs, double seconds) {
  // The fixed seed gives the same noise on each run of one build, so timings of different runs are
  // taken on the same sound.
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 300.0);
  const size_t n = static_cast<size_t>(fs * seconds);
  std::vector<int16_t> x(n);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = i / fs;
    // The first 0.7 s of each second is voiced; the remaining 0.3 s carries only the noise.
    const bool voiced = std::fmod(t, 1.0) < 0.7;
    // The sine keeps the pitch within 15 percent of 140 Hz, from 119 to 161 Hz.
    const double f0 = 140.0 * (1.0 + 0.15 * std::sin(2.0 * t));
    double v = 0.0;
    if (voiced) {
      // Harmonics stop below 0.45 of the sample rate, so none folds back past half of it: at 16
      // kHz the limit is 7200 Hz, which gives 51 harmonics for a pitch of 140 Hz.
      for (int k = 1; k * f0 < 0.45 * fs; ++k) v += std::sin(k * phase) * 4000.0 / k;
    }
    // The phase is summed sample by sample because the pitch glides; it also advances through the
    // pauses.
    phase += 2.0 * M_PI * f0 / fs;
    // The harmonic sum stays below about 7400 (4000 times 1.85), so with noise of deviation 300 it
    // is far from the 16-bit limit of 32767.
    x[i] = static_cast<int16_t>(std::lround(v + noise(rng)));
  }
  return x;
}

// One zero per frame, the count following from the sample count and the frame length and shift at
// fs. Callers also use the size of this vector as their number of frames.
std::vector<double> NoRawValues(size_t samples, double fs) {
  return std::vector<double>(
      static_cast<size_t>(FrameCount(static_cast<int64_t>(samples), FrameLength(fs), FrameShift(fs))), 0.0);
}

void BM_TrackEstimator(benchmark::State& state) {
  const double fs = 16000.0;
  // Sound and zeros are made before the loop, so only the estimator is timed.
  const std::vector<int16_t> x = SpeechLike(fs, 60.0);
  const std::vector<double> raw = NoRawValues(x.size(), fs);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EstimateTrack(x.data(), x.size(), fs, TrackOptions(), raw));
  }
  // The counter holds the frames of all iterations together; kIsRate divides them by the measured
  // time.
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(raw.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrackEstimator)->Unit(benchmark::kMillisecond);

// Twenty utterances of 30 s (60000 frames) with their track.
std::vector<UtterancePitch> TenMinutes() {
  const double fs = 16000.0;
  const std::vector<int16_t> x = SpeechLike(fs, 30.0);
  const std::vector<double> raw = NoRawValues(x.size(), fs);
  // The estimator runs once and its track is copied into all twenty utterances, which differ only
  // in name.
  const std::vector<TrackFrame> track = EstimateTrack(x.data(), x.size(), fs, TrackOptions(), raw);
  std::vector<UtterancePitch> utts(20);
  for (size_t u = 0; u < utts.size(); ++u) {
    UtterancePitch& p = utts[u];
    p.name = "utt" + std::to_string(u) + ".wav";
    p.fs = fs;
    p.track = track;
    for (const TrackFrame& t : track) {
      p.voicing.push_back(t.confidence);
      // Both vectors get one entry per track frame, so indices match; unvoiced frames store 0.0
      // and their pitch never reaches the logarithm.
      p.log_pitch.push_back(t.voiced ? std::log(t.pitch_hz) : 0.0);
    }
  }
  return utts;
}

void BM_MeasurementFiles(benchmark::State& state) {
  const std::vector<UtterancePitch> utts = TenMinutes();
  char dir[] = "/tmp/track_bench-XXXXXX";
  // mkdtemp overwrites the X characters in place, so dir has to be a writable array and not a
  // pointer to a literal.
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string track_path = std::string(dir) + "/Pitch_Track.tsv";
  const std::string summary_path = std::string(dir) + "/Pitch_Summary.tsv";
  // One iteration covers formatting, the summary and both file writes; later iterations write to
  // the same two paths.
  for (auto _ : state) {
    const std::string text = FormatTrack(utts);
    const PitchSummary s = SummariseSpeaker("s", utts, 500.0);
    if (!WriteFileAtomically(track_path, {text}).IsOk() ||
        !WriteFileAtomically(summary_path, {FormatSummary({s})}).IsOk()) {
      state.SkipWithError("write failed");
      // Leaving by break and not by return lets the removal below run after a failed write too.
      break;
    }
  }
  // rmdir removes only an empty folder, so the files go first. Unlinking a file that was never
  // written merely fails, and the result is ignored.
  unlink(track_path.c_str());
  unlink(summary_path.c_str());
  rmdir(dir);
}
BENCHMARK(BM_MeasurementFiles)->Unit(benchmark::kMillisecond);

// The estimator over the files, best of five; prints seconds and frames.
int TimeFiles(int count, char** paths) {
  struct Sound {
    double fs;
    std::vector<int16_t> x;
  };
  std::vector<Sound> sounds;
  size_t frames = 0;
  double seconds = 0.0;
  // All files are loaded before the clock starts; the first one that fails to load ends the
  // program with status 1.
  for (int i = 0; i < count; ++i) {
    WavData data;
    if (const Status loaded = WavLoad(paths[i], &data); !loaded.IsOk()) {
      std::printf("track_bench: %s: %s\n", paths[i], loaded.message.c_str());
      return 1;
    }
    Sound s{data.sample_rate_hz, {}};
    for (double v : data.samples) s.x.push_back(static_cast<int16_t>(v));
    // The counts read s.x, so they must come before the move into sounds.
    frames += NoRawValues(s.x.size(), s.fs).size();
    seconds += s.x.size() / s.fs;
    sounds.push_back(std::move(s));
  }
  // Larger than any real run, so the first run always replaces it.
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (const Sound& s : sounds) {
      // The zero vector is built inside the timed stretch, so its small cost is part of the
      // result.
      benchmark::DoNotOptimize(
          EstimateTrack(s.x.data(), s.x.size(), s.fs, TrackOptions(), NoRawValues(s.x.size(), s.fs)));
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%.3f s for %zu frames of %.1f s of audio in %d files (best of 5)\n", best, frames, seconds, count);
  return 0;
}

}  // namespace

}  // namespace speakerkit

using namespace speakerkit;

int main(int argc, char** argv) {
  // Tested before the benchmark library parses the arguments; the program name and the flag are
  // skipped, leaving only the paths.
  if (argc >= 2 && std::strcmp(argv[1], "--time") == 0) return TimeFiles(argc - 2, argv + 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
