// The analysis of one utterance that several calls share, as the programs do
// it: the extractor's features and the frame marks. Plain C++ (no Python
// object is touched), so callers run them with the GIL released.
#pragma once

#include <string>
#include <vector>

#include "python/arrays.h"

namespace speakerkit {

// The features wave2feat writes for samples at rate with the options RERIvoz
// and the trainer give it: frames x *ncep values; *problem is "" or the
// extractor's message (then no values).
std::vector<float> UtteranceFeatures(const Samples& samples, double rate, int* ncep, std::string* problem);

// The .mrk bytes RERIvoz and the trainer write for samples at rate (1: a
// frame dropped), the silence ratio in single precision as the programs hold
// it.
std::vector<unsigned char> UtteranceMarks(const Samples& samples, double rate, float silence_ratio);

// The kept frames (kNumCep values each) RERIvoz-verify and the trainer take
// of samples at rate: the marks paired with the bytes of the feature file
// the extractor writes (speakerid/preprocess.h), as the programs pair the
// two files; *problem is "" or the extractor's message (then no frames).
std::vector<float> UtteranceKeptFrames(const Samples& samples, double rate, float silence_ratio, std::string* problem);

}  // namespace speakerkit
