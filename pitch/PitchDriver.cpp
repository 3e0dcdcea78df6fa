#include "pitch/PitchDriver.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/atomic_file.h"
#include "audio/corpus.h"
#include "audio/wav_in.h"
#include "pitch/OutDet.h"
#include "pitch/pitch_track.h"
#include "pitch/yin_frames.h"

namespace {

const char kSep[] = "//";
const char kRawName[] = "Raw_Pitch.txt";
const char kPitchName[] = "Pitch.txt";
const char kMeanName[] = "Pitch_Mean.txt";
const char kTrackName[] = "Pitch_Track.tsv";
const char kSummaryName[] = "Pitch_Summary.tsv";
// The smallest rate with a frame shift of at least one sample.
const double kMinSampleRate = 1000.0 / kFrameShiftMs;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string& line) {
  Say(line);
  std::exit(-1);
}

FILE* OpenOrFail(const std::string& path, const char* mode) {
  FILE* fp = std::fopen(path.c_str(), mode);
  if (fp == nullptr) Fail("Open file" + path + " failed!");
  return fp;
}

// Closes a result file; a write that did not reach the file (full disk,
// lost permission) ends the run with the same message as a failed open, so
// a run never reports success over truncated results.
void CloseOrFail(FILE* fp, const std::string& path) {
  const bool write_failed = std::ferror(fp) != 0;
  if (std::fclose(fp) != 0 || write_failed) Fail("Open file" + path + " failed!");
}

// Writes a whole measurement file through a temporary file renamed into
// place; a write that does not reach the disk ends the run as for the
// designed files.
void WriteWholeOrFail(const std::string& path, const std::string& text) {
  if (!WriteFileAtomically(path, {text}).empty()) Fail("Open file" + path + " failed!");
}

// Utterance names of a speaker folder in listing order; none when the folder
// cannot be listed.
std::vector<std::string> ListUtterances(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    if (IsDotEntry(entry->d_name)) continue;
    if (IsUtteranceName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

// Frames one utterance and appends its lines to the raw file; returns the
// number of lines appended and keeps the rate and the values in *kept.
int ProcessUtterance(const std::string& path, const std::string& raw_path, UtterancePitch* kept) {
  std::vector<char> path_copy(path.begin(), path.end());
  path_copy.push_back('\0');
  WAV_IN wav(path_copy.data());
  const double fs = wav.get_sample_rate_hz();
  (void)wav.get_bits_per_sample();
  const int channels = wav.get_num_channels();
  const int n = static_cast<int32_t>(wav.get_num_samples());

  if (channels != 1) Fail("Only support 1 channel wave right now.");
  if (!(fs >= kMinSampleRate)) {
    Fail("Sample rate " + std::to_string(static_cast<long long>(fs)) + " Hz of " + path +
         " is too low: at least 100 Hz is needed for a 10 ms frame shift");
  }

  std::vector<int16_t> samples(n > 0 ? static_cast<size_t>(n) : 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<int>(wav.read_current_input()));
  }
  if (wav.more_data_available()) Say("More than nSamples(" + std::to_string(n) + ") samples available");

  const FramePitch frames = EstimateFramePitch(samples.data(), static_cast<int>(samples.size()), fs);
  std::vector<int16_t>().swap(samples);

  FILE* fp = OpenOrFail(raw_path, "a");
  const size_t k = frames.voicing.size();
  for (size_t l = 0; l < k; ++l) {
    std::fprintf(fp, "%f\t", frames.voicing[l]);
    std::fprintf(fp, "%f\r\n", frames.log_pitch[l]);
  }
  CloseOrFail(fp, raw_path);
  kept->fs = fs;
  kept->voicing = frames.voicing;
  kept->log_pitch = frames.log_pitch;
  return static_cast<int>(k);
}

// Reads the log pitch (second field) of the first j lines of the raw file.
// The values make a round trip through Raw_Pitch.txt by design ("%f" text).
std::vector<float> ReadLogPitch(const std::string& raw_path, int j) {
  FILE* fp = OpenOrFail(raw_path, "r");
  std::vector<float> values(static_cast<size_t>(j));
  for (int i = 0; i < j; ++i) {
    float voicing = 0.0f;
    if (std::fscanf(fp, "%f%f", &voicing, &values[i]) != 2) {
      std::fclose(fp);
      Fail("Reading file" + raw_path + " failed at line " + std::to_string(i + 1) + "!");
    }
  }
  std::fclose(fp);
  return values;
}

// Octave-corrects the speaker's values, writes the pitch track and returns
// the mean pitch in Hz.
double CorrectAndWrite(std::vector<float>& values, const std::string& pitch_path) {
  const int j = static_cast<int>(values.size());
  double sum = 0.0;
  for (float v : values) sum += v;
  const double mean = sum / j;
  double sq = 0.0;
  for (float v : values) sq += (v - mean) * (v - mean);
  const double variance = sq / j;

  std::vector<double> widened(values.begin(), values.end());
  int* labels = OutDet(widened.data(), j, mean, variance);

  const double ln2 = std::log(2.0);
  double pitch_sum = 0.0;
  FILE* fp = OpenOrFail(pitch_path, "a");
  for (int i = 0; i < j; ++i) {
    double v = values[i];
    if (labels[i] == kOctaveHigh) v = v - ln2;
    if (labels[i] == kOctaveLow) v = v + ln2;
    values[i] = static_cast<float>(v);
    const double hz = std::exp(static_cast<double>(values[i]));
    pitch_sum += hz;
    std::fprintf(fp, "%f\r\n", hz);
  }
  CloseOrFail(fp, pitch_path);
  delete[] labels;
  return pitch_sum / j;
}

void MakeOutputFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0777) == 0) return;
  if (errno == EEXIST) Fail("Creating directory " + folder + " failed! Path already exists!");
  if (errno == ENOENT) Fail("Creating directory " + folder + " failed! Path not found!");
}

void ProcessSpeaker(const std::string& corpus, const std::string& out, const std::string& name,
                    const std::string& mean_path, std::vector<PitchSummary>& summaries) {
  const std::string speaker_folder = corpus + kSep + name;
  // The corpus count takes every entry; one that is not a folder holds no
  // utterances and gets no output.
  if (!IsFolderPath(speaker_folder)) {
    Say("Skipping " + name + ": not a speaker folder");
    return;
  }
  if (mkdir((out + kSep + name).c_str(), 0777) != 0 && errno == EEXIST) {
    Fail("Creating directory " + name + " failed! Speaker with same name already exists!");
  }
  Say("Pitch Extraction for " + name);
  const std::string raw_path = out + kSep + name + kSep + kRawName;
  const std::string pitch_path = out + kSep + name + kSep + kPitchName;

  int j = 0;
  std::vector<UtterancePitch> kept;
  for (const std::string& utt : ListUtterances(speaker_folder)) {
    kept.push_back(UtterancePitch{utt, 0.0, {}, {}});
    j += ProcessUtterance(speaker_folder + kSep + utt, raw_path, &kept.back());
  }

  std::vector<float> values = ReadLogPitch(raw_path, j);
  double mean_pitch = 0.0;
  if (j > 0) {
    mean_pitch = CorrectAndWrite(values, pitch_path);
  } else {
    Say("No pitch frames for speaker " + name + ": mean pitch written as 0.000000");
  }
  FILE* fp = OpenOrFail(mean_path, "a");
  std::fprintf(fp, "%f\r\n", mean_pitch);
  CloseOrFail(fp, mean_path);

  // The measurement files: the voiced, octave-consistent track of this
  // speaker and the summary of every speaker so far (rewritten whole).
  const SpeakerTrack track = CorrectSpeaker(kept);
  WriteWholeOrFail(out + kSep + name + kSep + kTrackName, FormatTrack(kept, track));
  summaries.push_back(SummariseSpeaker(name, kept, track, mean_pitch));
  WriteWholeOrFail(out + kSep + kSummaryName, FormatSummary(summaries));
}

}  // namespace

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
  YinReadFrames(samples, f, h, k, kYinThreshold, kYinSearchRange, kYinSmoothWindow, periods.data(), bestdiffs.data(),
                delivered.data());
  for (int l = 0; l < k; ++l) {
    if (!delivered[l]) continue;
    const uint16_t period = periods[l];
    const uint16_t bestdiff = bestdiffs[l];
    out.log_pitch[l] = period != 0 ? std::log(fs / period) : std::log(fs);
    out.voicing[l] = bestdiff > 32768 ? 0.0 : 1.0 - bestdiff / 32768.0;
  }
  return out;
}

int RunPitchExtraction(int argc, char** argv) {
  if (argc < 3) {
    Say("Not Enough! Please Input 2 Parameters");
    return 0;
  }
  const std::string corpus = argv[1];
  const std::string out = argv[2];

  Say("Counting number of speakers and recording their names");
  const int count = GetNumofSpeakers(corpus, SpeakerCount::kAllEntries);
  Say(std::to_string(count));
  std::vector<std::string> names(static_cast<size_t>(count > 0 ? count : 0));
  std::vector<int> utt_counts(names.size());
  GetNamesAndUttNum(corpus, names.data(), utt_counts.data(), static_cast<int>(names.size()));

  Say("Creating Directories for Pitch Extraction");
  MakeOutputFolder(out);
  const std::string mean_path = out + kSep + kMeanName;

  std::vector<PitchSummary> summaries;
  for (const std::string& name : names) ProcessSpeaker(corpus, out, name, mean_path, summaries);

  Say("Pitch Extraction is Done for all Speakers");
  return 0;
}
