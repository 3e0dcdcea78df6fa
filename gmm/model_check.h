// The check of a model's values that every program reader of ours puts
// after the model file's reader (loadParams and TryLoadParams take any
// numbers the file holds): a variance at or below 0, a prior below 0 or a
// value that is not a finite number makes every score of the model NaN or
// infinite, so such a model is refused with the file, the state and the
// field named. The covariance entries off the diagonal (unused by the
// diagonal scorers) are only required to be finite.
#pragma once

#include <string>
#include "base/status.h"

class GaussianMixture;

namespace speakerkit {

// Ok when model's priors, means and covariances hold usable values, else
// kBadContent with one line starting with name (what the model is, "Model file F" for the
// one read from F), then the state (counted from 1, "of K") and the field
// (dimensions counted from 1), e.g.
//   "Model file UBM/UBM_GMM.txt: state 3 of 8: variance 5 is 0, a variance must be above 0".
Status CheckModelValues(const GaussianMixture& model, const std::string& name);

// Why the model file at path was refused by TryLoadParams, in one line:
// the file cannot be opened or read (kCannotRead, with the system's
// reason), or it is a folder or
// malformed, with the first defect of its text when one is found (a header
// that is not two whole numbers above 0, a word that is not a number or is
// out of the range of a float, fewer numbers than the header promises).
Status WhyModelFileRefused(const std::string& path);

// Reads the model file at path into *model and checks it: ok when it holds
// a usable model, else WhyModelFileRefused's or CheckModelValues's failure.
Status ReadCheckedModel(const std::string& path, GaussianMixture* model);

}  // namespace speakerkit
