// The MAP models of a working folder: the model files of a folder, each read
// and checked against the background model it was adapted from, and the
// cohort of the background voices.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/status.h"

class GaussianMixture;

namespace speakerkit {

// The model files (names ending in work::kModelSuffix) of folder, in name
// order.
std::vector<std::string> ModelFilesIn(const std::string& folder);
// Reads the model file at path into *out: ok, or the failure (one line
// naming the file) when it cannot be read, its values are not usable
// (gmm/model_check.h) or it does not have the background model's states and
// dimension (kBadContent).
Status LoadAdaptedModel(const std::string& path, const GaussianMixture& ubm, std::unique_ptr<GaussianMixture>* out);
// Every cohort model of work::kCohortDir, in name order, into *models and
// their file names into *files; false (its line printed) when one cannot
// be read.
bool LoadCohort(const GaussianMixture& ubm, std::vector<std::unique_ptr<GaussianMixture>>* models,
                std::vector<std::string>* files);
// The same for the cohort folder cohort_dir: ok or the kBadContent failure
// whose line says which model cannot be read (the folder named as
// cohort_dir, the background model as ubm_file).
Status LoadCohortFrom(const std::string& cohort_dir, const std::string& ubm_file, const GaussianMixture& ubm,
                      std::vector<std::unique_ptr<GaussianMixture>>* models, std::vector<std::string>* files);

}  // namespace speakerkit
