/*
 * Turns a mono WAVE file into 16-bit samples, and samples into a pitch value and a voicing value
 * per frame. ReadUtteranceSamples refuses rates whose frame shift would be under one sample;
 * MeasurePitch does not test the rate again, so its caller must have done so. MeasurePitch runs
 * the YIN frames first because the track estimator takes their pitch in Hz as an input.
 */
#include "pitch/utterance_pitch.h"

#include <algorithm>
#include <cmath>

#include "audio/wav_in.h"
#include "base/parallel.h"
#include "pitch/yin_pass.h"

namespace speakerkit {

namespace {

// Lines of the YIN pass per piece of work when several threads share an
// utterance (2.56 s of frames).
const int kYinPieceLines = 256;
// The smallest rate with a frame shift of at least one sample.
const double kMinSampleRate = 1000.0 / kFrameShiftMs;

}  // namespace

// A NaN rate compares false and so is refused as well.
bool MeasurableRate(double fs) { return fs >= kMinSampleRate; }

size_t MeasuredSampleCount(int64_t n) {
  // Only the low 32 bits count: 4294967301 gives 5, while 3000000000 turns negative and gives 0.
  const int32_t count = static_cast<int32_t>(n);
  return count > 0 ? static_cast<size_t>(count) : 0;
}

Status ReadUtteranceSamples(const std::string& path, UtteranceSamples* out) {
  *out = UtteranceSamples();
  WavReader wav;
  if (Status opened = wav.Open(path.c_str()); !opened.IsOk()) return opened;
  const double fs = wav.SampleRateHz();
  if (wav.NumChannels() != 1) return Status::Fail(FailureCode::kBadContent, "Only support 1 channel wave right now.");
  if (!MeasurableRate(fs)) {
    return Status::Fail(FailureCode::kBadContent, "Sample rate " + std::to_string(static_cast<long long>(fs)) +
                                                      " Hz of " + path +
                                                      " is too low: at least 100 Hz is needed for a 10 ms frame shift");
  }
  const size_t count = MeasuredSampleCount(wav.NumSamples());
  // Unlike count, this keeps a negative value, so the caller can still see what the header said.
  const int n = static_cast<int32_t>(wav.NumSamples());
  std::vector<int16_t> samples(count);
  const bool wide = wav.BitsPerSample() == 16;
  std::vector<unsigned char> bytes(count * (wide ? 2 : 1));
  if (Status read = wav.Read(bytes.data(), static_cast<int64_t>(count)); !read.IsOk()) return read;
  for (size_t i = 0; i < count; ++i) {
    // Joins the little-endian bytes low first: FF FF becomes 65535 and then -1 as a signed value.
    samples[i] = wide ? static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)))
                      : static_cast<int16_t>(bytes[i]);
  }
  out->samples = std::move(samples);
  out->fs = fs;
  out->header_count = n;
  out->more = wav.SamplesLeft() > 0;
  return Status::Ok();
}

UtterancePitch MeasurePitch(const int16_t* samples, size_t count, double fs, const TrackOptions& options) {
  FramePitch frames = EstimateFramePitch(samples, static_cast<int>(count), fs);
  std::vector<double> raw_hz(frames.log_pitch.size());
  // Must run before log_pitch is moved into the result below.
  for (size_t l = 0; l < raw_hz.size(); ++l) raw_hz[l] = RawHz(frames.log_pitch[l]);
  UtterancePitch u;
  u.fs = fs;
  u.track = EstimateTrack(samples, count, fs, options, raw_hz, DefaultThreadCount());
  u.voicing = std::move(frames.voicing);
  u.log_pitch = std::move(frames.log_pitch);
  return u;
}

FramePitch EstimateFramePitch(const int16_t* samples, int n, double fs) {
  const int f = FrameLength(fs);
  const int h = FrameShift(fs);
  const int k = static_cast<int>(FrameCount(n, f, h));
  FramePitch out;
  out.voicing.assign(static_cast<size_t>(k), 0.0);
  out.log_pitch.assign(static_cast<size_t>(k), 0.0);

  std::vector<uint16_t> periods(static_cast<size_t>(k), 0);
  std::vector<uint16_t> bestdiffs(static_cast<size_t>(k), 0);
  std::vector<int> delivered(static_cast<size_t>(k), 0);
  // In pieces of lines on the process's helper threads: a piece costs the
  // few frames before it that the smoothing window reads once more, so one
  // thread takes the utterance whole.
  const int threads = DefaultThreadCount();
  const int piece = threads > 1 ? kYinPieceLines : std::max(k, 1);
  const size_t pieces = static_cast<size_t>((k + piece - 1) / piece);
  ParallelFor(pieces, threads, [&](size_t p) {
    const int first = static_cast<int>(p) * piece;
    const int end = std::min(k, first + piece);
    // YinPassLines stores line l at index l - first, hence the shifted pointers. The pieces write
    // disjoint ranges, so they need no lock.
    YinPassLines(samples, f, h, first, end, YinSettings(), periods.data() + first, bestdiffs.data() + first,
                 delivered.data() + first);
  });
  for (int l = 0; l < k; ++l) {
    if (!delivered[l]) continue;
    const uint16_t period = periods[l];
    const uint16_t bestdiff = bestdiffs[l];
    // A period of 100 samples at 16000 Hz gives ln(160); a period of 0 must not reach the
    // division.
    out.log_pitch[l] = period != 0 ? std::log(fs / period) : std::log(fs);
    // Q15 to a fraction: 8192 gives 0.75. Values above 32768 would turn negative, so they are held
    // at 0.
    out.voicing[l] = bestdiff > 32768 ? 0.0 : 1.0 - bestdiff / 32768.0;
  }
  return out;
}

}  // namespace speakerkit
