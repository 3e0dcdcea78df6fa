// The analysis of one utterance that several calls share, as the programs do
// it: the extractor's features and the frame marks. Plain C++ (no Python
// object is touched), so callers run them with the GIL released.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "python/arrays.h"

namespace speakerkit {

// The features wave2feat writes for samples at rate with the options RERIvoz
// and the trainer give it: frames x *ncep values to *values. On a failure the
// extractor's (ParseOptions, FrontEnd::Init or Compute) *values is empty.
Status UtteranceFeatures(const Samples& samples, double rate, std::vector<float>* values, int* ncep);

// The .mrk bytes RERIvoz and the trainer write for samples at rate (1: a
// frame dropped), the silence ratio in single precision as the programs hold
// it.
std::vector<unsigned char> UtteranceMarks(const Samples& samples, double rate, float silence_ratio);

// The kept frames (kNumCep values each) RERIvoz-verify and the trainer take
// of samples at rate: the marks paired with the bytes of the feature file
// the extractor writes (speakerid/preprocess.h), as the programs pair the
// two files, to *kept. Fails as UtteranceFeatures, or with kBadData when the
// features do not fit one feature file; then *kept is empty.
Status UtteranceKeptFrames(const Samples& samples, double rate, float silence_ratio, std::vector<float>* kept);

}  // namespace speakerkit
