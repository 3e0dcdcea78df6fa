// The Python module speakerkit over the libraries the programs are built from.
#include "python/bindings.h"

PYBIND11_MODULE(speakerkit, m) {
  m.doc() =
      "Pitch tracks, cepstral features, frame marks and Gaussian mixture models of the speakerkit\n"
      "programs, computed by the same compiled code as redarazeruva, wave2feat, RERIvoz,\n"
      "RERIvoz-train and RERIvoz-verify. Arrays are numpy arrays; samples are int16 (16-bit)\n"
      "or uint8 (8-bit), frames float32 (frames x values).";
  speakerkit::BindAudio(m);
  speakerkit::BindWave2feat(m);
  speakerkit::BindSpeakerid(m);
  speakerkit::BindGmm(m);
  speakerkit::BindPitch(m);
  speakerkit::BindVerify(m);
}
