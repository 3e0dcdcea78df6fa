// read_wav: the WAVE reader of the programs (audio/wav_in.h), its checks and
// messages as exceptions.
#include <cstdint>
#include <cstring>
#include <string>

#include "audio/wav_in.h"
#include "python/arrays.h"
#include "python/bindings.h"

namespace speakerkit {
namespace {

// Opens the file, sizes a numpy array from its header and reads the samples straight into that
// array's memory. The interpreter lock is released only around the two file operations; creating
// the array and throwing need it held, so each status is checked after its block has closed.
py::tuple ReadWav(const py::object& path_obj) {
  // fsencode takes str, bytes and path objects and gives the bytes the file system uses, so names
  // that are not valid text still open. The readable form is kept apart for messages.
  const std::string path = py::module_::import("os").attr("fsencode")(path_obj).cast<py::bytes>().cast<std::string>();
  const std::string shown = py::str(path_obj).cast<std::string>();
  WavReader in;
  Status opened;
  {
    py::gil_scoped_release unlocked;
    opened = in.Open(path.c_str());
  }
  if (!opened.IsOk()) {
    if (opened.code == FailureCode::kCannotOpen) {
      PyErr_SetString(PyExc_OSError, ("cannot read " + shown + ": " + opened.message).c_str());
      // Carries the OSError set just above; without a pending Python error this throw would have
      // nothing to pass on.
      throw py::error_already_set();
    }
    throw py::value_error("cannot read " + shown + ": " + opened.message);
  }
  // The format chunk's channel count and sample rate are unsigned fields;
  // the reader holds them as the programs do, as signed 16 and 32 bits.
  const int channels = static_cast<uint16_t>(in.NumChannels());
  // Goes through int32_t first because converting a negative double directly to an unsigned type
  // is undefined. A held -294967296 comes back as 4000000000.
  const long long rate = static_cast<uint32_t>(static_cast<int32_t>(in.SampleRateHz()));
  // Must come before the division by channels below.
  if (channels < 1) throw py::value_error("cannot read " + shown + ": the format chunk gives 0 channels");
  const int64_t total = in.NumSamples();
  // An incomplete last frame is dropped: 7 samples in 2 channels give 3 frames, and 6 samples are
  // read.
  const int64_t frames = total / channels;
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(frames)};
  if (channels > 1) shape.push_back(channels);
  py::array samples = in.BitsPerSample() == 16 ? py::array(py::dtype::of<int16_t>(), shape)
                                               : py::array(py::dtype::of<uint8_t>(), shape);
  {
    py::gil_scoped_release unlocked;
    // Asks for frames * channels, not total, which is exactly what the array has room for.
    opened = in.BitsPerSample() == 16
                 ? in.ReadSamples(static_cast<int16_t*>(samples.mutable_data()), frames * channels)
                 : in.ReadSamples(static_cast<uint8_t*>(samples.mutable_data()), frames * channels);
  }
  if (!opened.IsOk()) throw py::value_error("cannot read " + shown + ": " + opened.message);
  return py::make_tuple(samples, rate);
}

}  // namespace

void BindAudio(py::module_& m) {
  m.def("read_wav", &ReadWav, py::arg("path"),
        R"(Reads a PCM WAVE file as the programs do.

Returns (samples, rate): samples an int16 array for a 16-bit file or a uint8
array for an 8-bit one (unsigned, 128 the centre), one-dimensional for a mono
file and frames x channels otherwise; rate the sample rate in Hz (int). Rate and
channel count are the format chunk's unsigned fields (a rate field of 4000000000
is 4000000000, 65535 channels 65535 columns).

Raises OSError when the file cannot be opened and ValueError with the reader's
message ("bad RIFF format", "bad wav nBitsPerSample", "cant read wbuff", ...)
when it is not a PCM WAVE file of 8 or 16 bits or gives 0 channels.)");
}

}  // namespace speakerkit
