#include "speakerid/test_features.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/feature_file.h"
#include "gmm/number_text.h"
#include "linalg/Matrix.h"
#include "speakerid/extractor.h"  // kNumCep
#include "speakerid/proc_files.h"

void endian_swap(unsigned int& x) {
  x = (x >> 24) | ((x << 8) & 0x00FF0000u) | ((x >> 8) & 0x0000FF00u) | (x << 24);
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

Outcome WriteKeptFrames(const std::string& outPrefix, const std::string& featurePath, long* written) {
  *written = 0;
  const std::string failed = "Open file " + featurePath + " failed!";
  FILE* out = std::fopen(featurePath.c_str(), "wb");
  if (out == nullptr) return Outcome::Failure(failed, 255);
  Outcome outcome;
  if (DIR* dir = opendir(outPrefix.c_str())) {
    std::vector<unsigned char> marks, features;
    std::vector<float> kept;
    std::string line;
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (!EndsWith3(name, "mrk")) continue;
      const std::string markPath = outPrefix + name;
      if (!ReadWholeFile(markPath, &marks)) {
        outcome = Outcome::Failure("Open file " + markPath + " failed!", 255);
        break;
      }
      const std::string featPath = outPrefix + ReplaceLast3(name, "mfc");
      if (!ReadWholeFile(featPath, &features)) {
        outcome = Outcome::Failure("Open file " + featPath + " failed!", 255);
        break;
      }
      kept.clear();
      const bool whole = PairMarksAndFeatures(marks.data(), marks.size(), features.data(), features.size(),
                                              kNumCep, &kept);
      if (!whole) {
        PrintLine("Feature file " + featPath + " holds fewer values than its header says; using the whole frames it holds");
      }
      for (size_t f = 0; f + kNumCep <= kept.size(); f += kNumCep) {
        line.clear();
        for (int i = 0; i < kNumCep; ++i) {
          char buf[kNumberTextMax];
          line.append(buf, FormatFixed6(buf, static_cast<double>(kept[f + i])));  // "%f"
          line += ' ';
        }
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), out);
        ++*written;
      }
    }
    closedir(dir);
  }
  const bool closed = CloseChecked(out);
  if (!outcome.ok) return outcome;
  if (!closed) return Outcome::Failure(failed, 255);
  return Outcome::Success();
}

long GatherKeptFrames(const std::string& outPrefix, const std::string& featurePath) {
  long written = 0;
  ExitOnFailure(WriteKeptFrames(outPrefix, featurePath, &written));
  return written;
}

size_t ParseTestFeatures(const char* text, size_t size, std::vector<float>* out) {
  if (text == nullptr || size == 0) return 0;
  const char* p = text;
  const char* const end = text + size;
  size_t count = 0;
  for (;;) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p >= end || *p == '\0') break;
    float v = 0.0f;
    const char* next = ParseFloatAsStrtof(p, end, &v);  // strtof
    if (next == p) break;
    out->push_back(v);
    ++count;
    p = next;
  }
  return count;
}

Outcome ReadTestFeatures(const std::string& featurePath, int dim, Matrix* test) {
  // The features make a round trip through text by design: WriteKeptFrames
  // prints them with "%f" and they are read back here, rounded to 6 decimals.
  std::vector<unsigned char> text;
  if (!ReadWholeFile(featurePath, &text)) return Outcome::Failure("Open file" + featurePath + " failed!", 255);
  std::vector<float> values;
  ParseTestFeatures(reinterpret_cast<const char*>(text.data()), text.size(), &values);
  const unsigned int rows = dim > 0 ? static_cast<unsigned int>(values.size() / static_cast<size_t>(dim)) : 0;
  test->Resize(rows, static_cast<unsigned int>(dim), false);
  test->Zero();
  if (rows > 0) std::copy(values.begin(), values.begin() + static_cast<size_t>(rows) * dim, test->Array());
  return Outcome::Success();
}
