#include "verify/trial_score.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "audio/feature_file.h"
#include "base/atomic_file.h"  // Printable
#include "base/whole_file.h"
#include "gmm/gmr.h"
#include "gmm/model_check.h"
#include "speakerid/utterance_frames.h"
#include "speakerid/work_layout.h"
#include "verify/adapted_models.h"
#include "verify/held_out.h"
#include "verify/model_files.h"
#include "verify/score_norm.h"

namespace speakerkit {

namespace {

// path of the working folder's layout below folder ("": the current one,
// where the path stays as the layout names it).
std::string In(const std::string& folder, const std::string& path) {
  return folder.empty() ? path : folder + "/" + path;
}

// Every model file the run reads is within the size of a model
// (verify/model_files.h): the background model, the speakers' models of
// Proc_Train and the cohort's.
Status CheckModelFiles(const std::string& folder, bool background) {
  std::vector<std::string> paths;
  if (background) {
    paths.push_back(In(folder, work::kBackgroundModelFile));
  } else {
    for (const std::string& name : SortedSpeakers(In(folder, work::kTrainDir))) {
      paths.push_back(In(folder, work::ModelPath(name)));
    }
    const std::string cohort_dir = In(folder, work::kCohortDir);
    for (const std::string& file : ModelFilesIn(cohort_dir)) paths.push_back(cohort_dir + "//" + file);
  }
  for (const std::string& path : paths) {
    if (const Status checked = CheckModelFile(path); !checked.IsOk()) return checked;
  }
  return Status::Ok();
}

// The background model of the working folder, states and dimension checked.
Status LoadBackgroundModel(const std::string& folder, GaussianMixture* ubm_model) {
  const std::string ubm_file = In(folder, work::kBackgroundModelFile);
  struct stat ubm_stat;
  if (lstat(ubm_file.c_str(), &ubm_stat) != 0 && errno == ENOENT) {
    return Status::Fail(
        FailureCode::kCannotRead,
        "No background model " + ubm_file + ": train the models with RERIvoz-train ... --ubm BACKGROUND_FOLDER");
  }
  if (const Status read = ReadCheckedModel(ubm_file, ubm_model); !read.IsOk()) {
    return Status::Fail(read.code, "Cannot read background model " + ubm_file + ": " + read.message);
  }
  if (ubm_model->dim != kNumCep) {
    return Status::Fail(FailureCode::kBadContent, "Background model " + ubm_file + " has dimension " +
                                                      std::to_string(ubm_model->dim) + ", not " +
                                                      std::to_string(kNumCep));
  }
  return Status::Ok();
}

// Every Proc_Train folder holding its model file, then the cohort.
Status LoadModels(const std::string& folder, const GaussianMixture& ubm_model, ScoredModels* m) {
  const std::string ubm_file = In(folder, work::kBackgroundModelFile);
  const std::string train_dir = In(folder, work::kTrainDir);
  const std::string cohort_dir = In(folder, work::kCohortDir);
  std::vector<std::string> paths;
  for (const std::string& name : SortedSpeakers(train_dir)) {
    const std::string path = In(folder, work::ModelPath(name));
    if (access(path.c_str(), F_OK) != 0) continue;
    m->names.push_back(name);
    paths.push_back(path);
  }
  if (m->names.empty()) return Status::Fail(FailureCode::kTooLittleData, "No models in " + train_dir);
  const size_t cohort_files = ModelFilesIn(cohort_dir).size();
  m->scorer = std::make_unique<LlrScorer>(ubm_model, paths.size() + cohort_files);
  for (size_t i = 0; i < paths.size(); i++) {
    std::unique_ptr<GaussianMixture> model;
    if (const Status loaded = LoadAdaptedModel(paths[i], ubm_model, &model); !loaded.IsOk()) {
      return Status::Fail(FailureCode::kBadContent, "Model " + Printable(paths[i]) + " is not a MAP model of " +
                                                        ubm_file + " (" + std::to_string(ubm_model.nbStates) +
                                                        " states of " + std::to_string(ubm_model.dim) +
                                                        "): " + loaded.message);
    }
    m->scorer->SetModel(i, *model);
  }
  std::vector<std::unique_ptr<GaussianMixture>> cohort_models;
  const Status loaded = LoadCohortFrom(cohort_dir, ubm_file, ubm_model, &cohort_models, &m->cohort);
  if (!loaded.IsOk()) return loaded;
  if (cohort_models.size() != cohort_files) {
    return Status::Fail(FailureCode::kChanged, "The cohort in " + cohort_dir + " changed while it was read");
  }
  for (size_t c = 0; c < cohort_models.size(); c++) m->scorer->SetModel(paths.size() + c, *cohort_models[c]);
  return Status::Ok();
}

// The number each model's table gives (its held-out mean or pitch median),
// read with read from the working folder's path_of(model) where that file
// exists, NaN elsewhere and for every model when !wanted; a failure with
// the line before + path + after when a table cannot be read (or is not a
// regular file of at most kModelFileMaxBytes).
Status ReadModelTables(const std::string& folder, const std::vector<std::string>& models, bool wanted,
                       std::string (*path_of)(const std::string&), bool (*read)(const std::string&, double*),
                       const char* before, const char* after, std::vector<double>* values) {
  values->assign(models.size(), std::numeric_limits<double>::quiet_NaN());
  for (size_t m = 0; m < models.size() && wanted; m++) {
    const std::string path = In(folder, path_of(models[m]));
    if (access(path.c_str(), F_OK) != 0) continue;
    // A table is a regular file no larger than a model file: a link to
    // /dev/zero would never end.
    struct stat st;
    std::string text;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kModelFileMaxBytes || !ReadWholeFile(path, &text) ||
        !read(text, &(*values)[m])) {
      return Status::Fail(FailureCode::kCannotRead, before + Printable(path) + after);
    }
  }
  return Status::Ok();
}

// The levels of the models' tables (with a cohort only: the held-out scores
// are T-norm scores; the pitch only when wanted).
Status ReadModelLevels(const std::string& folder, const ScoredModels& m, bool pitch, ModelLevels* levels) {
  const std::vector<std::string>& models = m.names;
  std::vector<double> held_out_mean;
  Status o = ReadModelTables(folder, models, !m.cohort.empty(), work::HeldOutPath, ReadHeldOutMean, "Held-out scores ",
                             " cannot be read as a held-out table", &held_out_mean);
  if (!o.IsOk()) return o;
  o = ReadModelTables(folder, models, !m.cohort.empty() && pitch, work::PitchPath, ReadPitchTable, "Pitch ",
                      " cannot be read as a pitch table", &levels->pitch);
  if (!o.IsOk()) return o;
  levels->bar.resize(models.size());
  for (size_t i = 0; i < models.size(); i++) {
    levels->bar[i] = ModelBar(held_out_mean[i]);
    levels->calibrated += !std::isnan(held_out_mean[i]);
    levels->pitched += !std::isnan(levels->pitch[i]);
  }
  return Status::Ok();
}

}  // namespace

Status LoadVerificationModels(const std::string& folder, bool pitch, GaussianMixture* ubm, ScoredModels* models,
                              ModelLevels* levels) {
  Status o = CheckModelFiles(folder, true);
  if (o.IsOk()) o = LoadBackgroundModel(folder, ubm);
  if (o.IsOk()) o = CheckModelFiles(folder, false);
  if (o.IsOk()) o = LoadModels(folder, *ubm, models);
  if (o.IsOk()) o = ReadModelLevels(folder, *models, pitch, levels);
  return o;
}

void ScoreUtteranceTrials(const ScoredModels& models, const ModelLevels& levels, const float* frames, size_t rows,
                          const LlrOptions& options, const VoicedPitch& pitch, std::vector<double>* llr,
                          std::vector<double>* score) {
  std::vector<double> normalised;
  ScoreTrials(*models.scorer, models.names.size(), frames, rows, options, llr, &normalised);
  score->resize(normalised.size());
  for (size_t i = 0; i < normalised.size(); i++) {
    (*score)[i] = CalibratedScore(normalised[i], levels.bar[i]) - PitchPenalty(pitch, levels.pitch[i]);
  }
}

}  // namespace speakerkit
