// The measurement files of redarazeruva for ten minutes of speech (60000
// frames in 20 utterances): voicing, octave correction, summary, and the
// text of Pitch_Track.tsv and Pitch_Summary.tsv written through a temporary
// file. This is all the work the files add to a run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "audio/atomic_file.h"
#include "pitch/pitch_track.h"

namespace {

std::vector<UtterancePitch> TenMinutes() {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> run(20, 80), pause(5, 30), error(0, 40);
  std::vector<UtterancePitch> utts(20);
  for (size_t u = 0; u < utts.size(); ++u) {
    UtterancePitch& p = utts[u];
    p.name = "utt" + std::to_string(u) + ".wav";
    p.fs = 16000;
    while (p.voicing.size() < 3000) {
      const int voiced = run(rng), silent = pause(rng);
      for (int i = 0; i < voiced; ++i) {
        const double hz = 140.0 * (1.0 + 0.1 * std::sin(0.05 * p.voicing.size()));
        const int e = error(rng);
        p.voicing.push_back(0.93);
        p.log_pitch.push_back(std::log(e == 0 ? 2 * hz : e == 1 ? hz / 2 : hz));
      }
      for (int i = 0; i < silent; ++i) {
        p.voicing.push_back(0.2);
        p.log_pitch.push_back(std::log(4000.0));
      }
    }
  }
  return utts;
}

void BM_MeasurementFiles(benchmark::State& state) {
  const std::vector<UtterancePitch> utts = TenMinutes();
  char dir[] = "/tmp/track_bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string track_path = std::string(dir) + "/Pitch_Track.tsv";
  const std::string summary_path = std::string(dir) + "/Pitch_Summary.tsv";
  for (auto _ : state) {
    const SpeakerTrack track = CorrectSpeaker(utts);
    const std::string text = FormatTrack(utts, track);
    const PitchSummary s = SummariseSpeaker("s", utts, track, 500.0);
    if (!WriteFileAtomically(track_path, {text}).empty() ||
        !WriteFileAtomically(summary_path, {FormatSummary({s})}).empty()) {
      state.SkipWithError("write failed");
      break;
    }
  }
  unlink(track_path.c_str());
  unlink(summary_path.c_str());
  rmdir(dir);
}
BENCHMARK(BM_MeasurementFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
