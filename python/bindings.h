// The parts of the module speakerkit, one per library module; module.cpp
// calls each once.
#pragma once

#include <pybind11/pybind11.h>

namespace speakerkit {

void BindAudio(pybind11::module_& m);      // read_wav (audio/wav_in)
void BindWave2feat(pybind11::module_& m);  // features (wave2feat/front_end)
void BindSpeakerid(pybind11::module_& m);  // kept_frames (speakerid/preprocess)
void BindGmm(pybind11::module_& m);        // GaussianMixture, train (gmm)
void BindPitch(pybind11::module_& m);      // pitch_track (pitch)
void BindVerify(pybind11::module_& m);     // Verifier, calibrated_llr (verify)

}  // namespace speakerkit
