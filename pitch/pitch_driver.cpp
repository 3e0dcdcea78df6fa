#include "pitch/pitch_driver.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "audio/corpus.h"
#include "audio/proc_files.h"
#include "audio/wav_in.h"
#include "base/command_line.h"
#include "base/console.h"
#include "base/parallel.h"
#include "pitch/OutDet.h"
#include "pitch/pitch_track.h"
#include "pitch/yin_pass.h"

namespace speakerkit {

namespace {

const char kSep[] = "//";
const char kRawName[] = "Raw_Pitch.txt";
const char kPitchName[] = "Pitch.txt";
const char kMeanName[] = "Pitch_Mean.txt";
const char kTrackName[] = "Pitch_Track.tsv";
const char kSummaryName[] = "Pitch_Summary.tsv";

[[noreturn]] void Fail(const std::string& line) {
  PrintLine(line);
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
void WriteWholeOrFail(const std::string& path, const std::vector<std::string_view>& pieces) {
  if (!WriteFileAtomically(path, pieces).IsOk()) Fail("Open file" + path + " failed!");
}

// One utterance measured, or the failure that ends the run when its turn
// comes (message and exit status, as reading it in turn would give).
struct Measured {
  std::string path;  // the utterance's file
  Status failure;
  std::string notice;  // a line printed before its lines are written
  UtterancePitch pitch;
  std::string raw_lines;         // its lines of Raw_Pitch.txt
  std::string track_rows;        // its rows of Pitch_Track.tsv
  std::vector<float> log_pitch;  // the log pitch of raw_lines as reading them back gives it
};

// The log pitch (second field) of Raw_Pitch.txt lines as scanning them back
// with "%f" gives it (strtof reads the same text to the same value).
std::vector<float> LogPitchOfLines(const std::string& lines) {
  std::vector<float> values;
  const char* p = lines.c_str();
  for (;;) {
    char* after_voicing = nullptr;
    std::strtof(p, &after_voicing);
    char* after_pitch = nullptr;
    const float value = std::strtof(after_voicing, &after_pitch);
    if (after_voicing == p || after_pitch == after_voicing) break;
    values.push_back(value);
    p = after_pitch;
  }
  return values;
}

// Runs the YIN estimator and the track over the utterance at path.
Measured MeasureUtterance(const std::string& path, const std::string& name, const TrackOptions& options) {
  Measured m;
  m.path = path;
  UtteranceSamples u;
  m.failure = ReadUtteranceSamples(path, &u);
  if (!m.failure.IsOk()) return m;
  if (u.more) m.notice = "More than nSamples(" + std::to_string(u.header_count) + ") samples available";
  m.pitch = MeasurePitch(u.samples.data(), u.samples.size(), u.fs, options);
  m.pitch.name = name;
  m.raw_lines = RawPitchLines(m.pitch.voicing, m.pitch.log_pitch);
  m.track_rows = TrackRows(m.pitch);
  m.log_pitch = LogPitchOfLines(m.raw_lines);
  return m;
}

// One utterance of the run: its path, entry name and the index of its
// speaker.
struct Job {
  std::string path;
  std::string name;
  size_t speaker = 0;
};

// A speaker's results from the log pitch of its lines: the text of its
// Pitch.txt and its mean pitch in Hz (0 without lines).
struct Corrected {
  std::string pitch_lines;
  double mean_pitch = 0.0;
};

// Lines of Pitch.txt formatted per piece of work.
constexpr size_t kLinesPerPiece = 2048;

// Octave-corrects a speaker's log pitch values: OutDet from their mean and
// variance labels each value, one labelled an octave off moves by ln 2; the
// lines of Pitch.txt give exp of the result.
Corrected CorrectSpeaker(const std::vector<float>& values) {
  Corrected c;
  const int j = static_cast<int>(values.size());
  if (j == 0) return c;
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
  std::vector<double> hz(static_cast<size_t>(j));
  for (int i = 0; i < j; ++i) {
    double v = values[i];
    if (labels[i] == kOctaveHigh) v = v - ln2;
    if (labels[i] == kOctaveLow) v = v + ln2;
    hz[i] = std::exp(static_cast<double>(static_cast<float>(v)));
    pitch_sum += hz[i];
  }
  delete[] labels;
  c.mean_pitch = pitch_sum / j;
  // The lines in pieces on the process's threads (a speaker's correction
  // may be the last step of a run), joined in order.
  const size_t pieces = (hz.size() + kLinesPerPiece - 1) / kLinesPerPiece;
  std::vector<std::string> texts(pieces);
  ParallelFor(pieces, DefaultThreadCount(), [&](size_t p) {
    char line[64];
    std::string& text = texts[p];
    text.reserve(kLinesPerPiece * 14);
    for (size_t i = p * kLinesPerPiece; i < std::min(hz.size(), (p + 1) * kLinesPerPiece); ++i) {
      std::snprintf(line, sizeof line, "%f\r\n", hz[i]);
      text += line;
    }
  });
  size_t size = 0;
  for (const std::string& text : texts) size += text.size();
  c.pitch_lines.reserve(size);
  for (const std::string& text : texts) c.pitch_lines += text;
  return c;
}

// The utterance workers of a run on threads threads (at least 2).
size_t WorkersFor(int threads) { return static_cast<size_t>(threads / 2 + 1); }

// Measures the jobs on worker threads, in order and at most kAheadPerThread
// per thread ahead of the job taken last, while the caller takes the results
// one after another and writes them. Each utterance's YIN pass and track
// analysis run in pieces that the process's helper threads share
// (MeasurePitch), so the last utterances of a run, when fewer than the
// threads, still keep every thread busy. There are about half as many
// workers as threads (WorkersFor): enough utterances at once that the steps
// of one that do not run in pieces (reading, the path, formatting) are
// covered by the others' pieces, few enough that utterances end about in
// their order, so the first speakers are corrected and written while later
// ones are measured rather than all at the end. The worker that measures the last
// utterance of a speaker (every one without failure) then corrects the
// speaker, while the caller still writes its lines and other workers measure
// on; the correction prints and writes nothing. With one thread each job is
// measured when it is taken and each speaker corrected when asked for.
class Measurer {
 public:
  static constexpr size_t kAheadPerThread = 4;

  // jobs hold the utterances of each speaker one after another (speaker
  // indices below speakers; a speaker may have none).
  Measurer(std::vector<Job> jobs, size_t speakers, int threads, const TrackOptions& options)
      : jobs_(std::move(jobs)),
        options_(options),
        results_(jobs_.size()),
        done_(jobs_.size(), 0),
        log_pitch_(jobs_.size()),
        first_(speakers, 0),
        left_(speakers, 0),
        failed_(speakers, 0),
        corrected_(speakers),
        ready_(speakers, 0) {
    for (size_t i = jobs_.size(); i-- > 0;) {
      first_[jobs_[i].speaker] = i;
      ++left_[jobs_[i].speaker];
    }
    // A speaker without utterances has its (empty) correction at once.
    for (size_t s = 0; s < speakers; ++s) ready_[s] = left_[s] == 0;
    window_ = kAheadPerThread * static_cast<size_t>(threads);
    if (threads > 1 && jobs_.size() > 1) {
      const size_t workers = std::min(WorkersFor(threads), jobs_.size());
      for (size_t t = 0; t < workers; ++t) workers_.emplace_back([this] { Work(); });
    }
  }
  ~Measurer() { Stop(); }
  Measurer(const Measurer&) = delete;
  Measurer& operator=(const Measurer&) = delete;

  // The result of job i; jobs are taken in increasing order.
  Measured Take(size_t i) {
    if (workers_.empty()) {
      Measured m = MeasureUtterance(jobs_[i].path, jobs_[i].name, options_);
      Keep(i, m);
      return m;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_[i] != 0; });
    Measured m = std::move(results_[i]);
    taken_ = i + 1;
    changed_.notify_all();
    return m;
  }

  // The correction of a speaker from the log pitch of every line of its
  // utterances, all of which have been taken without failure.
  Corrected TakeCorrection(size_t speaker) {
    if (workers_.empty()) return CorrectSpeaker(GatherLogPitch(speaker));
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_[speaker] != 0; });
    return std::move(corrected_[speaker]);
  }

  // Lets the workers finish the jobs they hold and joins them.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

 private:
  // Keeps the log pitch of job i's result for its speaker's correction;
  // returns true when it is the speaker's last job and none failed (under
  // mutex_ with workers).
  bool Keep(size_t i, Measured& m) {
    const size_t s = jobs_[i].speaker;
    log_pitch_[i] = std::move(m.log_pitch);
    if (!m.failure.IsOk()) failed_[s] = 1;
    return --left_[s] == 0 && failed_[s] == 0;
  }

  // The log pitch of every job of a speaker whose jobs are all kept, in job
  // order; releases them.
  std::vector<float> GatherLogPitch(size_t speaker) {
    std::vector<float> all;
    for (size_t i = first_[speaker]; i < jobs_.size() && jobs_[i].speaker == speaker; ++i) {
      all.insert(all.end(), log_pitch_[i].begin(), log_pitch_[i].end());
      std::vector<float>().swap(log_pitch_[i]);
    }
    return all;
  }

  void Work() {
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= jobs_.size() || next_ < taken_ + window_; });
        if (stop_ || next_ >= jobs_.size()) return;
        i = next_++;
      }
      Measured m = MeasureUtterance(jobs_[i].path, jobs_[i].name, options_);
      const size_t s = jobs_[i].speaker;
      bool last = false;
      std::vector<float> values;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last = Keep(i, m);
        if (last) values = GatherLogPitch(s);
        results_[i] = std::move(m);
        done_[i] = 1;
      }
      changed_.notify_all();
      if (!last) continue;
      Corrected c = CorrectSpeaker(values);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        corrected_[s] = std::move(c);
        ready_[s] = 1;
      }
      changed_.notify_all();
    }
  }

  const std::vector<Job> jobs_;
  const TrackOptions options_;
  std::vector<Measured> results_;
  std::vector<char> done_;
  std::vector<std::vector<float>> log_pitch_;  // per job, until its speaker is corrected
  std::vector<size_t> first_;                  // per speaker: its first job
  std::vector<size_t> left_;                   // per speaker: jobs not yet measured
  std::vector<char> failed_;                   // per speaker: a job ended in failure
  std::vector<Corrected> corrected_;           // per speaker, once ready_
  std::vector<char> ready_;
  size_t window_ = 0;
  size_t next_ = 0;
  size_t taken_ = 0;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
};

// Writes one measured utterance's lines to the raw file (and appends them to
// raw_text), or ends the run with its failure; returns the number of lines
// appended.
int WriteUtterance(Measurer& measurer, Measured m, const std::string& speaker, const std::string& speaker_folder,
                   const std::string& raw_path, UtterancePitch* kept, std::string* track_rows, std::string* raw_text) {
  if (!m.failure.IsOk()) {
    measurer.Stop();
    // The reader's message follows a line that names the speaker and the
    // file, and the speaker's folder of this run goes: the folders left are
    // those of speakers measured whole.
    PrintLine("Speaker " + Printable(speaker) + ", file " + Printable(m.path) + ":");
    PrintLine(m.failure.message);
    RemoveOwnFolder(speaker_folder);
    std::exit(m.failure.exit_status);
  }
  if (!m.notice.empty()) PrintLine(m.notice);
  FILE* fp = std::fopen(raw_path.c_str(), "a");
  if (fp == nullptr) {
    measurer.Stop();
    Fail("Open file" + raw_path + " failed!");
  }
  const size_t k = m.pitch.voicing.size();
  std::fwrite(m.raw_lines.data(), 1, m.raw_lines.size(), fp);
  const bool write_failed = std::ferror(fp) != 0;
  if (std::fclose(fp) != 0 || write_failed) {
    measurer.Stop();
    Fail("Open file" + raw_path + " failed!");
  }
  *raw_text += m.raw_lines;
  *kept = std::move(m.pitch);
  *track_rows = std::move(m.track_rows);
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

// Whether the file at path holds exactly text.
bool FileHolds(const std::string& path, const std::string& text) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return false;
  std::string held(text.size() + 1, '\0');
  const size_t n = std::fread(&held[0], 1, held.size(), fp);
  std::fclose(fp);
  return n == text.size() && held.compare(0, n, text) == 0;
}

void MakeOutputFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0777) == 0) return;
  if (errno == EEXIST) Fail("Creating directory " + folder + " failed! Path already exists!");
  if (errno == ENOENT) Fail("Creating directory " + folder + " failed! Path not found!");
}

// One speaker of the run and the jobs of its utterances, [first, first + count).
struct Speaker {
  std::string name;
  bool is_folder = false;
  size_t first = 0;
  size_t count = 0;
};

void ProcessSpeaker(size_t index, const Speaker& speaker, const std::string& out, const std::string& mean_path,
                    Measurer& measurer, std::vector<PitchSummary>& summaries) {
  const std::string& name = speaker.name;
  // The corpus count takes every entry; one that is not a folder holds no
  // utterances and gets no output.
  if (!speaker.is_folder) {
    PrintLine("Skipping " + name + ": not a speaker folder");
    return;
  }
  if (mkdir((out + kSep + name).c_str(), 0777) != 0 && errno == EEXIST) {
    Fail("Creating directory " + name + " failed! Speaker with same name already exists!");
  }
  PrintLine("Pitch Extraction for " + name);
  const std::string raw_path = out + kSep + name + kSep + kRawName;
  const std::string pitch_path = out + kSep + name + kSep + kPitchName;

  int j = 0;
  std::vector<UtterancePitch> kept(speaker.count);
  std::vector<std::string> rows(speaker.count);
  std::string raw_text;
  for (size_t u = 0; u < speaker.count; ++u) {
    j += WriteUtterance(measurer, measurer.Take(speaker.first + u), name, out + kSep + name, raw_path, &kept[u],
                        &rows[u], &raw_text);
  }

  // The correction takes the log pitch of the speaker's lines as read back
  // from Raw_Pitch.txt. Where the file holds the very lines written, that is
  // the correction the measurer made from them; otherwise (a file that
  // cannot be read, or changed by someone else) the file is read and
  // scanned here.
  const Corrected corrected =
      FileHolds(raw_path, raw_text) ? measurer.TakeCorrection(index) : CorrectSpeaker(ReadLogPitch(raw_path, j));
  const double mean_pitch = corrected.mean_pitch;
  if (j > 0) {
    FILE* pitch_fp = OpenOrFail(pitch_path, "a");
    std::fwrite(corrected.pitch_lines.data(), 1, corrected.pitch_lines.size(), pitch_fp);
    CloseOrFail(pitch_fp, pitch_path);
  } else {
    PrintLine("No pitch frames for speaker " + name + ": mean pitch written as 0.000000");
  }
  FILE* fp = OpenOrFail(mean_path, "a");
  std::fprintf(fp, "%f\r\n", mean_pitch);
  CloseOrFail(fp, mean_path);

  // The measurement files: the track of this speaker and the summary of
  // every speaker so far (rewritten whole).
  std::vector<std::string_view> track{kTrackHeader};
  track.insert(track.end(), rows.begin(), rows.end());
  WriteWholeOrFail(out + kSep + name + kSep + kTrackName, track);
  summaries.push_back(SummariseSpeaker(name, kept, mean_pitch));
  WriteWholeOrFail(out + kSep + kSummaryName, {FormatSummary(summaries)});
}

// A number of Hz as the options take it: digits with at most one point, no
// sign, no exponent.
bool ParseHz(const char* text, double* hz) {
  int digits = 0, points = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      ++digits;
    } else if (*p == '.' && points == 0) {
      ++points;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  *hz = std::strtod(text, nullptr);
  return true;
}

std::string HzText(double hz) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", hz);
  return buf;
}

// The pitch range options, read where they stand (a repeated one's last
// value counts); every word after the two designed arguments is in an
// option's place.
std::vector<OptionDecl> RangeOptionDecls(TrackOptions* options) {
  const std::string refused = "redarazeruva: {name} needs a number of Hz such as 75 or 62.5, not \"{printable-value}\"";
  const auto hz = [](double* target) { return [target](const std::string& v) { return ParseHz(v.c_str(), target); }; };
  return {CustomOption("--floor", "HZ", hz(&options->floor_hz), refused, ""),
          CustomOption("--ceiling", "HZ", hz(&options->ceiling_hz), refused, "")};
}

CommandLineShape RangeShape() {
  CommandLineShape shape;
  shape.words = OptionWords::kEvery;
  shape.unknown = "redarazeruva: unknown option {printable-name} (options: --floor HZ, --ceiling HZ)";
  shape.missing_value = "redarazeruva: {name} needs a value in Hz";
  return shape;
}

// The options after the two designed arguments; prints the problem and
// returns false on a bad one.
bool ParseOptions(int argc, char** argv, TrackOptions* options) {
  const std::vector<std::string> words(argv + 3, argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(words, RangeOptionDecls(options), RangeShape());
  if (!parsed.status.IsOk()) {
    PrintLine(parsed.status.message);
    return false;
  }
  const Status checked = CheckTrackOptions(*options);
  if (!checked.IsOk()) {
    PrintLine("redarazeruva: bad pitch range --floor " + HzText(options->floor_hz) + " --ceiling " +
              HzText(options->ceiling_hz) + ": " + checked.message);
    return false;
  }
  return true;
}

}  // namespace

int RunPitchExtraction(int argc, char** argv) {
  if (argc < 3) {
    PrintLine("Not Enough! Please Input 2 Parameters");
    return 0;
  }
  TrackOptions options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  const std::string corpus = argv[1];
  const std::string out = argv[2];

  PrintLine("Counting number of speakers and recording their names");
  // A corpus folder that cannot be listed would count 0 speakers and end
  // "Done" with an empty output folder: it ends the run instead, before
  // anything is created.
  int open_errno = 0;
  const std::vector<std::string> names = ListSpeakers(corpus, SpeakerCount::kAllEntries, &open_errno);
  if (open_errno != 0) Fail("Cannot read the corpus folder " + Printable(corpus) + ": " + std::strerror(open_errno));
  PrintLine(std::to_string(names.size()));

  // Every utterance of the run, speaker after speaker, for the measurer.
  std::vector<Speaker> speakers(names.size());
  std::vector<Job> jobs;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string folder = corpus + kSep + names[i];
    speakers[i].name = names[i];
    speakers[i].is_folder = IsFolderPath(folder);
    speakers[i].first = jobs.size();
    if (!speakers[i].is_folder) continue;
    for (const std::string& utt : ListUtterances(folder)) jobs.push_back(Job{folder + kSep + utt, utt, i});
    speakers[i].count = jobs.size() - speakers[i].first;
  }

  PrintLine("Creating Directories for Pitch Extraction");
  MakeOutputFolder(out);
  const std::string mean_path = out + kSep + kMeanName;

  Measurer measurer(std::move(jobs), speakers.size(), DefaultThreadCount(), options);
  std::vector<PitchSummary> summaries;
  for (size_t i = 0; i < speakers.size(); ++i) ProcessSpeaker(i, speakers[i], out, mean_path, measurer, summaries);

  PrintLine("Pitch Extraction is Done for all Speakers");
  return 0;
}

}  // namespace speakerkit
