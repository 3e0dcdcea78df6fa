// pitch_track: the values Pitch_Track.tsv holds for one utterance: the YIN
// values of Raw_Pitch.txt (pitch/utterance_pitch.h) and the track beside them
// (pitch/track_estimator.h), with redarazeruva's --floor and --ceiling.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "audio/frames.h"
#include "pitch/utterance_pitch.h"
#include "pitch/pitch_track.h"
#include "pitch/track_estimator.h"
#include "python/arrays.h"
#include "python/bindings.h"

namespace speakerkit {
namespace {

// One row of the returned structured array. The bytes between voiced and
// pitch_hz are part of numpy's record too (tobytes, hashes, files written
// from the array): every row is zeroed whole before its fields are set.
struct TrackRow {
  // The rows go to numpy as raw memory, so these fields must match the list given to
  // PYBIND11_NUMPY_DTYPE in BindPitch. A field added here stays invisible in Python until it is
  // named there.
  double time_s;
  double voicing;
  double raw_hz;
  bool voiced;
  double pitch_hz;
  double confidence;
};

py::array PitchTrack(const py::handle& samples_obj, double rate, double floor_hz, double ceiling_hz) {
  const Samples samples = TakeSamples(samples_obj);
  CheckRate(rate);
  if (!(rate >= 1000.0 / kFrameShiftMs)) {
    throw py::value_error("Sample rate " + std::to_string(static_cast<long long>(rate)) +
                          " Hz is too low: at least 100 Hz is needed for a 10 ms frame shift");
  }
  if (samples.count > INT_MAX) throw py::value_error("too many samples for one utterance");
  TrackOptions options;
  options.floor_hz = floor_hz;
  options.ceiling_hz = ceiling_hz;
  const Status checked = CheckTrackOptions(options);
  if (!checked.IsOk()) throw py::value_error("bad pitch range: " + checked.message);

  std::vector<TrackRow> rows;
  {
    py::gil_scoped_release unlocked;
    // The estimators take the raw values: 8-bit samples unchanged (0..255).
    std::vector<int16_t> widened;
    const int16_t* values = samples.Int16();
    if (samples.bits == 8) {
      widened.assign(samples.Uint8(), samples.Uint8() + samples.count);
      values = widened.data();
    }
    const size_t count = static_cast<size_t>(samples.count);
    const UtterancePitch frames = MeasurePitch(values, count, rate, options);
    const std::vector<TrackFrame>& track = frames.track;
    rows.resize(track.size());
    if (!rows.empty()) std::memset(static_cast<void*>(rows.data()), 0, rows.size() * sizeof(TrackRow));
    for (size_t l = 0; l < rows.size(); ++l) {
      // Field by field: an assignment of a whole row may copy a temporary's
      // padding.
      const TrackFrame& t = track[l];
      TrackRow& r = rows[l];
      r.time_s = t.time_s;
      r.voicing = frames.voicing[l];
      r.raw_hz = t.raw_hz;
      r.voiced = t.voiced;
      r.pitch_hz = t.voiced ? t.pitch_hz : 0.0;
      r.confidence = t.confidence;
    }
  }
  const auto count = static_cast<py::ssize_t>(rows.size());
  return GiveArray(std::move(rows), {count});
}

}  // namespace

void BindPitch(py::module_& m) {
  // Must run before the first array of TrackRow is created, since pybind11 looks up the registered
  // dtype then.
  PYBIND11_NUMPY_DTYPE(TrackRow, time_s, voicing, raw_hz, voiced, pitch_hz, confidence);
  // kw_only makes floor and ceiling keyword arguments, so the two cannot be swapped by position.
  m.def("pitch_track", &PitchTrack, py::arg("samples"), py::arg("rate"), py::kw_only(),
        py::arg("floor") = kDefaultFloorHz, py::arg("ceiling") = kDefaultCeilingHz,
        R"(The pitch track of one utterance: the values of its rows in the Pitch_Track.tsv
of redarazeruva (run with --floor and --ceiling as given).

Returns a structured array, one row per 25 ms frame every 10 ms (the lines of
Raw_Pitch.txt), fields time_s (frame centre in seconds), voicing (the YIN
estimator's value, 0..1), raw_hz (its pitch, 0 without an estimate), voiced
(bool, the track's decision), pitch_hz (the track's pitch where voiced, else 0)
and confidence (0..1, how periodic the chosen candidate is; where unvoiced, the
frame's best candidate). floor and ceiling: the range the track searches, in
Hz (20 to 4000, the ceiling above the floor).

Raises TypeError for another dtype, ValueError for samples that are not mono
(one-dimensional, or one column of frames x channels), a rate below 100 Hz or a range the program refuses.)");
}

}  // namespace speakerkit
