// Verifier: the trials of RERIvoz-verify over the models of a working folder
// (verify/trial_score.h: the same loading and the same scoring of one
// utterance as the program), and calibrated_llr: the calibrated likelihood
// ratio of a score (verify/calibration.h).
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "audio/feature_file.h"
#include "audio/frames.h"
#include "base/parallel.h"
#include "base/whole_file.h"
#include "gmm/gmr.h"
#include "gmm/top_states.h"
#include "python/arrays.h"
#include "python/bindings.h"
#include "python/utterance.h"
#include "verify/calibration.h"
#include "verify/pitch_term.h"
#include "verify/trial_score.h"
#include "verify/verification.h"

namespace speakerkit {
namespace {

// os.fsencode takes str, bytes or a path object and gives the bytes the file system uses, so a
// name that is not valid UTF-8 still gets through. Any other type raises TypeError. It calls
// Python, so the GIL must be held.
std::string PathBytes(const py::object& path) {
  return py::module_::import("os").attr("fsencode")(path).cast<py::bytes>().cast<std::string>();
}

// The inverse of PathBytes: os.fsdecode keeps undecodable bytes as surrogate escapes instead of
// raising. A name read from models or cohort can therefore be passed back to score and match byte
// for byte in ModelIndex.
py::str NameText(const std::string& name) { return py::module_::import("os").attr("fsdecode")(py::bytes(name)); }

// The models of one working folder, loaded once.
struct Verifier {
  std::string folder;  // as given, for the repr
  bool pitch = true;
  // The position of a model in models.names is also its position in the score vector of
  // ScoreUtterance; Score relies on this.
  ScoredModels models;
  ModelLevels levels;
};

// The factory behind the Python constructor. The object stays in a unique_ptr while loading, so a
// throw frees it; release() then hands it to pybind11, which owns it from there on.
Verifier* LoadVerifier(const py::object& folder_obj, bool pitch) {
  auto v = std::make_unique<Verifier>();
  v->folder = py::str(folder_obj).cast<std::string>();
  v->pitch = pitch;
  // Converted while the GIL is still held, as the block below may not call Python. The str() form
  // kept in v->folder is for messages only; this one opens the files.
  const std::string folder = PathBytes(folder_obj);
  Status o;
  {
    py::gil_scoped_release unlocked;
    // Needed only while loading: it is destroyed at the end of the block, before the GIL is taken
    // back.
    GaussianMixture ubm;
    o = LoadVerificationModels(folder, pitch, &ubm, &v->models, &v->levels);
  }
  // The status is carried out of the block, so that the Python error is raised with the GIL held
  // again.
  if (!o.IsOk()) throw py::value_error(o.message);
  return v.release();
}

// Every model's (ratio, score) of one utterance, the GIL released for the
// work.
void ScoreUtterance(const Verifier& v, const py::handle& samples_obj, double rate, double silence_ratio, long long top,
                    std::vector<double>* llr, std::vector<double>* score) {
  // The arguments are checked in this order, before any work and with the GIL held; with several
  // bad ones the first decides the error. top is narrowed to int further down, so this check has
  // to come first.
  if (!IsTopStates(top)) throw py::value_error(TopStatesProblem(std::to_string(top), "top"));
  const Samples samples = TakeSamples(samples_obj);
  CheckRate(rate);
  CheckSilenceRatio(silence_ratio);
  std::string problem;
  {
    py::gil_scoped_release unlocked;
    const std::vector<float> frames = UtteranceKeptFrames(samples, rate, static_cast<float>(silence_ratio), &problem);
    if (problem.empty()) {
      // The pitch as the program reads it from the utterance's file: none
      // where the file's rate is too low for the track.
      std::vector<double> log2_hz;
      // 1000 / kFrameShiftMs is the number of frames per second, so the rate must give at least
      // one sample per frame shift: a shift of 10 ms would need 100 Hz. Where a condition fails,
      // log2_hz stays empty and SummarisePitch gets no values.
      if (NeedsPitch(v.levels) && rate >= 1000.0 / kFrameShiftMs && samples.count <= INT_MAX) {
        // Declared outside the 8-bit branch because values may point into it until
        // AppendVoicedPitch returns.
        std::vector<int16_t> widened;
        const int16_t* values = samples.Int16();
        if (samples.bits == 8) {
          // The bytes are widened with their values unchanged (200 stays 200); they do not go
          // through AnalysisSample as in UtteranceFeatures.
          widened.assign(samples.Uint8(), samples.Uint8() + samples.count);
          values = widened.data();
        }
        AppendVoicedPitch(values, static_cast<size_t>(samples.count), rate, &log2_hz);
      }
      LlrOptions options;
      options.top = static_cast<int>(top);
      options.threads = DefaultThreadCount();
      // frames is one flat run of kNumCep values per frame, so the division gives the frame count:
      // 260 values at 26 per frame are 10 frames.
      ScoreUtteranceTrials(v.models, v.levels, frames.data(), frames.size() / kNumCep, options,
                           SummarisePitch(std::move(log2_hz)), llr, score);
    }
  }
  if (!problem.empty()) throw py::value_error(problem);
}

// Compares names as bytes, with no case folding or normalising. The index returned is valid for
// models.names and for the vectors ScoreUtterance fills.
size_t ModelIndex(const Verifier& v, const py::object& model_obj) {
  const std::string name = PathBytes(model_obj);
  for (size_t i = 0; i < v.models.names.size(); i++) {
    if (v.models.names[i] == name) return i;
  }
  throw py::key_error("no model " + py::repr(model_obj).cast<std::string>() + " in " + v.folder + "/Proc_Train");
}

// Scores the utterance against every model and keeps one value, so it costs as much as Scores. To
// compare several models on one utterance, call scores once and not this in a loop.
double Score(const Verifier& v, const py::object& model_obj, const py::handle& samples_obj, double rate,
             double silence_ratio, long long top) {
  // Looked up first, so that an unknown model raises KeyError before any scoring.
  const size_t i = ModelIndex(v, model_obj);
  std::vector<double> llr, score;
  ScoreUtterance(v, samples_obj, rate, silence_ratio, top, &llr, &score);
  return score[i];
}

py::array_t<double> Scores(const Verifier& v, const py::handle& samples_obj, double rate, double silence_ratio,
                           long long top) {
  std::vector<double> llr, score;
  ScoreUtterance(v, samples_obj, rate, silence_ratio, top, &llr, &score);
  // Taken before the call, as the vector is moved from in the argument list and its size could no
  // longer be relied on there.
  const auto count = static_cast<py::ssize_t>(score.size());
  return GiveArray(std::move(score), {count});
}

// Builds a new list at each access of the property, so changing the list in Python leaves the
// Verifier as it was.
py::list Names(const std::vector<std::string>& names) {
  py::list out;
  for (const std::string& n : names) out.append(NameText(n));
  return out;
}

// The calibration of a file RERIvoz-calibrate wrote, read as
// RERIvoz-verify --calibration reads it.
Calibration ReadCalibration(const py::object& path_obj) {
  const std::string path = PathBytes(path_obj);
  const std::string shown = py::str(path_obj).cast<std::string>();
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    // error_already_set picks up the Python error that is pending, so PyErr_SetString must come
    // directly before it.
    PyErr_SetString(PyExc_OSError, ("cannot read calibration file " + shown).c_str());
    throw py::error_already_set();
  }
  Calibration c;
  if (const Status parsed = ParseCalibration(text, &c); !parsed.IsOk()) {
    throw py::value_error(NotACalibrationLine(shown, parsed.message));
  }
  return c;
}

}  // namespace

void BindVerify(py::module_& m) {
  py::class_<Verifier>(m, "Verifier",
                       R"(The trials of RERIvoz-verify against the models of one working folder.

Verifier(working_folder, pitch=True) reads what RERIvoz-verify reads there,
with the same checks: the background model UBM/UBM_GMM.txt, every model
Proc_Train/<speaker>/<speaker>_GMM.txt, the cohort UBM/Cohort, and with a
cohort each model's held-out table (UBM/Held_Out) and, unless pitch is False
(RERIvoz-verify --no-pitch), its pitch table (UBM/Pitch). Raises ValueError
with the program's line when one of them cannot be used.)")
      .def(py::init(&LoadVerifier), py::arg("working_folder"), py::arg("pitch") = true)
      .def("score", &Score, py::arg("model"), py::arg("samples"), py::arg("rate"), py::arg("silence_ratio"),
           py::arg("top") = kDefaultTopStates,
           R"(The score of one trial, bit for bit the score column of Trials.tsv that
RERIvoz-verify TEST_FOLDER SILENCE_RATIO [--top TOP] [--no-pitch] gives the
utterance of samples at rate against model: the log-likelihood ratio of the
utterance's kept frames (the marks and the extractor's features, as the
program takes them), T-normalised against the cohort, measured against the
model's held-out bar, less the pitch term.

Raises KeyError for a model the folder does not have, and as features,
kept_frames and llr_scores for bad samples, rates and tops.)")
      .def("scores", &Scores, py::arg("samples"), py::arg("rate"), py::arg("silence_ratio"),
           py::arg("top") = kDefaultTopStates,
           R"(The scores of the utterance against every model, in the order of models
(float64).)")
      .def_property_readonly(
          "models", [](const Verifier& v) { return Names(v.models.names); },
          "The speakers' models, in name order (the model column of Trials.tsv).")
      .def_property_readonly(
          "cohort", [](const Verifier& v) { return Names(v.models.cohort); },
          "The cohort's model files, in name order (Verify_Settings.tsv counts them).")
      .def("__repr__", [](const Verifier& v) {
        return "<speakerkit.Verifier of " + v.folder + ": " + std::to_string(v.models.names.size()) + " models, " +
               std::to_string(v.models.cohort.size()) + " cohort models>";
      });
  // Plain copies set at import: assigning to them in Python does not change the constants used in
  // C++.
  m.attr("DEFAULT_THRESHOLD") = kDefaultThreshold;
  m.attr("DEFAULT_THRESHOLD_WITHOUT_PITCH") = kDefaultThresholdWithoutPitch;

  // The file is read and parsed again at each call and nothing is cached, so a rewritten
  // calibration takes effect at the next score.
  m.def(
      "calibrated_llr",
      [](double score, const py::object& calibration) { return ReadCalibration(calibration).Llr(score); },
      py::arg("score"), py::arg("calibration"),
      R"(The calibrated log-likelihood ratio (natural log) of a score with the
calibration file RERIvoz-calibrate wrote: bit for bit the calibrated_llr
column RERIvoz-verify --calibration FILE writes beside that score.

Raises OSError when the file cannot be read and ValueError (the program's
line) when it is not a calibration.)");
}

}  // namespace speakerkit
