// features: the cepstra wave2feat writes, from the options RERIvoz and the
// trainer give it (speakerid/extractor.h) through the extractor's own option
// parser and front end (wave2feat/options.h, wave2feat/front_end.h).
#include <string>
#include <vector>

#include "python/arrays.h"
#include "python/bindings.h"
#include "python/utterance.h"
#include "speakerid/extractor.h"
#include "wave2feat/front_end.h"
#include "wave2feat/options.h"

namespace speakerkit {

// Feeds the extractor's own parser and front end instead of setting options by hand, so a change
// in ExtractorArgs reaches Python and the programs alike. Touches no Python object.
Status UtteranceFeatures(const Samples& samples, double rate, std::vector<float>* values, int* ncep) {
  // The very command line of the extractor call; the paths are not used.
  const std::vector<std::string> args = ExtractorArgs("in.wav", "out.mfc", rate, kNumCep);
  // Holds pointers into the strings of args, which must stay alive and unchanged until
  // ParseOptions returns. args[0] is left out.
  std::vector<const char*> argv;
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].c_str());
  // Cleared before parsing, so the early return below leaves no values and an *ncep of 0.
  values->clear();
  *ncep = 0;
  wave2feat::Options options;
  Status status = wave2feat::ParseOptions(static_cast<int>(argv.size()), argv.data(), &options);
  if (!status.IsOk()) return status;
  wave2feat::FrontEnd front_end;
  status = front_end.Init(options, options.srate);
  *ncep = front_end.NumCep();
  // A failed Init skips Compute and falls through to the common clean-up at the end.
  if (status.IsOk()) {
    if (samples.bits == 16) {
      status = front_end.Compute(samples.Int16(), samples.count, values);
    } else {
      // Compute takes 16-bit samples, so 8-bit input is converted into a full copy first; 16-bit
      // input is passed without one.
      std::vector<int16_t> analysed(static_cast<size_t>(samples.count));
      for (size_t i = 0; i < analysed.size(); ++i) analysed[i] = wave2feat::AnalysisSample(samples.Uint8()[i], 8);
      status = front_end.Compute(analysed.data(), samples.count, values);
    }
  }
  // Drops whatever Compute stored before it failed: the caller gets all frames or none.
  if (!status.IsOk()) values->clear();
  return status;
}

namespace {

// Converts and checks the arguments with the GIL held, then releases it for the analysis.
py::array_t<float> Features(const py::handle& samples_obj, double rate) {
  const Samples samples = TakeSamples(samples_obj);
  CheckRate(rate);
  std::vector<float> values;
  int ncep = 0;
  Status status;
  {
    py::gil_scoped_release unlocked;
    status = UtteranceFeatures(samples, rate, &values, &ncep);
  }
  // Must come before the division below, as ncep is still 0 when the options were refused.
  if (!status.IsOk()) throw py::value_error(status.message);
  // For example, 2600 values at 26 per frame make 100 frames; an utterance shorter than one window
  // gives a 0 x 26 array. Computed before values is moved from.
  const auto frames = static_cast<py::ssize_t>(values.size() / static_cast<size_t>(ncep));
  return GiveArray(std::move(values), {frames, static_cast<py::ssize_t>(ncep)});
}

}  // namespace

void BindWave2feat(py::module_& m) {
  m.def("features", &Features, py::arg("samples"), py::arg("rate"),
        R"(Cepstral features of one utterance, bit for bit the values wave2feat writes.

samples: int16 or uint8 array (one channel: N or N x 1); rate: the sample rate in Hz.
The settings are those RERIvoz and RERIvoz-train give the extractor: 23.2 ms
windows every 10 ms, 31 mel filters from 200 to 3500 Hz, 26 cepstra.
Returns a float32 array of frames x 26; (N - L) / H + 1 frames for N samples,
L the window and H the hop in samples (none when N < L).

Raises TypeError for another dtype, ValueError for samples that are not mono
(one-dimensional, or one column of frames x channels), a rate the extractor refuses, or a frame that is not finite.)");
}

}  // namespace speakerkit
