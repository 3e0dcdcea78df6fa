/*
 * Reads MAP-adapted models back from a folder and accepts them only when they fit the background
 * model they are to be used with. LoadCohort passes the working folder's paths to LoadCohortFrom,
 * which lists the names through ModelFilesIn and loads each through LoadAdaptedModel, stopping at
 * the first failure.
 */
#include "verify/adapted_models.h"

#include <algorithm>

#include "audio/corpus.h"
#include "base/atomic_file.h"  // Printable
#include "base/console.h"
#include "gmm/gmr.h"
#include "gmm/model_check.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

std::vector<std::string> ModelFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  const std::string tail = work::kModelSuffix;
  for (const std::string& name : ListEntries(folder)) {
    // The strict size test keeps the subtraction from wrapping and passes over a name that is
    // nothing but the suffix.
    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
      files.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

Status LoadAdaptedModel(const std::string& path, const GaussianMixture& ubm, std::unique_ptr<GaussianMixture>* out) {
  auto model = std::make_unique<GaussianMixture>();
  const Status read = ReadCheckedModel(path, model.get());
  if (!read.IsOk()) return read;
  // Only the shape is compared, states and dimension; *out is left untouched unless both match.
  if (model->nbStates != ubm.nbStates || model->dim != ubm.dim) {
    return Status::Fail(FailureCode::kBadContent, "Model file " + Printable(path) + " has " +
                                                      std::to_string(model->nbStates) + " states of " +
                                                      std::to_string(model->dim) + ", the background model " +
                                                      std::to_string(ubm.nbStates) + " of " + std::to_string(ubm.dim));
  }
  *out = std::move(model);
  return Status::Ok();
}

// After Ok, (*models)[i] was read from (*files)[i], and both are empty when no names match. After
// a failure *files still lists every name, but *models holds just those loaded before the bad one.
Status LoadCohortFrom(const std::string& cohort_dir, const std::string& ubm_file, const GaussianMixture& ubm,
                      std::vector<std::unique_ptr<GaussianMixture>>* models, std::vector<std::string>* files) {
  *files = ModelFilesIn(cohort_dir);
  models->clear();
  for (const std::string& file : *files) {
    std::unique_ptr<GaussianMixture> m;
    if (const Status loaded = LoadAdaptedModel(cohort_dir + "//" + file, ubm, &m); !loaded.IsOk()) {
      // Whatever stopped the load, the code returned is kBadContent; the cause survives in the
      // message alone.
      return Status::Fail(FailureCode::kBadContent, "Cohort model " + cohort_dir + "//" + Printable(file) +
                                                        " is not a MAP model of " + ubm_file + ": " + loaded.message);
    }
    models->push_back(std::move(m));
  }
  return Status::Ok();
}

bool LoadCohort(const GaussianMixture& ubm, std::vector<std::unique_ptr<GaussianMixture>>* models,
                std::vector<std::string>* files) {
  const Status loaded = LoadCohortFrom(work::kCohortDir, work::kBackgroundModelFile, ubm, models, files);
  if (!loaded.IsOk()) PrintLine(loaded.message);
  return loaded.IsOk();
}

}  // namespace speakerkit
