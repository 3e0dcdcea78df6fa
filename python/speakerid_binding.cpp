// kept_frames: the frame marks RERIvoz and the trainer write (.mrk) for an
// utterance, from speakerid/preprocess.h.
#include <cmath>
#include <vector>

#include "audio/frames.h"
#include "python/arrays.h"
#include "python/bindings.h"
#include "speakerid/preprocess.h"

namespace speakerkit {
namespace {

py::array_t<bool> KeptFrames(const py::handle& samples_obj, double rate, double silence_ratio) {
  const Samples samples = TakeSamples(samples_obj);
  CheckRate(rate);
  if (!std::isfinite(silence_ratio)) throw py::value_error("the silence ratio must be a finite number");
  std::vector<unsigned char> marks;
  {
    py::gil_scoped_release unlocked;
    const std::vector<double> widened = samples.Widened();
    // The ratio in single precision, as the programs hold it.
    marks = ComputeFrameMarks(widened.data(), samples.count, rate, samples.bits, static_cast<float>(silence_ratio),
                              kFrameRate, kWindowSec);
  }
  py::array_t<bool> kept(static_cast<py::ssize_t>(marks.size()));
  bool* out = kept.mutable_data();
  for (size_t i = 0; i < marks.size(); ++i) out[i] = marks[i] == 0;
  return kept;
}

}  // namespace

void BindSpeakerid(py::module_& m) {
  m.def("kept_frames", &KeptFrames, py::arg("samples"), py::arg("rate"), py::arg("silence_ratio"),
        R"(The frames RERIvoz and RERIvoz-train keep of one utterance.

Returns a bool array, one entry per frame of features(samples, rate): True
where the frame is kept, False where its .mrk byte is 1 (its mean absolute
sample below silence_ratio of full scale, taken in single precision as the
programs take it, or a sample above 0.99 of full scale). features(...)[kept]
are the frames that go into the test and training feature files.

Raises TypeError for another dtype, ValueError for samples that are not mono
(one-dimensional, or one column of frames x channels), a rate that is not positive or a ratio that is not finite.)");
}

}  // namespace speakerkit
