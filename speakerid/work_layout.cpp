/*
 * Builds paths and file names by joining strings, without touching the disk. A speaker prefix ends
 * in the separator, so a file name is appended to it directly.
 */
#include "speakerid/work_layout.h"

namespace speakerkit {

namespace work {

std::string SpeakerDir(const std::string& dir, const std::string& speaker) { return dir + "//" + speaker; }

std::string SpeakerPrefix(const std::string& dir, const std::string& speaker) { return dir + "//" + speaker + "//"; }

std::string ModelPath(const std::string& speaker) { return SpeakerPrefix(kTrainDir, speaker) + speaker + kModelSuffix; }

std::string TrainFramesPath(const std::string& speaker) {
  return SpeakerPrefix(kTrainDir, speaker) + speaker + kTrainFramesSuffix;
}

std::string TestFramesPath(const std::string& test_dir, const std::string& speaker) {
  return SpeakerPrefix(test_dir, speaker) + speaker + kTestFramesSuffix;
}

std::string CohortModelPath(const std::string& name) { return std::string(kCohortDir) + "//" + name + kModelSuffix; }
std::string HeldOutPath(const std::string& speaker) { return std::string(kHeldOutDir) + "//" + speaker + ".tsv"; }
std::string PitchPath(const std::string& speaker) { return std::string(kPitchDir) + "//" + speaker + ".tsv"; }

bool EndsWith3(const std::string& name, const char* tail) {
  // The size test must come first: for a shorter name size() - 3 would wrap around and compare
  // would throw.
  return name.size() >= 3 && name.compare(name.size() - 3, 3, tail) == 0;
}

std::string ReplaceLast3(const std::string& name, const char* tail) {
  // A name under three characters is dropped whole, so "ab" gives tail alone.
  return name.substr(0, name.size() >= 3 ? name.size() - 3 : 0) + tail;
}

std::string MarkName(const std::string& utterance) { return ReplaceLast3(utterance, kMarkTail); }

// Takes a mark name as well: WriteKeptFrames passes "a.mrk" to get "a.mfc".
std::string FeatureName(const std::string& utterance) { return ReplaceLast3(utterance, kFeatureTail); }

bool IsMarkName(const std::string& name) { return EndsWith3(name, kMarkTail); }

}  // namespace work

}  // namespace speakerkit
