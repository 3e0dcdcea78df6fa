// GaussianMixture and train: the model files of gmm/model_file.cpp, the
// scoring of RERIvoz (speakerid/scoring.h over the kernel of
// gmm/diag_scorer.h) and the trainer's EM (MyInitEM, MyDoEM with the
// trainer's settings, train/train_speaker.h); for verification the
// background model's EM (train/ubm_training.h), the MAP adaptation
// (gmm/map_adapt.h) and the log-likelihood ratios (gmm/llr_scorer.h).
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "gmm/diag_scorer.h"
#include "gmm/gmr.h"
#include "gmm/llr_scorer.h"
#include "gmm/map_adapt.h"
#include "gmm/model_check.h"
#include "gmm/top_states.h"
#include "python/arrays.h"
#include "python/bindings.h"
#include "python/file_target.h"
#include "train/background_pool.h"
#include "train/train.h"
#include "speakerid/scoring.h"
#include "train/ubm_training.h"
#include "verify/verification.h"

namespace speakerkit {
namespace {

// A model and the scorer built from it once.
struct Mixture {
  // The model lives on the heap, so its address stays the same when a Mixture is moved out of
  // Load, RunEm or MapAdapt. The unique_ptr also makes Mixture move-only, so two Python objects
  // never share one model.
  std::unique_ptr<GaussianMixture> model = std::make_unique<GaussianMixture>();
  // Null until Rescore runs. Score and ScoreSamples use it without a test for null, so every
  // function that returns a Mixture must have called Rescore on its success path.
  std::shared_ptr<const DiagScorer> scorer;
  // A Python object, so it may be set or released only while the GIL is held. It stays None for
  // models from Load and MapAdapt.
  py::object iterations = py::none();  // the EM's stopping iteration, for a trained model

  // Call this once the model's parameters are final, because the scorer is built from the values
  // of that moment. A later change to the model needs another call, or the scores and the means
  // shown to Python would disagree.
  void Rescore() { scorer = std::make_shared<const DiagScorer>(*model); }
};

// os.fsencode takes str, bytes and path-like objects and gives the bytes the system calls expect,
// including names that are not valid text. It runs Python code, so callers convert the path before
// they release the GIL.
std::string PathBytes(const py::object& path) {
  return py::module_::import("os").attr("fsencode")(path).cast<py::bytes>().cast<std::string>();
}

// Sets the Python error first, since error_already_set picks up the pending error when it is
// constructed. The GIL must be held here.
[[noreturn]] void ThrowOsError(const std::string& text) {
  PyErr_SetString(PyExc_OSError, text.c_str());
  throw py::error_already_set();
}

// Three outcomes are told apart: a result of 1 is a parsed file, any other result with an empty
// notice is raised as OSError, and one with a notice as ValueError carrying that text.
Mixture Load(const py::object& path_obj) {
  const std::string path = PathBytes(path_obj);
  Mixture m;
  std::string notice;
  int loaded = 0;
  {
    // Other Python threads run during the read. Inside this block only C++ values are touched;
    // path_obj is used again after the lock is back.
    py::gil_scoped_release unlocked;
    loaded = m.model->TryLoadParams(path.c_str(), &notice);
    if (loaded == 1) m.Rescore();
  }
  if (loaded == 1) {
    // Parsing alone does not make a model usable, so its values are tested as well. On failure m
    // goes out of scope together with the scorer already built from it, and Python never sees
    // either.
    const Status checked = CheckModelValues(*m.model, "Model file " + py::str(path_obj).cast<std::string>());
    if (!checked.IsOk()) throw py::value_error(checked.message);
    return m;
  }
  if (notice.empty()) ThrowOsError("cannot open model file " + py::str(path_obj).cast<std::string>());
  while (!notice.empty() && notice.back() == '\n') notice.pop_back();
  // The notice is phrased for a console and may end in line ends, which an exception text should
  // not carry.
  throw py::value_error(notice);
}

// Writes the model file through a temporary file renamed into place
// (python/file_target.h), so a failed save leaves no partial file and an
// earlier file at path stays as it was.
void Save(const Mixture& m, const py::object& path_obj) {
  // Both forms of the path are taken while the GIL is held: the bytes to open the file with, and
  // the readable text for messages.
  const std::string path = PathBytes(path_obj);
  const std::string shown = py::str(path_obj).cast<std::string>();
  std::string problem;
  {
    py::gil_scoped_release unlocked;
    problem = WriteThroughTemporary(path, shown, [&](const std::string& temporary) {
      return m.model->TrySaveParams(temporary.c_str()) ? std::string() : "not every byte reached the file";
    });
  }
  if (!problem.empty()) ThrowOsError(problem);
}

// Must pass before any kernel runs, because the kernels walk f.data in steps of the dimension. A
// frame width that differs from the model's would pair values with the wrong means.
void CheckDim(const Mixture& m, const Frames& f) {
  if (f.dim != m.model->dim) {
    throw py::value_error("frames have " + std::to_string(f.dim) + " values, the model has dimension " +
                          std::to_string(m.model->dim));
  }
}

// The frames are tested piece by piece right after the kernel has read each
// piece, so the test reads values that are in cache anyway.
float Score(const Mixture& m, const py::handle& frames_obj) {
  // kCallerChecks leaves the test for nan and infinity to this function, so the result of
  // ScoreFiniteFrames below must be looked at before a score is returned.
  const Frames f = TakeFrames(frames_obj, FiniteTest::kCallerChecks);
  CheckDim(m, f);
  // The kernel counts frames in an unsigned int; a larger count would be cut short by the cast
  // below.
  if (f.rows > UINT32_MAX) throw py::value_error("too many frames for one score");
  const std::string name;
  std::vector<MyScore> scores;
  size_t first_bad = 0;
  bool finite = false;
  {
    py::gil_scoped_release unlocked;
    // The scorer list has one entry, which is why the answer is scores[0]. When a value is not
    // finite, first_bad receives the frame's index for the error.
    finite =
        ScoreFiniteFrames(f.data, static_cast<unsigned int>(f.rows), f.dim, {m.scorer}, &name, &scores, &first_bad);
  }
  // Raised only here, after the block above has ended and the GIL is held again.
  if (!finite) ThrowNonFiniteFrame(first_bad);
  return scores[0].score;
}

py::array_t<double> ScoreSamples(const Mixture& m, const py::handle& frames_obj) {
  const Frames f = TakeFrames(frames_obj, FiniteTest::kCallerChecks);
  CheckDim(m, f);
  // Allocated while the GIL is held; the loop below then writes through the raw pointer without
  // touching the Python object.
  py::array_t<double> out(static_cast<py::ssize_t>(f.rows));
  double* logs = out.mutable_data();
  // The row count stands for no bad frame, as it is one past the last valid index.
  size_t first_bad = f.rows;
  {
    py::gil_scoped_release unlocked;
    // Blocks of frames small enough to stay in cache between the scoring and
    // the test (a bad block's likelihoods are dropped with the array).
    constexpr size_t kBlock = 512;
    // With 1200 frames the blocks start at 0, 512 and 1024 and hold 512, 512 and 176 frames.
    // Without frames the loop does not run and an empty array is returned.
    for (size_t from = 0; from < f.rows; from += kBlock) {
      const size_t count = std::min(kBlock, f.rows - from);
      const size_t at =
          LogLikelihoods(*m.scorer, f.data + from * static_cast<size_t>(f.dim), count, f.dim, true, logs + from);
      // LogLikelihoods returns count when the whole block is finite, otherwise the position of the
      // bad frame within the block. Adding from makes it a position in the whole input: 88 in the
      // block starting at 512 is frame 600.
      if (at != count) {
        first_bad = from + at;
        break;
      }
    }
  }
  if (first_bad != f.rows) ThrowNonFiniteFrame(first_bad);
  return out;
}

// Strips the line ends a status text carries around its message.
std::string StatusMessage(const Status& status) {
  // Only line ends at the two ends are removed; those inside a message of several lines stay.
  std::string text = status.message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  while (!text.empty() && text.front() == '\n') text.erase(0, 1);
  return text;
}

// MyInitEM, then MyDoEM with options on the frames pooled at max_frames
// (train/background_pool.h: all of them up to it), on threads that leave
// the model's bits as they are on one.
Mixture RunEm(const py::handle& frames_obj, int states, EmOptions options, long long max_frames) {
  // No kCallerChecks here, unlike in the scoring functions: this path has no finite test of its
  // own and relies on the default of TakeFrames.
  const Frames f = TakeFrames(frames_obj);
  // Comes before the comparison with f.rows, where a negative number of states would turn into a
  // huge size_t.
  if (states < 1 || states > kMaxStates)
    throw py::value_error("states must be a whole number from 1 to " + std::to_string(kMaxStates));
  if (options.max_iterations < 0) throw py::value_error("max_iterations must not be negative");
  // Keeps the pooled set from being smaller than the number of states: 64 states with max_frames
  // 50 is refused even when thousands of frames are given. It also rules out a negative value
  // before the cast to size_t below.
  if (max_frames < states) throw py::value_error("max_frames must be at least the number of states");
  if (f.rows < static_cast<size_t>(states)) {
    throw py::value_error("only " + std::to_string(f.rows) + " usable frames for " + std::to_string(states) +
                          " states, no model");
  }
  if (f.rows > UINT32_MAX) throw py::value_error("too many frames for one model");
  options.threads = DefaultThreadCount();
  options.limit_line = false;  // the iterations attribute tells the stop
  Mixture m;
  // Replaces the default model, because the options are handed over at construction.
  m.model = std::make_unique<GaussianMixture>(options);
  Status status;
  int iteration = 0;
  {
    py::gil_scoped_release unlocked;
    Matrix data;
    // The pooled matrix is a local of the unlocked block, so it is filled and freed without the
    // GIL. With 1000000 frames and a limit of 400000, the pooled frames are 0, 3, 5, 8 and so on.
    PoolEvenly({{f.data, f.rows}}, f.dim, static_cast<size_t>(max_frames), &data);
    status = m.model->TryMyInitEM(states, data);
    // Each step runs only if the one before succeeded: the initialisation gives the EM its
    // starting model, and the scorer is built last from the fitted values.
    if (status.IsOk()) status = m.model->TryMyDoEM(data, m.model->em, &iteration);
    if (status.IsOk()) m.Rescore();
  }
  if (!status.IsOk()) throw py::value_error(StatusMessage(status));
  // Creates a Python int, so it waits until the GIL is held again.
  m.iterations = py::int_(iteration);
  return m;
}

// Takes the trainer's settings and changes only the iteration limit. The largest long long as
// max_frames means that pooling keeps every frame.
Mixture Train(const py::handle& frames_obj, int states, int max_iterations) {
  EmOptions options = kTrainerEmOptions;
  options.max_iterations = max_iterations;
  return RunEm(frames_obj, states, options, std::numeric_limits<long long>::max());
}

// Differs from Train in its settings and in the cap on frames; the iteration limit is the one in
// kUbmEmOptions and cannot be set from Python.
Mixture TrainBackground(const py::handle& frames_obj, int states, long long max_frames) {
  return RunEm(frames_obj, states, kUbmEmOptions, max_frames);
}

Mixture MapAdapt(const Mixture& ubm, const py::handle& frames_obj, double relevance) {
  // Load has tested its model's values but RunEm has not, so the background model is tested here
  // whatever its source.
  const Status checked = CheckModelValues(*ubm.model, "The background model");
  if (!checked.IsOk()) throw py::value_error(checked.message);
  const Frames f = TakeFrames(frames_obj);
  CheckDim(ubm, f);
  Mixture m;
  Status status;
  {
    py::gil_scoped_release unlocked;
    // Reads the background model and writes the new one, so ubm stays unchanged. The relevance is
    // passed on as given, and a failure comes back in the status.
    status = MapAdaptMeans(*ubm.model, f.data, f.rows, relevance, m.model.get());
    if (status.IsOk()) m.Rescore();
  }
  if (!status.IsOk()) throw py::value_error(StatusMessage(status));
  return m;
}

py::array_t<double> LlrScores(const py::handle& frames_obj, const Mixture& ubm, const py::iterable& models_obj,
                              long long top) {
  // Tested as a long long before the cast to int further down, so a huge Python number is refused
  // rather than wrapped.
  if (!IsTopStates(top)) throw py::value_error(TopStatesProblem(std::to_string(top), "top"));
  const Frames f = TakeFrames(frames_obj);
  CheckDim(ubm, f);
  std::vector<const GaussianMixture*> models;
  for (const py::handle& h : models_obj) {
    // Gives a TypeError with a clear text; the cast alone would raise pybind11's own cast error.
    if (!py::isinstance<Mixture>(h)) throw py::type_error("models must be speakerkit.GaussianMixture objects");
    models.push_back(h.cast<const Mixture&>().model.get());
  }
  std::vector<double> llr;
  std::string problem;
  {
    py::gil_scoped_release unlocked;
    const LlrScorer scorer(*ubm.model, models);
    // A model that does not fit the background model shows up here, and scoring is then skipped.
    // The text is carried out of the unlocked block and raised below.
    problem = scorer.Problem();
    LlrOptions options;
    options.top = static_cast<int>(top);
    options.threads = DefaultThreadCount();
    if (problem.empty()) llr = scorer.Score(f.data, f.rows, f.dim, options);
  }
  if (!problem.empty()) throw py::value_error(problem);
  // Read before the vector is moved, since the order in which call arguments are evaluated is not
  // fixed.
  const auto count = static_cast<py::ssize_t>(llr.size());
  return GiveArray(std::move(llr), {count});
}

py::array_t<float> Priors(const Mixture& m) {
  py::array_t<float> out(m.model->nbStates);
  for (int k = 0; k < m.model->nbStates; ++k) out.mutable_data()[k] = m.model->priors[k];
  return out;
}

// A states x dim array of value(k, i).
template <class Value>
py::array_t<float> StateTable(const Mixture& m, Value value) {
  // Row k is a state and column i a value of the frame. The array is newly allocated, so changes
  // made to it in Python do not reach the model.
  const int states = m.model->nbStates, dim = m.model->dim;
  py::array_t<float> out({states, dim});
  for (int k = 0; k < states; ++k)
    for (int i = 0; i < dim; ++i) out.mutable_at(k, i) = value(k, static_cast<unsigned>(i));
  return out;
}

py::array_t<float> Means(const Mixture& m) {
  return StateTable(m, [&](int k, unsigned i) { return m.model->mu(static_cast<unsigned>(k), i); });
}

// The model holds a matrix per state, of which only the diagonal is shown; the result has the same
// shape as the means.
py::array_t<float> Variances(const Mixture& m) {
  return StateTable(m, [&](int k, unsigned i) { return m.model->sigma[k](i, i); });
}

}  // namespace

void BindGmm(py::module_& m) {
  // Registered before the functions below so that their generated signatures show the Python name
  // of the type. No constructor is bound, so Python gets objects only from load and the functions
  // that return a model.
  py::class_<Mixture>(m, "GaussianMixture",
                      R"(A diagonal Gaussian mixture model as RERIvoz-train writes it and RERIvoz scores it.

Made by GaussianMixture.load(path) or train(frames, states).)")
      .def_static("load", &Load, py::arg("path"),
                  R"(Reads a model file (<speaker>_GMM.txt).

Raises OSError when it cannot be opened, ValueError ("Model file <path> is
malformed") when it is not a model file, and ValueError naming the state and
the field when a value is not usable (a variance at or below 0, a prior below
0, a value that is not a finite number).)")
      .def("save", &Save, py::arg("path"),
           R"(Writes the model file as the trainer does (the same bytes), through a
temporary file in the same folder renamed into place, with the permissions the
umask leaves (as the programs' files). A symbolic link at path is written
through: its target gets the model, the link stays. Raises OSError when it
cannot be written, or when path (or its link's target) is a folder, a device,
a FIFO or anything else that is not a regular file.)")
      .def("score", &Score, py::arg("frames"),
           R"(Mean natural-log likelihood per frame of frames (float32, frames x dim),
bit for bit the score RERIvoz gives a model for those test frames (Scores.tsv),
as a float of single precision; nan for no frames.

Raises TypeError for another dtype, ValueError for a wrong shape or a value
that is not finite.)")
      .def("score_samples", &ScoreSamples, py::arg("frames"),
           R"(Natural-log likelihood of every frame (float64 array), from the kernel of score.)")
      .def_property_readonly(
          "n_states", [](const Mixture& x) { return x.model->nbStates; }, "Number of mixture states.")
      .def_property_readonly(
          "dim", [](const Mixture& x) { return x.model->dim; }, "Values per frame.")
      .def_property_readonly("priors", &Priors, "Mixing weights (float32, states), a copy.")
      .def_property_readonly("means", &Means, "Means (float32, states x dim), a copy.")
      .def_property_readonly("variances", &Variances, "Diagonal variances (float32, states x dim), a copy.")
      .def_property_readonly(
          "iterations", [](const Mixture& x) { return x.iterations; },
          R"(Iteration in which the EM of train() stopped (above max_iterations when the
limit was reached); None for a loaded model.)")
      .def("__repr__", [](const Mixture& x) {
        return "<speakerkit.GaussianMixture: " + std::to_string(x.model->nbStates) + " states, dimension " +
               std::to_string(x.model->dim) + ">";
      });

  // The default is read from the trainer's own settings, so the two cannot drift apart.
  m.def("train", &Train, py::arg("frames"), py::arg("states"),
        py::arg("max_iterations") = kTrainerEmOptions.max_iterations,
        R"(Fits a diagonal Gaussian mixture to frames (float32, frames x dim) with the
EM of RERIvoz-train (MyInitEM, then MyDoEM: variances floored at 0.01, at most
max_iterations iterations). On the frames of a speaker's _train.txt it gives
the model the trainer saves.

Raises ValueError for fewer frames than states, states outside 1..1024, or
when the EM fails (the trainer's message).)");

  m.def("train_background", &TrainBackground, py::arg("frames"), py::arg("states") = kDefaultUbmStates,
        py::arg("max_frames") = kMaxUbmFrames,
        R"(Fits the background model of verification to frames (float32, frames x dim)
as RERIvoz-train --ubm does to the frames of the background voices: the
frames pooled as the trainer pools them (every frame up to max_frames, the
trainer's 400000; beyond it max_frames frames evenly spaced over them, frame
ceil(j * len(frames) / max_frames) for the j-th), then MyInitEM and MyDoEM for
at most 20 iterations. On the background voices' kept frames in the
trainer's order (voices by name, then their utterances) it gives the trainer's
UBM/UBM_GMM.txt.

Raises ValueError for fewer frames than states or a max_frames below states.)");
  // With n_k = 30, r = 10, a frame mean of 2 and a background mean of 1, the adapted mean is (60 +
  // 10) / 40 = 1.75. A state with no frames keeps the background mean.
  m.def("map_adapt", &MapAdapt, py::arg("ubm"), py::arg("frames"), py::arg("relevance") = kDefaultRelevance,
        R"(A speaker's model by MAP adaptation of the background model's means to its
frames, as RERIvoz-train --ubm-model enrols a speaker: the adapted mean of
state k is (n_k m_k + r mu_k) / (n_k + r), priors and variances those of the
background model. On the frames of a speaker's _train.txt it gives the model
the trainer saves. Raises ValueError for a background model whose values are
not usable, as load does.)");
  m.def("llr_scores", &LlrScores, py::arg("frames"), py::arg("ubm"), py::arg("models"),
        py::arg("top") = kDefaultTopStates,
        R"(Verification scores of RERIvoz-verify: for every model (each with the
background model's states and dimension), the mean per-frame log-likelihood
ratio against the background model over frames, each likelihood summed over
the background model's best top states of the frame (0 or at least the states:
every state, the exact ratio). nan for every model without frames.

Raises ValueError for a top that RERIvoz-verify's --top refuses (below 0,
above 1048576).)");
}

}  // namespace speakerkit
