#include "train/train_speaker.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "base/atomic_file.h"
#include "audio/corpus.h"
#include "base/console.h"
#include "gmm/gmr.h"
#include "gmm/model_check.h"
#include "gmm/model_failure.h"
#include "linalg/Matrix.h"
#include "speakerid/extractor.h"
#include "verify/held_out.h"
#include "verify/pitch_term.h"
#include "speakerid/preprocess.h"
#include "audio/proc_files.h"
#include "speakerid/test_features.h"
#include "speakerid/utterance_frames.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

namespace {

// A step's failure that stops this speaker alone: the line is printed, the
// speaker counts as failed and the run goes on. Any other failure ends the
// run.
Status SpeakerFails(TrainReport* report, TrainOutcome why, const std::string& line) {
  report->outcome = why;
  return Status::Fail(FailureCode::kItemOnly, line);
}

std::string TooFewFrames(const std::string& name, long frames, int states) {
  return "Speaker " + name + ": only " + std::to_string(frames) + " usable frames for " + std::to_string(states) +
         " states, no model";
}

// What a speaker's steps share: where it is built and what it is made of.
struct SpeakerWork {
  std::string speaker_dir;  // the speaker's utterances
  std::string name;
  std::string stage;     // StageFolder(name)
  std::string prefix;    // stage + "//"
  std::string features;  // the kept frames, prefix + name + work::kTrainFramesSuffix
  float silence_ratio = 0.0f;
  int states = 0;
  const MapEnrolment* map = nullptr;  // set: MAP in place of EM
  Extractor extractor;                // the extractor that writes the features
};

// The speaker's folder below the stage, fresh: one left by a run that was
// stopped is removed first. A speaker already in work::kTrainDir is refused.
Status OpenStage(const SpeakerWork& w, TrainReport* report) {
  struct stat st;
  if (lstat(work::SpeakerDir(work::kTrainDir, w.name).c_str(), &st) == 0) {
    return SpeakerFails(report, TrainOutcome::kExists,
                        "Creating directory " + w.name + " failed! Speaker with same name already exists!");
  }
  if (mkdir(work::kTrainStageDir, 0777) != 0 && errno != EEXIST) {
    return SpeakerFails(report, TrainOutcome::kNoFolder,
                        std::string("Creating directory ") + work::kTrainStageDir + " failed! " + std::strerror(errno));
  }
  RemoveOwnFolder(w.stage);
  if (mkdir(w.stage.c_str(), 0777) != 0) {
    return SpeakerFails(report, TrainOutcome::kNoFolder,
                        "Creating directory " + w.stage + " failed! " + std::strerror(errno));
  }
  return Status::Ok();
}

// A step's failure to write one of its outputs, which are the speaker's own
// files (a full disk): the speaker fails with the step's line, naming the
// file. Other failures (a file that cannot be read) end the run as they do.
Status OwnFileFails(const Status& o, TrainReport* report) {
  if (o.code == FailureCode::kCannotWrite) {
    return SpeakerFails(report, TrainOutcome::kNotWritten, o.message);
  }
  return o;
}

// One utterance marked and extracted into the stage; its mark file is the
// speaker's own. use (when given) gets its samples.
Status PrepareUtterance(const SpeakerWork& w, const std::string& path, const std::string& file, TrainReport* report,
                        const SampleUse& use = SampleUse(), std::string* unusable = nullptr) {
  const Status o = PreProcessUtterance(path, w.prefix, file, w.silence_ratio, kNumCep, kFrameRate, kWindowSec,
                                       w.extractor, use, unusable);
  return OwnFileFails(o, report);
}

// The kept frames of every prepared utterance into the feature file (and
// its text into *text when given).
Status GatherFrames(const SpeakerWork& w, long* frames, TrainReport* report, std::string* text = nullptr) {
  return OwnFileFails(WriteKeptFrames(w.prefix, w.features, frames, nullptr, 0, text), report);
}

// What the originals' samples are kept for, taken from the read that makes
// their marks: the voiced pitch of all of them (log2 Hz) and each one's
// samples for its copies (the speaker's whole speech in 16 bits, held until
// the copies are written).
struct OriginalsHeard {
  bool pitch = false;
  bool copies = false;
  std::vector<double> log2_hz;
  std::vector<CentredSpeech> speech;  // per used utterance
};

// The utterances in listing order, each marked and extracted into the
// stage; files the reader would refuse, and files with more than one
// channel, are left out with a notice instead of ending the whole run
// inside the shared preprocessing (each file is opened once for all of it).
// *listed gets every utterance name, *used the ones prepared; *heard what
// it asks for of their samples.
Status PrepareOriginals(const SpeakerWork& w, std::vector<std::string>* listed, std::vector<std::string>* used,
                        OriginalsHeard* heard, TrainReport* report) {
  *listed = ListUtterances(w.speaker_dir);
  if (listed->empty()) {
    const std::string other = NoWaveFormLine(w.name, w.speaker_dir);
    if (!other.empty()) PrintLine(other);
  }
  for (const std::string& file : *listed) {
    const std::string path = CorpusPath(w.speaker_dir, file);
    const SampleUse keep = [heard](size_t, const HeardUtterance& h) {
      if (heard->pitch) AppendVoicedPitchOfRead(h.samples, static_cast<int64_t>(h.count), h.rate, &heard->log2_hz);
      if (heard->copies) heard->speech.push_back(CentredOf(h.samples, h.count, h.rate, h.bits));
    };
    std::string problem;
    const Status o =
        PrepareUtterance(w, path, file, report, heard->pitch || heard->copies ? keep : SampleUse(), &problem);
    if (!o.IsOk()) return o;
    if (!problem.empty()) {
      PrintLine("Skipping " + path + ": " + problem);
      ++report->skipped_files;
      continue;
    }
    used->push_back(file);
  }
  return Status::Ok();
}

// Augmented copies beside the originals' marks and features, through the
// same marking and extraction. Copies cannot make up for missing speech
// (noise added to silence passes the silence mark): a speaker whose
// originals keep fewer frames than states gets no model and no copies.
Status PrepareCopies(const SpeakerWork& w, const TrainAugment& augment, const std::vector<std::string>& listed,
                     const std::vector<std::string>& used, std::vector<CentredSpeech>* speech,
                     std::vector<WrittenCopy>* copies, std::vector<size_t>* copy_of, TrainReport* report) {
  long original = 0;
  const Status gathered = GatherFrames(w, &original, report);
  if (!gathered.IsOk()) return gathered;
  if (original < w.states) {
    report->frames = original;
    return SpeakerFails(report, TrainOutcome::kTooFewFrames, TooFewFrames(w.name, original, w.states));
  }
  const std::set<std::string> taken(listed.begin(), listed.end());
  for (size_t u = 0; u < used.size(); u++) {
    const std::string& file = used[u];
    const size_t before = copies->size();
    const Status copied =
        WriteCopiesOf(augment.settings, augment.pool, w.name, (*speech)[u], file, w.prefix, taken, copies);
    std::vector<int16_t>().swap((*speech)[u].samples);  // its copies written
    copy_of->resize(copies->size(), u);
    for (size_t k = before; k < copies->size(); ++k) {
      const std::string& copy = (*copies)[k].name;
      const Status o = PrepareUtterance(w, w.prefix + copy, copy, report);
      if (!o.IsOk()) return o;
    }
    if (!copied.IsOk()) {
      return SpeakerFails(report, TrainOutcome::kNoCopies, "Speaker " + w.name + ": " + copied.message + ", no model");
    }
  }
  return Status::Ok();
}

// A failure of the model module, which ends the run as its exiting
// wrappers do: its text (without the last line end) and status 255.
Status RunEnds(const Status& status) { return ModelFailureLine(status); }

// Mean over the rows of ln p(row) under the model saved at model_path, as
// the test side scores: the file is read back (and its values checked), so
// the rounding of the saved values is included. Ok with *mean set, else why
// the saved model is not a usable one.
Status ReadBackAndScore(const std::string& model_path, const Matrix& data, double* mean) {
  GaussianMixture saved;
  const Status read = ReadCheckedModel(model_path, &saved);
  if (!read.IsOk()) return read;
  if (data.RowSize() == 0) {
    *mean = NAN;
    return Status::Ok();
  }
  DiagScorer scorer(saved);
  std::vector<double> probs(data.RowSize());
  scorer.ProbBatch(data.Array(), data.RowSize(), static_cast<int>(data.ColumnSize()), probs.data());
  double sum = 0.0;
  for (double p : probs) sum += std::log(p);
  *mean = sum / static_cast<double>(data.RowSize());
  return Status::Ok();
}

// The model fitted to every kept frame (originals and copies) and saved in
// the stage.
Status FitAndSave(const SpeakerWork& w, TrainReport* report) {
  long gathered = 0;
  std::string text;
  const Status o = GatherFrames(w, &gathered, report, &text);
  if (!o.IsOk()) return o;
  GaussianMixture model(kTrainerEmOptions);
  // The frames as the feature file gives them back, from the text just
  // written to it.
  Matrix data;
  LoadDataText(text, &data);
  std::string().swap(text);
  report->frames = static_cast<long>(data.RowSize());
  if (report->frames < w.states) {
    return SpeakerFails(report, TrainOutcome::kTooFewFrames, TooFewFrames(w.name, report->frames, w.states));
  }
  Status fitted;
  if (w.map != nullptr) {
    fitted = EnrolByMap(*w.map, data, &model);
  } else {
    // MyInitEM and MyDoEM without their copies of the frames (they take them
    // by value): the same steps on the one matrix.
    fitted = model.TryMyInitEM(w.states, data);
    if (fitted.IsOk()) fitted = model.TryMyDoEM(data, model.em, &report->iterations);
  }
  if (!fitted.IsOk()) return RunEnds(fitted);
  const std::string model_path = w.prefix + w.name + work::kModelSuffix;
  if (!model.TrySaveParams(model_path.c_str())) {
    return SpeakerFails(report, TrainOutcome::kNotWritten, "cannot write " + model_path);
  }
  const Status read = ReadBackAndScore(model_path, data, &report->avg_log_lik);
  if (!read.IsOk()) {
    return SpeakerFails(
        report, TrainOutcome::kUnusable,
        "Speaker " + w.name + ": its model does not read back as a usable model (" + read.message + "), no model");
  }
  return Status::Ok();
}

// The held-out target scores of a MAP-enrolled speaker (verify/held_out.h)
// from the kept frames of its utterances and copies in the stage.
Status ScoreHeldOut(const SpeakerWork& w, const std::vector<std::string>& used, const std::vector<WrittenCopy>& copies,
                    const std::vector<size_t>& copy_of, std::vector<HeldOutScore>* rows) {
  // The utterances in name order, so that the folds do not depend on the
  // order in which the folder lists its files.
  std::vector<size_t> order(used.size()), rank(used.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return used[a] < used[b]; });
  std::vector<std::string> names(used.size());
  for (size_t k = 0; k < order.size(); k++) {
    rank[order[k]] = k;
    names[k] = used[order[k]];
  }
  std::vector<size_t> copy_rank(copy_of.size());
  std::vector<std::string> copy_names(copies.size());
  for (size_t j = 0; j < copy_of.size(); j++) copy_rank[j] = rank[copy_of[j]];
  for (size_t j = 0; j < copies.size(); j++) copy_names[j] = copies[j].name;
  std::vector<std::vector<float>> frames(names.size()), copy_frames(copies.size());
  for (size_t i = 0; i < names.size(); i++) {
    if (!AppendUtteranceFrames(w.prefix, names[i], kNumCep, &frames[i])) {
      return Status::Fail(FailureCode::kCannotRead, "Open file " + w.prefix + work::FeatureName(names[i]) + " failed!");
    }
  }
  for (size_t j = 0; j < copies.size(); j++) {
    if (!AppendUtteranceFrames(w.prefix, copies[j].name, kNumCep, &copy_frames[j])) {
      return Status::Fail(FailureCode::kCannotRead,
                          "Open file " + w.prefix + work::FeatureName(copies[j].name) + " failed!");
    }
  }
  const Status scored = HeldOutScores(*w.map->ubm, w.map->relevance, w.map->cohort, names, frames, copy_frames,
                                      copy_rank, copy_names, rows);
  return scored.IsOk() ? scored : ModelFailureLine(scored);
}

// Removes the copies this run wrote into the stage, with their marks and
// features.
void RemoveCopies(const SpeakerWork& w, const std::vector<WrittenCopy>& copies) {
  for (const WrittenCopy& c : copies) {
    for (const std::string& file : {c.name, work::MarkName(c.name), work::FeatureName(c.name)}) {
      std::remove((w.prefix + file).c_str());
    }
  }
}

// The whole folder renamed into work::kTrainDir, never over a folder that
// is there (another run may have put the speaker in place meanwhile).
Status Publish(const SpeakerWork& w, TrainReport* report) {
  const std::string target = work::SpeakerDir(work::kTrainDir, w.name);
  if (renameat2(AT_FDCWD, w.stage.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  if (errno == EEXIST) {
    return SpeakerFails(report, TrainOutcome::kExists,
                        "Creating directory " + w.name + " failed! Speaker with same name already exists!");
  }
  return SpeakerFails(report, TrainOutcome::kNotWritten,
                      "cannot move " + w.stage + " to " + target + ": " + std::strerror(errno));
}

// The steps in the stage, which goes again when one fails.
Status StepsInStage(const SpeakerWork& w, const TrainAugment* augment, TrainReport* report) {
  std::vector<std::string> listed, used;
  const bool held_out = w.map != nullptr && !w.map->cohort.empty();
  OriginalsHeard heard;
  heard.pitch = held_out;
  heard.copies = augment != nullptr && augment->settings.copies > 0;
  Status o;
  o = PrepareOriginals(w, &listed, &used, &heard, report);
  if (!o.IsOk()) return o;
  std::vector<WrittenCopy> copies;
  std::vector<size_t> copy_of;
  if (heard.copies) {
    o = PrepareCopies(w, *augment, listed, used, &heard.speech, &copies, &copy_of, report);
    if (!o.IsOk()) return o;
  }
  std::vector<CentredSpeech>().swap(heard.speech);
  report->copies = static_cast<int>(copies.size());
  o = FitAndSave(w, report);
  if (!o.IsOk()) return o;
  std::vector<HeldOutScore> rows;
  if (held_out) {
    o = ScoreHeldOut(w, used, copies, copy_of, &rows);
    if (!o.IsOk()) return o;
  }
  if (augment == nullptr || !augment->keep_copies) RemoveCopies(w, copies);
  o = Publish(w, report);
  if (!o.IsOk()) return o;
  if (!held_out) {
    // Tables an earlier run left for this speaker describe a model that is
    // gone; scoring the new model against them would calibrate it wrongly.
    for (const std::string& path : {work::HeldOutPath(w.name), work::PitchPath(w.name)}) {
      if (unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return Status::Fail(FailureCode::kCannotWrite,
                            Printable("Removing " + path + " failed! " + std::strerror(errno)));
    }
    return o;
  }
  // Beside the background model, once the speaker's folder is in place (never
  // over the tables of a speaker this run did not make).
  for (const auto& [path, table] :
       {std::make_pair(work::HeldOutPath(w.name), HeldOutTable(rows)),
        std::make_pair(work::PitchPath(w.name), PitchTable(SummarisePitch(heard.log2_hz)))}) {
    const Status written = WriteFileAtomically(path, {table});
    if (!written.IsOk()) return Status::Fail(written.code, Printable(written.message));
  }
  return o;
}

Status RunSteps(const SpeakerWork& w, const TrainAugment* augment, TrainReport* report) {
  const Status opened = OpenStage(w, report);
  if (!opened.IsOk()) return opened;
  const Status o = StepsInStage(w, augment, report);
  if (!o.IsOk()) RemoveOwnFolder(w.stage);
  return o;
}

}  // namespace

std::string StageFolder(const std::string& name) { return work::SpeakerDir(work::kTrainStageDir, name); }

Status TrainSpeaker(const std::string& speaker_dir, const std::string& name, float silence_ratio, int states,
                    const Extractor& extractor, const TrainAugment* augment, TrainReport* report) {
  *report = TrainReport();
  const auto start = std::chrono::steady_clock::now();
  SpeakerWork w;
  w.speaker_dir = speaker_dir;
  w.name = name;
  w.stage = StageFolder(name);
  w.prefix = work::SpeakerPrefix(work::kTrainStageDir, name);
  w.features = w.prefix + name + work::kTrainFramesSuffix;
  w.silence_ratio = silence_ratio;
  w.states = states;
  w.map = augment != nullptr ? augment->map : nullptr;
  w.extractor = extractor;

  const Status o = RunSteps(w, augment, report);
  if (!o.IsOk()) {
    if (o.code != FailureCode::kItemOnly) return o;
    PrintLine(o.message);
    return Status::Ok();
  }
  report->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report->outcome = TrainOutcome::kTrained;
  char line[512];
  if (w.map != nullptr) {
    std::snprintf(line, sizeof line,
                  "Speaker %s: %ld frames, MAP from the background model (relevance %g), average "
                  "log-likelihood %.4f per frame, %.2f s",
                  name.c_str(), report->frames, w.map->relevance, report->avg_log_lik, report->seconds);
  } else {
    std::snprintf(line, sizeof line,
                  "Speaker %s: %ld frames, %d iterations%s, average log-likelihood %.4f per frame, %.2f s",
                  name.c_str(), report->frames, report->iterations,
                  report->iterations > kTrainerEmOptions.max_iterations ? " (limit reached)" : "", report->avg_log_lik,
                  report->seconds);
  }
  PrintLine(line);
  return Status::Ok();
}

}  // namespace speakerkit
