#include "speakerid/MFCCTest.h"

#include <dirent.h>
#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "audio/corpus.h"
#include "audio/feature_file.h"
#include "audio/wav_in.h"
#include "gmm/gmr.h"
#include "linalg/Matrix.h"

extern char** environ;

namespace {

constexpr const char* kProcDir = "Proc_Test";
constexpr const char* kModelListDir = "..//GMM_Train//Proc_Train";
constexpr const char* kModelDir = "Proc_Train";
constexpr const char* kResultsFile = "Results.txt";
constexpr const char* kTestSuffix = "_test.txt";

// Extractor options (fixed; the window length here is the double constant,
// not the single-precision analysis window).
constexpr double kExtractorWindowSec = 0.0232;
constexpr int kMelFilters = 31;
constexpr double kLowerHz = 200.0;
constexpr double kUpperHz = 3500.0;
constexpr int kFftSize = 256;

constexpr double kClipFraction = 0.99;

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void Fatal(const std::string& line, int status) {
  PrintLine(line);
  std::exit(status);
}

// Closes a file we wrote; a write that did not reach the disk (full disk,
// lost permission) ends the run with the open-failure message, so truncated
// features or results are never scored or counted as a success.
void CloseOrFail(FILE* f, const std::string& message) {
  const bool write_failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || write_failed) Fatal(message, 255);
}

bool EndsWith3(const std::string& name, const char* tail) {
  return name.size() >= 3 && name.compare(name.size() - 3, 3, tail) == 0;
}

// name with its last three characters replaced by tail.
std::string ReplaceLast3(const std::string& name, const char* tail) {
  return name.substr(0, name.size() >= 3 ? name.size() - 3 : 0) + tail;
}

// Whole contents of a file; false when it cannot be opened for reading.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
  bytes->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes->insert(bytes->end(), block, block + got);
  std::fclose(f);
  return true;
}

std::string FormatF(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// Starts the extractor with an argument vector (no shell) and waits for it.
void RunExtractor(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, kExtractor, nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    PrintLine(std::string("Cannot start ") + kExtractor + ": " + std::strerror(rc));
    return;
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
}

// True the first time a model file is named in a notice during this run.
bool NoticeOnce(const std::string& path) {
  static std::set<std::string> noticed;
  return noticed.insert(path).second;
}

// Parsed models kept across the speakers of a run: a model file is parsed
// once and its scorer reused while the file is unchanged (same device,
// inode, size and modification time as when it was read). Only files that
// loaded cleanly are kept; a missing or malformed file is read again for
// every speaker, so its behaviour (and the notice a malformed file prints on
// every load) is exactly as without the cache.
struct CachedModel {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  int dim = 0;
  std::shared_ptr<const DiagScorer> scorer;
};

bool SameFile(const CachedModel& c, const struct stat& st) {
  return c.device == st.st_dev && c.inode == st.st_ino && c.size == st.st_size &&
         c.modified.tv_sec == st.st_mtim.tv_sec && c.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The model file at path as loadParams reads it; false (and no entry) when
// it did not load.
bool LoadModelCached(const std::string& path, CachedModel* out) {
  static std::map<std::string, CachedModel> cache;
  struct stat st;
  const bool present = stat(path.c_str(), &st) == 0;
  const auto it = cache.find(path);
  if (it != cache.end()) {
    if (present && SameFile(it->second, st)) {
      *out = it->second;
      return true;
    }
    cache.erase(it);
  }
  GaussianMixture model;
  if (model.loadParams(path.c_str()) != 1) return false;
  CachedModel entry;
  // Keyed on the file as it was before reading: one replaced meanwhile
  // differs from it and is read again next time.
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.size = st.st_size;
  entry.modified = st.st_mtim;
  entry.dim = model.dim;
  entry.scorer = std::make_shared<const DiagScorer>(model);
  *out = entry;
  if (present) cache.emplace(path, std::move(entry));
  return true;
}

}  // namespace

void endian_swap(unsigned int& x) {
  x = (x >> 24) | ((x << 8) & 0x00FF0000u) | ((x >> 8) & 0x0000FF00u) | (x << 24);
}

std::vector<unsigned char> ComputeFrameMarks(const double* samples, int64_t n, double rate, int bits,
                                             float silenceRatio, int frameRate, float windowSec) {
  std::vector<unsigned char> marks;
  const int L = WindowSamples(windowSec, rate);
  const int H = HopSamples(rate, frameRate);
  const int64_t frames = FrameCount(n, L, H);
  if (frames == 0 || samples == nullptr) return marks;
  const double fullScale = std::pow(2.0, bits - 1);
  const double silence = static_cast<double>(silenceRatio) * fullScale;
  const double clip = kClipFraction * fullScale;
  marks.resize(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    const double* x = samples + i * H;
    double sum = 0.0;
    bool clipped = false;
    for (int j = 0; j < L; ++j) {
      sum += std::fabs(x[j]);
      if (x[j] > clip) clipped = true;  // signed: only positive peaks clip
    }
    const double meanAbs = sum / L;
    marks[static_cast<size_t>(i)] = (meanAbs < silence || clipped) ? 1 : 0;
  }
  return marks;
}

std::vector<std::string> ExtractorArgs(const std::string& wavPath, const std::string& featurePath,
                                       double rate, int numCep) {
  return {kExtractor,
          "-mswav", "yes",
          "-wlen", FormatF(kExtractorWindowSec),
          "-nfilt", std::to_string(kMelFilters),
          "-lowerf", FormatF(kLowerHz),
          "-upperf", FormatF(kUpperHz),
          "-nfft", std::to_string(kFftSize),
          "-srate", FormatF(rate),
          "-ncep", std::to_string(numCep),
          "-i", wavPath,
          "-o", featurePath};
}

int MyPreProcess(std::string wavPath, std::string outDir, std::string wavName, float silenceRatio,
                 int numCep, int frameRate, float windowSec) {
  std::vector<char> pathBuf(wavPath.begin(), wavPath.end());
  pathBuf.push_back('\0');
  WAV_IN wav(pathBuf.data());
  const double rate = wav.get_sample_rate_hz();
  const int bits = wav.get_bits_per_sample();
  const int channels = wav.get_num_channels();
  const int64_t n = wav.get_num_samples();
  if (channels != 1) Fatal("Only support 1 channel wave right now.", 255);

  std::vector<double> samples(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) samples[static_cast<size_t>(i)] = wav.read_current_input();
  if (wav.more_data_available()) PrintLine("More than nSamples(" + std::to_string(n) + ") samples available");

  const std::vector<unsigned char> marks =
      ComputeFrameMarks(samples.data(), n, rate, bits, silenceRatio, frameRate, windowSec);
  const std::string markPath = outDir + ReplaceLast3(wavName, "mrk");
  if (FILE* f = std::fopen(markPath.c_str(), "wb")) {
    if (!marks.empty()) std::fwrite(marks.data(), 1, marks.size(), f);
    std::fclose(f);
  }

  const std::vector<std::string> args = ExtractorArgs(wavPath, outDir + ReplaceLast3(wavName, "mfc"), rate, numCep);
  if (std::system(nullptr) == 0) Fatal("command processor is not available for MFCC Calculation", 1);
  RunExtractor(args);
  return 1;
}

bool PairMarksAndFeatures(const unsigned char* marks, size_t numMarks, const unsigned char* features,
                          size_t numFeatureBytes, int dim, std::vector<float>* out) {
  uint64_t promised = 0, present = 0;
  if (!ReadFeatureHeader(features, numFeatureBytes, &promised, &present)) return false;
  if (dim > 0) {
    const uint64_t frames = std::min(promised, present) / static_cast<uint64_t>(dim);
    const unsigned char* values = features + 4;
    for (uint64_t f = 0; f < frames; ++f) {
      if (f >= numMarks || marks == nullptr || marks[f] != 0) continue;
      const uint64_t first = f * static_cast<uint64_t>(dim);
      for (int i = 0; i < dim; ++i) out->push_back(FeatureValue(values, first + static_cast<uint64_t>(i)));
    }
  }
  return promised <= present;
}

long GatherKeptFrames(const std::string& outPrefix, const std::string& featurePath) {
  FILE* out = std::fopen(featurePath.c_str(), "wb");
  if (out == nullptr) Fatal("Open file " + featurePath + " failed!", 255);
  long written = 0;
  if (DIR* dir = opendir(outPrefix.c_str())) {
    std::vector<unsigned char> marks, features;
    std::vector<float> kept;
    std::string line;
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (!EndsWith3(name, "mrk")) continue;
      const std::string markPath = outPrefix + name;
      if (!ReadWholeFile(markPath, &marks)) Fatal("Open file " + markPath + " failed!", 255);
      const std::string featPath = outPrefix + ReplaceLast3(name, "mfc");
      if (!ReadWholeFile(featPath, &features)) Fatal("Open file " + featPath + " failed!", 255);
      kept.clear();
      const bool whole = PairMarksAndFeatures(marks.data(), marks.size(), features.data(), features.size(),
                                              kNumCep, &kept);
      if (!whole) {
        PrintLine("Feature file " + featPath + " holds fewer values than its header says; using the whole frames it holds");
      }
      for (size_t f = 0; f + kNumCep <= kept.size(); f += kNumCep) {
        line.clear();
        for (int i = 0; i < kNumCep; ++i) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%f ", static_cast<double>(kept[f + i]));
          line += buf;
        }
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), out);
        ++written;
      }
    }
    closedir(dir);
  }
  CloseOrFail(out, "Open file " + featurePath + " failed!");
  return written;
}

size_t ParseTestFeatures(const char* text, size_t size, std::vector<float>* out) {
  if (text == nullptr || size == 0) return 0;
  const std::string buf(text, size);  // NUL-terminated copy for strtof
  const char* p = buf.c_str();
  const char* const end = p + buf.size();
  size_t count = 0;
  for (;;) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p >= end || *p == '\0') break;
    char* next = nullptr;
    const float v = std::strtof(p, &next);
    if (next == p) break;
    out->push_back(v);
    ++count;
    p = next;
  }
  return count;
}

void RankScores(std::vector<MyScore>* scores) {
  std::stable_sort(scores->begin(), scores->end(), [](const MyScore& a, const MyScore& b) {
    const bool aNan = std::isnan(a.score), bNan = std::isnan(b.score);
    if (aNan || bNan) return aNan && !bNan;
    return a < b;
  });
}

int CountHits(const std::string& text, int numSpeakers) {
  std::vector<std::string> tokens;
  const size_t wanted = numSpeakers > 0 ? 2 * static_cast<size_t>(numSpeakers) : 0;
  size_t p = 0;
  while (tokens.size() < wanted) {
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    if (p >= text.size()) break;
    const size_t start = p;
    while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    tokens.push_back(text.substr(start, p - start));
  }
  int hits = 0;
  for (size_t k = 0; 2 * k + 1 < tokens.size(); ++k) {
    if (tokens[2 * k] == tokens[2 * k + 1]) ++hits;
  }
  return hits;
}

int MFCCTest(std::string speakerDir, std::string procDir, int numModels, std::string* modelNames,
             std::string speakerName, float silenceRatio) {
  // Feature assembly.
  const std::string outPrefix = procDir + "//" + speakerName + "//";
  if (mkdir((procDir + "//" + speakerName).c_str(), 0777) != 0 && errno == EEXIST) {
    Fatal("Creating directory " + speakerName + " failed! Speaker with same name already exists!", 255);
  }
  if (DIR* dir = opendir(speakerDir.c_str())) {
    while (const dirent* e = readdir(dir)) {
      if (IsDotEntry(e->d_name) || !IsUtteranceName(e->d_name)) continue;
      const std::string name = e->d_name;
      MyPreProcess(speakerDir + "//" + name, outPrefix, name, silenceRatio, kNumCep, kFrameRate, kWindowSec);
    }
    closedir(dir);
  }
  const std::string featurePath = outPrefix + speakerName + kTestSuffix;
  if (GatherKeptFrames(outPrefix, featurePath) == 0) PrintLine("Speaker " + speakerName + " has no usable frames");

  // Scoring.
  const int M = std::max(numModels, 0);
  // Scorers of the models in list order; a model that did not load scores
  // as the empty model a failed loadParams leaves.
  const auto empty = std::make_shared<const DiagScorer>(GaussianMixture());
  std::vector<std::shared_ptr<const DiagScorer>> scorers(static_cast<size_t>(M), empty);
  for (int i = 0; i < M; ++i) {
    const std::string path = std::string(kModelDir) + "//" + modelNames[i] + "//" + modelNames[i] + "_GMM.txt";
    CachedModel model;
    if (!LoadModelCached(path, &model)) continue;
    if (model.dim != kNumCep && NoticeOnce(path)) {
      PrintLine("Model file " + path + " has dimension " + std::to_string(model.dim) + ", not " +
                std::to_string(kNumCep) + ": its score is -inf");
    }
    scorers[static_cast<size_t>(i)] = model.scorer;
  }

  std::vector<unsigned char> text;
  if (!ReadWholeFile(featurePath, &text)) Fatal("Open file" + featurePath + " failed!", 255);
  std::vector<float> values;
  ParseTestFeatures(reinterpret_cast<const char*>(text.data()), text.size(), &values);
  const unsigned int rows = static_cast<unsigned int>(values.size() / kNumCep);
  Matrix test;
  test.Resize(rows, kNumCep, false);
  test.Zero();
  if (rows > 0) std::copy(values.begin(), values.begin() + static_cast<size_t>(rows) * kNumCep, test.Array());

  FILE* results = std::fopen(kResultsFile, "a");
  if (results == nullptr) Fatal(std::string("Open file") + kResultsFile + " failed!", 255);
  PrintLine("Testing " + speakerName + "...");

  std::vector<MyScore> scores;
  scores.reserve(static_cast<size_t>(M));
  std::vector<double> probs(rows);
  for (int k = 0; k < M; ++k) {
    float score = std::numeric_limits<float>::quiet_NaN();  // 0 / 0 for no frames
    if (rows > 0) {
      const DiagScorer& scorer = *scorers[static_cast<size_t>(k)];
      scorer.ProbBatch(test.Array(), rows, kNumCep, probs.data());
      long double sum = 0.0L;
      for (unsigned int r = 0; r < rows; ++r) sum += std::log(probs[r]);
      score = static_cast<float>(sum / static_cast<long double>(rows));
    }
    scores.emplace_back(modelNames[k], score);
  }
  RankScores(&scores);
  if (!scores.empty()) {
    std::fprintf(results, "%s\t", speakerName.c_str());
    std::fprintf(results, "%s\r\n", scores.back().name.c_str());
  }
  CloseOrFail(results, std::string("Open file") + kResultsFile + " failed!");
  return 0;
}

int RunIdentification(int argc, char** argv) {
  if (argc <= 2) {
    PrintLine("Not Enough! Testing requires 2 Parameters as Input");
    return 0;
  }
  const std::string testFolder = argv[1];
  const float silenceRatio = static_cast<float>(std::atof(argv[2]));

  if (mkdir(kProcDir, 0777) != 0 && errno == EACCES) {
    Fatal(std::string("Creating directory ") + kProcDir + " failed! No write permission in the current directory!",
          255);
  }

  const int N = GetNumofSpeakers(testFolder, SpeakerCount::kFoldersOnly);
  std::vector<std::string> speakers(static_cast<size_t>(std::max(N, 0)));
  GetNames(testFolder, speakers.data(), N);

  const int M = GetNumofSpeakers(kModelListDir, SpeakerCount::kFoldersOnly);
  std::vector<std::string> modelNames(static_cast<size_t>(std::max(M, 0)));
  GetNames(kModelListDir, modelNames.data(), M);
  if (M <= 0) {
    PrintLine(std::string("No speaker models listed in ") + kModelListDir + ": RERIvoz is run from the folder that holds " +
              kModelDir);
  }

  // Only this run's lines decide the accuracy: they start where the file
  // ended before the first speaker was tested.
  struct stat st;
  const off_t offset = (stat(kResultsFile, &st) == 0) ? st.st_size : 0;

  for (int i = 0; i < N; ++i) {
    MFCCTest(testFolder + "//" + speakers[static_cast<size_t>(i)], kProcDir, M, modelNames.data(),
             speakers[static_cast<size_t>(i)], silenceRatio);
  }

  FILE* f = std::fopen(kResultsFile, "r");
  if (f == nullptr) Fatal(std::string("Open file") + kResultsFile + " failed!", 255);
  std::string text;
  if (fseeko(f, offset, SEEK_SET) == 0) {
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, got);
  }
  std::fclose(f);

  const int hits = CountHits(text, N);
  const double accuracy =
      N > 0 ? static_cast<double>(hits) / static_cast<double>(N) * 100.0 : std::numeric_limits<double>::quiet_NaN();
  std::cout << "Accuracy for GMM with " << N << " speakers is " << accuracy << "%" << std::endl;
  return 0;
}
