// The background model of speaker verification and the MAP enrolment of the
// trainer: a universal background model (UBM) trained on every utterance of
// a folder of background speakers (marked, extracted and augmented as the
// training speakers are), a cohort of MAP models of those same voices for
// score normalisation, and the MAP adaptation that gives each training
// speaker its model in place of EM. All of it lives in the working folder
// outside Proc_Train (speakerid/work_layout.h):
//   UBM/UBM_GMM.txt              the background model (the model file format)
//   UBM/Cohort/<voice>_GMM.txt   one MAP model per background voice with frames
//   UBM/Held_Out/<speaker>.tsv   each enrolled speaker's held-out target scores
//   UBM.part/                    the model, the cohort and the voices' frames
//                                while they are made (moved into UBM when whole)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "gmm/em_options.h"
#include "gmm/model_failure.h"
#include "base/status.h"
#include "speakerid/extractor.h"
#include "gmm/map_adapt.h"  // kDefaultRelevance
#include "verify/adapted_models.h"

class GaussianMixture;
class Matrix;

namespace speakerkit {

struct AugmentSettings;

// Background-model states when the command line gives none.
constexpr int kDefaultUbmStates = 128;
// EM of the background model: a fixed number of iterations, no lines (the
// end of the 20th is its normal stop, told by the background model's line
// with the count, not by the limit line of the speakers' EM).
constexpr EmOptions kUbmEmOptions{20, false, false};
// Pooled background frames at most (evenly spaced frames are kept beyond).
constexpr long kMaxUbmFrames = 400000;

// The trainer's background-model options.
struct UbmOptions {
  std::string background;  // --ubm: folder of background speakers
  std::string model_file;  // --ubm-model: an existing background model
  double relevance = kDefaultRelevance;
  bool relevance_given = false;  // --relevance was on the command line
  bool Requested() const { return !background.empty() || !model_file.empty(); }
};

// The options --ubm DIR, --ubm-model FILE and --relevance R, reading into
// *options (base/command_line.h); an empty value is a missing one.
std::vector<OptionDecl> UbmOptionDecls(UbmOptions* options);
// The usage lines of those options, after a line saying what they are for.
std::vector<std::string> UbmUsage();

// What the trainer adapts its speakers from, and the cohort their held-out
// scores are normalised with (verify/held_out.h; none: no held-out
// scores are kept).
struct MapEnrolment {
  const GaussianMixture* ubm = nullptr;
  double relevance = kDefaultRelevance;
  std::vector<const GaussianMixture*> cohort;
};

// The checks of the background options before anything is made: the
// folder of --ubm can be read and has speaker folders (*voices, in name
// order), the model of --ubm-model reads as a usable model of the
// trainer's dimension (into *ubm). The failure names the folder or the file
// and why.
Status CheckBackgroundSources(const UbmOptions& options, std::vector<std::string>* voices, GaussianMixture* ubm);

// The background model for the trainer's run: trained from the background
// voices (states states; copies as settings says) and saved as
// work::kBackgroundModelFile, or the one CheckBackgroundSources read into
// *ubm, saved there; then the cohort of the background voices that have
// frames when there are any (a voice without frames is left out with a
// line). Prints one line per step. The model and the cohort are built
// beside UBM and moved in once whole; a stop (SIGINT, SIGTERM, SIGHUP) ends
// every worker and extractor, leaves nothing of them and ends the process
// by the signal after its line. Returns -1 when *ubm holds the model, else
// the exit status to end the run with (its line printed). The voices'
// features are written by extractor.
int PrepareBackground(const UbmOptions& options, const std::vector<std::string>& voices, float silence_ratio,
                      int states, const AugmentSettings& settings, int threads, const Extractor& extractor,
                      GaussianMixture* ubm);

// A training speaker's model by MAP adaptation of the background means to
// its frames (the trainer's step in place of EM).
Status EnrolByMap(const MapEnrolment& map, const Matrix& data, GaussianMixture* model);

}  // namespace speakerkit
