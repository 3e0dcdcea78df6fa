// The model module's trainer settings in redarazeruva: iteration limit 300,
// no per-iteration line. The program links the model module but calls no
// trainer; a model made there takes these (GaussianMixture
// model(kPitchEmOptions)). The pitch library itself does not use the model
// module.
#pragma once

#include "gmm/em_options.h"

namespace speakerkit {

constexpr EmOptions kPitchEmOptions{300, false};

}  // namespace speakerkit
