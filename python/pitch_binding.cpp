// pitch_track: the per-frame values and the track of Pitch_Track.tsv for one
// utterance (pitch/PitchDriver.h, pitch/pitch_track.h).
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "audio/frames.h"
#include "pitch/PitchDriver.h"
#include "pitch/pitch_track.h"
#include "python/arrays.h"
#include "python/bindings.h"

namespace speakerkit {
namespace {

// One row of the returned structured array.
struct TrackRow {
  double time_s;
  double voicing;
  double raw_hz;
  bool voiced;
  double pitch_hz;
  double confidence;
};

py::array PitchTrack(const py::handle& samples_obj, double rate) {
  const Samples samples = TakeSamples(samples_obj);
  CheckRate(rate);
  if (!(rate >= 1000.0 / kFrameShiftMs)) {
    throw py::value_error("Sample rate " + std::to_string(static_cast<long long>(rate)) +
                          " Hz is too low: at least 100 Hz is needed for a 10 ms frame shift");
  }
  if (samples.count > INT_MAX) throw py::value_error("too many samples for one utterance");
  std::vector<TrackRow> rows;
  {
    py::gil_scoped_release unlocked;
    // The estimator takes the raw values: 8-bit samples unchanged (0..255).
    std::vector<int16_t> widened;
    const int16_t* values = samples.Int16();
    if (samples.bits == 8) {
      widened.assign(samples.Uint8(), samples.Uint8() + samples.count);
      values = widened.data();
    }
    const FramePitch frames = EstimateFramePitch(values, static_cast<int>(samples.count), rate);
    std::vector<UtterancePitch> utterance{UtterancePitch{"", rate, frames.voicing, frames.log_pitch}};
    const SpeakerTrack track = CorrectSpeaker(utterance);
    rows.resize(frames.voicing.size());
    for (size_t l = 0; l < rows.size(); ++l) {
      TrackRow& r = rows[l];
      r.time_s = FrameTime(static_cast<int>(l), rate);
      r.voicing = frames.voicing[l];
      r.raw_hz = frames.log_pitch[l] > 0.0 ? std::exp(frames.log_pitch[l]) : 0.0;
      r.voiced = track.voiced[l] != 0;
      r.pitch_hz = track.pitch_hz[l];
      r.confidence = r.voiced ? r.voicing : 0.0;
    }
  }
  const auto count = static_cast<py::ssize_t>(rows.size());
  return GiveArray(std::move(rows), {count});
}

}  // namespace

void BindPitch(py::module_& m) {
  PYBIND11_NUMPY_DTYPE(TrackRow, time_s, voicing, raw_hz, voiced, pitch_hz, confidence);
  m.def("pitch_track", &PitchTrack, py::arg("samples"), py::arg("rate"),
        R"(The pitch track of one utterance, the values Pitch_Track.tsv of redarazeruva
holds for a speaker folder with this one utterance.

Returns a structured array, one row per 25 ms frame every 10 ms, fields
time_s (frame centre in seconds), voicing (the estimator's value, 0..1),
raw_hz (its pitch, 0 without an estimate), voiced (bool), pitch_hz (the
octave-consistent pitch where voiced, else 0) and confidence (0..1, 0 where
unvoiced).

Raises TypeError for another dtype, ValueError for an array that is not
one-dimensional or a rate below 100 Hz.)");
}

}  // namespace speakerkit
