/*
 * Turns a speaker's utterances into one vector of kept feature values each. ExtractFrames first
 * has the marks and features written as files under prefix, then AppendUtteranceFrames reads each
 * pair back, finding both files from the utterance name alone. The sorted lists give callers an
 * order that does not depend on how the folder happens to be listed.
 */
#include "speakerid/utterance_frames.h"

#include <algorithm>

#include "audio/corpus.h"
#include "base/whole_file.h"
#include "speakerid/extractor.h"
#include "speakerid/preprocess.h"
#include "speakerid/test_features.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

std::vector<std::string> SortedUtterances(const std::string& folder) {
  std::vector<std::string> names = ListUtterances(folder);
  // Bytes are compared, not numbers, so "10.wav" comes before "2.wav".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SortedSpeakers(const std::string& folder) {
  std::vector<std::string> names = ListSpeakers(folder, SpeakerCount::kFoldersOnly);
  std::sort(names.begin(), names.end());
  return names;
}

bool AppendUtteranceFrames(const std::string& prefix, const std::string& wav_name, int dim,
                           std::vector<float>* frames) {
  std::vector<unsigned char> marks, features;
  if (!ReadWholeFile(prefix + work::MarkName(wav_name), &marks)) return false;
  if (!ReadWholeFile(prefix + work::FeatureName(wav_name), &features)) return false;
  // A feature file shorter than its header promises still counts as success here and adds just its
  // whole frames.
  PairMarksAndFeatures(marks.data(), marks.size(), features.data(), features.size(), dim, frames);
  return true;
}

Status ExtractFrames(const std::string& speaker_dir, const std::vector<std::string>& names, const std::string& prefix,
                     float silence_ratio, HeldConsole* console, std::vector<std::vector<float>>* frames,
                     const Extractor& extractor, const SampleUse& use) {
  const Status done = PreProcessUtterances(speaker_dir, names, prefix, silence_ratio, kNumCep, kFrameRate, kWindowSec,
                                           1, console, 0, extractor, use);
  if (!done.IsOk()) return done;
  // Entry i belongs to names[i]; an utterance with no kept frames leaves its entry empty.
  frames->assign(names.size(), {});
  for (size_t i = 0; i < names.size(); i++) {
    if (!AppendUtteranceFrames(prefix, names[i], kNumCep, &(*frames)[i])) {
      return Status::Fail(FailureCode::kCannotRead, "Open file " + prefix + work::FeatureName(names[i]) + " failed!");
    }
  }
  return Status::Ok();
}

}  // namespace speakerkit
