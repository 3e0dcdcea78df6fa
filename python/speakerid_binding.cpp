// kept_frames: the frame marks RERIvoz and the trainer write (.mrk) for an
// utterance, from speakerid/preprocess.h; scored_frames: the frames RERIvoz
// scores for it, paired with the marks and read back from their text as
// speakerid/test_features.h does.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/feature_file.h"
#include "audio/frames.h"
#include "base/number_text.h"
#include "python/arrays.h"
#include "python/bindings.h"
#include "python/utterance.h"
#include "speakerid/preprocess.h"
#include "speakerid/test_features.h"

namespace speakerkit {

// Uses no Python objects of its own and is called with the GIL released. The samples are widened
// but not scaled, so their bit depth is passed along.
std::vector<unsigned char> UtteranceMarks(const Samples& samples, double rate, float silence_ratio) {
  const std::vector<double> widened = samples.Widened();
  return ComputeFrameMarks(widened.data(), samples.count, rate, samples.bits, silence_ratio, kFrameRate, kWindowSec);
}

// Features and marks are computed separately from the same samples and then joined by
// PairMarksAndFeatures. The output is cleared first, so it is empty after a failure.
Status UtteranceKeptFrames(const Samples& samples, double rate, float silence_ratio, std::vector<float>* kept) {
  kept->clear();
  int ncep = 0;
  std::vector<float> features;
  const Status status = UtteranceFeatures(samples, rate, &features, &ncep);
  if (!status.IsOk()) return status;
  // The limit is on single values, not frames, because the header written below holds that count
  // in 32 bits.
  if (features.size() > UINT32_MAX) return Status::Fail(FailureCode::kBadData, "too many frames for one feature file");
  const std::vector<unsigned char> marks = UtteranceMarks(samples, rate, silence_ratio);
  // The mark and feature files' bytes, paired as the programs pair them.
  std::string scratch;
  // Builds the feature file's content in memory, header first, so the pairing reads the same
  // layout as from disk and nothing is written.
  const std::string file = FeatureHeader(static_cast<uint32_t>(features.size())) +
                           std::string(FeatureBytes(features.data(), features.size(), &scratch));
  PairMarksAndFeatures(marks.data(), marks.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                       ncep, kept);
  return Status::Ok();
}

namespace {

py::array_t<bool> KeptFrames(const py::handle& samples_obj, double rate, double silence_ratio) {
  const Samples samples = TakeSamples(samples_obj);
  CheckRate(rate);
  // Tested as a double, before the ratio is narrowed to float for the marks.
  CheckSilenceRatio(silence_ratio);
  std::vector<unsigned char> marks;
  {
    py::gil_scoped_release unlocked;
    marks = UtteranceMarks(samples, rate, static_cast<float>(silence_ratio));
  }
  // Made after the unlocked block, since creating a numpy array needs the GIL.
  py::array_t<bool> kept(static_cast<py::ssize_t>(marks.size()));
  bool* out = kept.mutable_data();
  // The sense is turned round: a mark of 0 means kept, so it becomes True, and any other mark
  // becomes False.
  for (size_t i = 0; i < marks.size(); ++i) out[i] = marks[i] == 0;
  return kept;
}

// The kept frames' text as the test feature file holds it (WriteKeptFrames:
// "%f " per value, CR LF per frame).
std::string TestFeatureText(const std::vector<float>& kept) {
  std::string text;
  // An estimate, not a limit: a value such as -1.234567 with its space takes 10 characters, and
  // longer ones make the string grow.
  text.reserve(kept.size() * 10);
  char buf[kNumberTextMax];
  for (size_t i = 0; i < kept.size(); ++i) {
    text.append(buf, FormatFixed6(buf, static_cast<double>(kept[i])));
    text += ' ';
    // Counts from 1, so the line end follows the last value of each frame; with 26 values per
    // frame, the first comes after index 25.
    if ((i + 1) % kNumCep == 0) text += "\r\n";
  }
  return text;
}

// The trip through text is deliberate, because six decimals change the values: 0.12345678 is read
// back as 0.123457. Scoring the unrounded features could give a slightly different result.
py::array_t<float> ScoredFrames(const py::handle& samples_obj, double rate, double silence_ratio) {
  const Samples samples = TakeSamples(samples_obj);
  CheckRate(rate);
  CheckSilenceRatio(silence_ratio);
  std::vector<float> values;
  Status status;
  {
    py::gil_scoped_release unlocked;
    std::vector<float> kept;
    status = UtteranceKeptFrames(samples, rate, static_cast<float>(silence_ratio), &kept);
    // After a failure the values stay empty and the status is raised below, once the GIL is held.
    if (status.IsOk()) {
      const std::string text = TestFeatureText(kept);
      ParseTestFeatures(text.data(), text.size(), &values);
      values.resize(values.size() / kNumCep * kNumCep);  // whole rows, as ReadTestFeatures takes them
    }
  }
  if (!status.IsOk()) throw py::value_error(status.message);
  // Worked out before values is moved into the array. With no kept frames the result has 0 rows
  // but still kNumCep columns.
  const auto frames = static_cast<py::ssize_t>(values.size() / kNumCep);
  return GiveArray(std::move(values), {frames, static_cast<py::ssize_t>(kNumCep)});
}

}  // namespace

// Both functions take the same arguments and compute the same marks; kept_frames returns the
// decision for every frame, scored_frames only the rows that pass.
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
  m.def("scored_frames", &ScoredFrames, py::arg("samples"), py::arg("rate"), py::arg("silence_ratio"),
        R"(The frames RERIvoz scores for one utterance: features(samples, rate)[kept]
after their round trip through the test feature file (Proc_Test/<speaker>/
<speaker>_test.txt), each value written with six decimals and read back in
single precision. A model's score of them is its Scores.tsv value, bit for
bit; a speaker of several test utterances is scored on their frames joined in
the order of their .mrk files in the listing of Proc_Test/<speaker>
(os.listdir order).

Returns a float32 array of frames x 26. Raises as features and kept_frames.)");
}

}  // namespace speakerkit
