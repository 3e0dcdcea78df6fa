// The kept frames of single utterances, for the verification side: a
// folder's utterances listed in name order, marked and extracted as the
// identification programs do it, and each utterance's kept frames (mark byte
// 0) read straight from its mark and feature files.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "speakerid/extractor.h"
#include "speakerid/preprocess.h"  // SampleUse

namespace speakerkit {

class HeldConsole;

// The utterance names of folder (IsUtteranceName), sorted byte-wise.
std::vector<std::string> SortedUtterances(const std::string& folder);
// The speaker folders of folder (as RERIvoz counts them), sorted byte-wise.
std::vector<std::string> SortedSpeakers(const std::string& folder);

// The kept frames of utterance wav_name whose mark and feature files are in
// prefix (ending in the separator), dim values each, appended to *frames.
// False when either file cannot be read.
bool AppendUtteranceFrames(const std::string& prefix, const std::string& wav_name, int dim, std::vector<float>* frames);

// Marks and extracts the utterances names of speaker_dir into prefix, one
// after another, their console output held in console; then appends the
// kept frames of each to *frames. A failed step is returned (status and
// line as RERIvoz's), as is a feature file that cannot be read; the item of
// the failure names an utterance whose marking or extraction failed, and
// stays empty otherwise. The extractor started is extractor.path; use, when given, receives each utterance's samples as
// its marks were made from them (preprocess.h: the file is read once).
Status ExtractFrames(const std::string& speaker_dir, const std::vector<std::string>& names, const std::string& prefix,
                     float silence_ratio, HeldConsole* console, std::vector<std::vector<float>>* frames,
                     const Extractor& extractor = Extractor(), const SampleUse& use = SampleUse());

}  // namespace speakerkit
