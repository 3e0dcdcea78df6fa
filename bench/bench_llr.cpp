// Verification scores of utterances against speaker models and their
// background model (gmm/llr_scorer.h), exact (every state) and over the
// background's best states, on one thread and on several. Used by
// side_by_side/llr.py.
//   bench_llr FRAMES.f32 DIM UTTERANCE_FRAMES REPEATS THREADS TOP UBM_GMM.txt MODEL_GMM.txt...
// Prints per formulation (exact, top) and thread count the time per
// (frame x model x state) and, once, every utterance's ratio per model.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_models.h"
#include "gmm/gmr.h"
#include "gmm/llr_scorer.h"

namespace speakerkit {

namespace {

// A steady clock, so that setting the system time during a run cannot distort an elapsed time.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

}  // namespace speakerkit

using namespace speakerkit;

int main(int argc, char** argv) {
  // argv[7] is the background model and argv[8] onward are the speaker models, so at least one of
  // these is required.
  if (argc < 9) {
    std::printf("Usage: bench_llr FRAMES.f32 DIM UTTERANCE_FRAMES REPEATS THREADS TOP UBM_GMM.txt MODEL_GMM.txt...\n");
    return 2;
  }
  const int dim = std::atoi(argv[2]);
  const size_t utterance = static_cast<size_t>(std::atol(argv[3]));
  const int repeats = std::atoi(argv[4]);
  const int threads = std::atoi(argv[5]);
  const int top = std::atoi(argv[6]);
  FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr || dim <= 0 || utterance == 0 || repeats <= 0 || threads <= 0) {
    std::printf("bench_llr: cannot read %s or bad arguments\n", argv[1]);
    return 1;
  }
  const std::vector<float> frames = ReadFloats(f);
  const size_t rows = frames.size() / static_cast<size_t>(dim);
  // Whole utterances only: of 1050 frames at 100 per utterance, 10 utterances are scored and the
  // last 50 frames are left out.
  const size_t utterances = rows / utterance;

  std::vector<std::unique_ptr<GaussianMixture>> gmms;
  for (int i = 7; i < argc; i++) {
    gmms.emplace_back(new GaussianMixture);
    if (gmms.back()->loadParams(argv[i]) != 1 || gmms.back()->dim != dim) {
      std::printf("bench_llr: cannot load %s with dimension %d\n", argv[i], dim);
      return 1;
    }
  }
  std::vector<const GaussianMixture*> models;
  // Entry 0, the background, goes to the scorer separately. gmms keeps ownership and, declared
  // earlier, outlives the scorer.
  for (size_t m = 1; m < gmms.size(); m++) models.push_back(gmms[m].get());
  const LlrScorer scorer(*gmms[0], models);
  if (!scorer.Ready().IsOk()) {
    std::printf("bench_llr: %s\n", scorer.Ready().message.c_str());
    return 1;
  }
  // Only the background's states are counted: 1000 scored frames, 3 models and 64 states make
  // 192000 units.
  const double units =
      static_cast<double>(utterances * utterance) * static_cast<double>(models.size()) * gmms[0]->nbStates;
  std::printf("kernel %s\n", DiagKernelAutoName());
  int mismatches = 0;
  // 0 selects the exact formulation, so a TOP of 0 runs and prints that one twice.
  for (int kept : {0, top}) {
    const char* name = kept == 0 ? "exact" : "top";
    std::vector<std::vector<double>> first;
    for (int t : {1, threads}) {
      // With THREADS 1 the second pass would repeat the first; first is still empty on the pass
      // that must run.
      if (t == threads && threads == 1 && !first.empty()) break;
      LlrOptions options;
      options.top = kept;
      options.threads = t;
      double best = 1e30;
      std::vector<std::vector<double>> scores(utterances);
      for (int rep = 0; rep < repeats; rep++) {
        const double t0 = Now();
        for (size_t u = 0; u < utterances; u++) {
          scores[u] = scorer.Score(frames.data() + u * utterance * dim, utterance, dim, options);
        }
        const double elapsed = Now() - t0;
        // The fastest repeat counts, since other load on the machine can only add time.
        if (elapsed < best) best = elapsed;
      }
      std::printf("%s_threads%s_ns_per_frame_model_state %.4f\n", name, t == 1 ? "1" : "N", best * 1e9 / units);
      // The one-thread scores are the reference. The comparison is exact, so a last-bit difference
      // counts as a mismatch, and so does a NaN, which never equals itself.
      if (first.empty()) {
        first = scores;
      } else if (scores != first) {
        mismatches++;
      }
    }
    // 17 significant digits tell any two different doubles apart, so a reader can compare the
    // ratios exactly.
    for (size_t u = 0; u < utterances; u++)
      for (size_t m = 0; m < models.size(); m++) std::printf("llr_%s %zu %zu %.17g\n", name, u, m, first[u][m]);
  }
  std::printf("threads %d\n", threads);
  // Mismatches do not change the exit status; a caller has to read this line.
  std::printf("thread_mismatches %d\n", mismatches);
  return 0;
}
