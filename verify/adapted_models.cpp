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
    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
      files.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool LoadAdaptedModel(const std::string& path, const GaussianMixture& ubm, std::unique_ptr<GaussianMixture>* out,
                      std::string* problem) {
  auto model = std::make_unique<GaussianMixture>();
  std::string why = ReadCheckedModel(path, model.get());
  if (why.empty() && (model->nbStates != ubm.nbStates || model->dim != ubm.dim)) {
    why = "Model file " + Printable(path) + " has " + std::to_string(model->nbStates) + " states of " +
          std::to_string(model->dim) + ", the background model " + std::to_string(ubm.nbStates) + " of " +
          std::to_string(ubm.dim);
  }
  if (problem != nullptr) *problem = why;
  if (!why.empty()) return false;
  *out = std::move(model);
  return true;
}

std::string LoadCohortFrom(const std::string& cohort_dir, const std::string& ubm_file, const GaussianMixture& ubm,
                           std::vector<std::unique_ptr<GaussianMixture>>* models, std::vector<std::string>* files) {
  *files = ModelFilesIn(cohort_dir);
  models->clear();
  for (const std::string& file : *files) {
    std::unique_ptr<GaussianMixture> m;
    std::string problem;
    if (!LoadAdaptedModel(cohort_dir + "//" + file, ubm, &m, &problem)) {
      return "Cohort model " + cohort_dir + "//" + Printable(file) + " is not a MAP model of " + ubm_file + ": " +
             problem;
    }
    models->push_back(std::move(m));
  }
  return "";
}

bool LoadCohort(const GaussianMixture& ubm, std::vector<std::unique_ptr<GaussianMixture>>* models,
                std::vector<std::string>* files) {
  const std::string problem = LoadCohortFrom(work::kCohortDir, work::kBackgroundModelFile, ubm, models, files);
  if (!problem.empty()) PrintLine(problem);
  return problem.empty();
}

}  // namespace speakerkit
