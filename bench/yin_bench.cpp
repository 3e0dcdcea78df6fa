// The YIN pass of redarazeruva alone on one thread: sphinxbase's estimator
// (YinReadFrames) and each path of pitch/yin_pass.h over the same files, in
// interleaved rounds; prints the best of the rounds per contender and
// checks that every contender gave the library's numbers.
//   yin_bench [--rounds N] FILE.wav...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/frames.h"
#include "pitch/utterance_pitch.h"
#include "pitch/yin_frames.h"
#include "pitch/yin_pass.h"

namespace speakerkit {

namespace {

// One loaded file: its samples, with f the frame length, h the frame shift and k the number of
// frames, all set in main.
struct Sound {
  std::vector<int16_t> x;
  int f = 0, h = 0, k = 0;
};

// Results of one contender for one sound, one entry per frame. The period and bestdiff of a frame
// count only where its delivered entry is nonzero.
struct Lines {
  std::vector<uint16_t> periods, bestdiffs;
  std::vector<int> delivered;
};

using Run = std::function<void(const Sound&, Lines*)>;

}  // namespace

}  // namespace speakerkit

using namespace speakerkit;

int main(int argc, char** argv) {
  int rounds = 5;
  int first = 1;
  // Needing more than two arguments ensures argv[2] exists. atoi gives 0 for text that is not a
  // number, and the maximum turns that into one round.
  if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
    rounds = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  std::vector<Sound> sounds;
  size_t frames = 0;
  double seconds = 0.0;
  for (int i = first; i < argc; ++i) {
    UtteranceSamples u;
    const Status read = ReadUtteranceSamples(argv[i], &u);
    if (!read.IsOk()) {
      std::printf("yin_bench: %s: %s\n", argv[i], read.message.c_str());
      return 1;
    }
    Sound s;
    s.f = FrameLength(u.fs);
    s.h = FrameShift(u.fs);
    // The frame count is taken before the samples are moved out of u; u.fs remains usable
    // afterwards.
    s.k = static_cast<int>(FrameCount(static_cast<int64_t>(u.samples.size()), s.f, s.h));
    s.x = std::move(u.samples);
    frames += static_cast<size_t>(s.k);
    seconds += s.x.size() / u.fs;
    sounds.push_back(std::move(s));
  }
  if (sounds.empty()) {
    std::printf("usage: yin_bench [--rounds N] FILE.wav...\n");
    return 2;
  }
  std::vector<std::pair<std::string, Run>> runs;
  // The library has to stay the first entry, since the comparison at the end takes results[0] as
  // its reference.
  runs.emplace_back("sphinxbase yin_write/yin_read", [](const Sound& s, Lines* out) {
    YinReadFrames(s.x.data(), s.f, s.h, s.k, kYinThreshold, kYinSearchRange, kYinSmoothWindow, out->periods.data(),
                  out->bestdiffs.data(), out->delivered.data());
  });
  const std::pair<const char*, YinPath> paths[] = {{"YinPassLines scalar", YinPath::kScalar},
                                                   {"YinPassLines AVX2", YinPath::kAvx2},
                                                   {"YinPassLines AVX-512", YinPath::kAvx512}};
  for (const auto& p : paths) {
    // Paths this machine cannot run are left out, so the number of contenders varies.
    if (!YinPathSupported(p.second)) continue;
    const YinPath path = p.second;
    // The path is captured by value because the function is called after this loop has ended.
    runs.emplace_back(p.first, [path](const Sound& s, Lines* out) {
      YinPassLines(s.x.data(), s.f, s.h, 0, s.k, YinSettings(), out->periods.data(), out->bestdiffs.data(),
                   out->delivered.data(), path);
    });
  }
  std::vector<double> best(runs.size(), 1e300);
  // Indexed by contender, then by sound.
  std::vector<std::vector<Lines>> results(runs.size(), std::vector<Lines>(sounds.size()));
  // Each round runs every contender once, so a slow change in machine speed falls on all of them
  // and not on one.
  for (int r = 0; r < rounds; ++r) {
    for (size_t c = 0; c < runs.size(); ++c) {
      for (size_t i = 0; i < sounds.size(); ++i) {
        Lines& l = results[c][i];
        // The contenders write through raw pointers, so the vectors need their full size
        // beforehand. Sizing and clearing happen before the clock starts, and no value of an
        // earlier round survives into the comparison.
        l.periods.assign(static_cast<size_t>(sounds[i].k), 0);
        l.bestdiffs.assign(static_cast<size_t>(sounds[i].k), 0);
        l.delivered.assign(static_cast<size_t>(sounds[i].k), 0);
      }
      const auto start = std::chrono::steady_clock::now();
      for (size_t i = 0; i < sounds.size(); ++i) runs[c].second(sounds[i], &results[c][i]);
      best[c] = std::min(best[c], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  int status = 0;
  std::printf("%zu frames of %.1f s of audio in %zu files, one thread, best of %d interleaved rounds:\n", frames,
              seconds, sounds.size(), rounds);
  // The results compared are those of the last round. The library is compared with itself and so
  // always matches.
  for (size_t c = 0; c < runs.size(); ++c) {
    bool same = true;
    for (size_t i = 0; i < sounds.size(); ++i) {
      const Lines &a = results[0][i], &b = results[c][i];
      same = same && a.delivered == b.delivered;
      for (size_t l = 0; same && l < a.delivered.size(); ++l) {
        // Frames that were not delivered are skipped, as only their flags have to agree; the loop
        // ends at the first difference.
        same = !a.delivered[l] || (a.periods[l] == b.periods[l] && a.bestdiffs[l] == b.bestdiffs[l]);
      }
    }
    // A single differing contender makes the exit status 1, though the rest are still printed.
    if (!same) status = 1;
    // Seconds become nanoseconds per frame: 0.05 s over 100000 frames prints as 500.0.
    std::printf("  %-30s %8.4f s  %6.1f ns per frame%s\n", runs[c].first.c_str(), best[c], 1e9 * best[c] / frames,
                same ? "" : "  DIFFERENT FROM THE LIBRARY");
  }
  return status;
}
