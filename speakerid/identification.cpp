#include "speakerid/identification.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "audio/corpus.h"
#include "base/console.h"
#include "base/parallel.h"
#include "base/whole_file.h"
#include "results/accuracy.h"
#include "speakerid/MFCCTest.h"
#include "base/held_console.h"
#include "audio/proc_files.h"
#include "base/status.h"
#include "speakerid/scores_table.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

namespace {

using work::kModelListDir;
using work::kResultsFile;
using work::kScoresFile;
using work::kTestDir;

// Prints the failure line and gives its status.
int Failed(const Status& o) {
  PrintLine(o.message);
  return o.exit_status;
}

// Test speakers prepared at most this far ahead of the one being scored
// (with fewer threads, one per thread).
constexpr int kSpeakersAhead = 32;

// A test speaker prepared ahead of its turn.
struct Prepared {
  std::thread worker;   // not joinable: not started (or no thread could be had)
  HeldConsole console;  // what the preparation printed, shown at its turn
  Status outcome;
  bool created = false;  // it made the speaker's folder below Proc_Test
  FeaturesAhead frames;  // its test frames, read once prepared
};

// Scores the test speakers in listing order into *score_rows, each
// prepared (folder, marks, features, kept frames) on a thread of its own up
// to ahead speakers before its turn, those ahead holding at most
// kPreprocessBytes of WAVE files together. The console, Results.txt and the
// rows are those of one speaker after another. The first failing speaker's
// outcome ends the run, after the speakers prepared ahead of it are waited
// for and the folders they made removed.
Status TestAhead(const std::string& test_folder, const std::vector<std::string>& speakers, int model_count,
                 const std::vector<std::string>& model_names, float silence_ratio, int threads, int ahead,
                 const Extractor& extractor, std::vector<ScoreRow>* score_rows) {
  const size_t n = speakers.size();
  std::vector<Prepared> prepared(n);
  std::vector<int64_t> bytes(n, -1);  // each speaker's WAVE bytes, once asked
  size_t started = 0;
  // Starts the speakers up to limit (not counting the current one, current)
  // while the audio of those started ahead of it fits the budget.
  const auto start_up_to = [&](size_t current, size_t limit) {
    int64_t in_flight = 0;
    for (size_t j = current + 1; j < started; ++j) in_flight += bytes[j];
    for (; started < n && started < limit; ++started) {
      if (started > current) {
        bytes[started] = UtteranceBytes(CorpusPath(test_folder, speakers[started]));
        if (in_flight > 0 && in_flight + bytes[started] > kPreprocessBytes) break;
        in_flight += bytes[started];
      }
      Prepared& p = prepared[started];
      const std::string& name = speakers[started];
      // The speaker waited for gets all threads for its extractors and for
      // writing and reading back its text, as nothing else can go on before
      // it is ready. One prepared ahead gets one: the other speakers and the
      // scoring keep the cores busy, every further extractor thread costs
      // processor time (a front end of its own, its start and end) for no
      // gain, and pieces handed to the shared helper threads would wait for
      // helpers the other speakers' work keeps off the processors. Its marks
      // (about a millisecond) are made on its own thread either way.
      const int extractor_threads = started == current ? threads : 1;
      try {
        p.worker = std::thread([&p, &name, &test_folder, &extractor, silence_ratio, extractor_threads]() {
          p.outcome = PrepareSpeaker(CorpusPath(test_folder, name), kTestDir, name, silence_ratio, &p.console,
                                     &p.created, extractor_threads, extractor);
          if (p.outcome.IsOk()) p.frames = ReadFeaturesAhead(kTestDir, name, extractor_threads);
        });
      } catch (const std::system_error&) {
        // No thread to be had: this speaker is prepared at its turn.
      }
    }
  };
  const auto abandon_after = [&](size_t i) {
    for (size_t j = i + 1; j < started; ++j) {
      if (!prepared[j].worker.joinable()) continue;
      prepared[j].worker.join();
      if (prepared[j].created) RemoveOwnFolder(work::SpeakerDir(kTestDir, speakers[j]));
    }
  };
  // The first speaker starts alone while the model files are read: its
  // extractor gets going before the other speakers' extractors take the
  // processors, so that the scoring can start early. The models read here
  // and the frames read ahead are taken at each turn only while their files
  // are unchanged (ScoreSpeaker, LoadScorers).
  start_up_to(0, 1);
  EarlyModels early = ReadModelsEarly(model_count, model_names.data(), threads);
  for (size_t i = 0; i < n; ++i) {
    start_up_to(i, i + 1 + static_cast<size_t>(ahead));
    Prepared& p = prepared[i];
    if (p.worker.joinable()) {
      p.worker.join();
      p.console.Show();
    } else {
      p.outcome = PrepareSpeaker(CorpusPath(test_folder, speakers[i]), kTestDir, speakers[i], silence_ratio, nullptr,
                                 nullptr, 0, extractor);
    }
    Status o = p.outcome;
    if (o.IsOk())
      o = ScoreSpeaker(kTestDir, model_count, model_names.data(), speakers[i], score_rows, &early, &p.frames);
    p.frames = FeaturesAhead();
    if (!o.IsOk()) {
      abandon_after(i);
      return o;
    }
  }
  return Status::Ok();
}

const char* const kUsage[] = {
    "Usage: RERIvoz TEST_FOLDER SILENCE_RATIO",
    "Closed-set speaker identification: every test speaker's utterances against every trained model.",
    "Run it in the working folder GMM_Train, which holds the trainer's Proc_Train and the extractor ./wave2feat.",
    "  TEST_FOLDER    one sub-folder per test speaker, each holding its WAVE utterances",
    "  SILENCE_RATIO  frames whose mean absolute sample is below this fraction of full scale are dropped",
    "Writes Proc_Test/ (remove it to test again), appends one line per speaker to Results.txt, writes",
    "Scores.tsv, and prints the accuracy.",
    "Example: cd GMM_Train && RERIvoz ../corpus/test 0.01",
    nullptr};

bool IsHelpWord(const char* word) { return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0; }

void PrintUsage() {
  for (const char* const* line = kUsage; *line != nullptr; ++line) PrintLine(*line);
}

// A command line with a wrong word: its line, then the usage; status 2.
int Refused(const std::string& line) {
  PrintLine(line);
  PrintUsage();
  return 2;
}

// True when the whole of text is one finite number (the C library's reading
// of a decimal number, blanks before it allowed). The designed reading of
// the silence ratio takes a leading number and gives 0 for any other text,
// which turns a typo ("0.O1") into a ratio of 0.
bool WholeNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(v);
}

// Stops a run whose models would be listed in one folder and read from
// another: the models are listed in kModelListDir, which leads back to the
// working folder's own kTrainDir only when the working folder is GMM_Train
// itself, and read from kTrainDir. "" when they are one folder holding at
// least one model, else the line to stop with.
std::string ModelFolderProblem(int listed_models) {
  const std::string where = std::string(
                                "run RERIvoz in the working folder GMM_Train, the folder that holds the "
                                "trained models' ") +
                            work::kTrainDir;
  if (listed_models <= 0) return std::string("No speaker models listed in ") + kModelListDir + ": " + where;
  struct stat listed, read;
  if (stat(kModelListDir, &listed) == 0 && stat(work::kTrainDir, &read) == 0 && listed.st_dev == read.st_dev &&
      listed.st_ino == read.st_ino) {
    return "";
  }
  return std::string("The models are listed in ") + kModelListDir + " but read from " + work::kTrainDir +
         ", which is not the same folder: " + where;
}

}  // namespace

int RunIdentification(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (IsHelpWord(argv[i])) {
      PrintLine("Not Enough! Testing requires 2 Parameters as Input");
      PrintUsage();
      return 0;
    }
  }
  if (argc <= 2) {
    PrintLine("Not Enough! Testing requires 2 Parameters as Input");
    return 0;
  }
  if (argc > 3) return Refused(std::string("Unexpected argument ") + Printable(argv[3]) + ": RERIvoz takes two");
  if (!WholeNumber(argv[2])) return Refused(std::string("Silence ratio ") + Printable(argv[2]) + " is not a number");
  const std::string test_folder = argv[1];
  const float silence_ratio = static_cast<float>(std::atof(argv[2]));

  // A test folder that cannot be listed (missing, not a folder, no
  // permission) is named before anything is made or changed.
  int list_error = 0;
  const std::vector<std::string> speakers = ListSpeakers(test_folder, SpeakerCount::kFoldersOnly, &list_error);
  const int N = static_cast<int>(speakers.size());
  if (list_error != 0) {
    return Failed(Status::Fail(FailureCode::kCannotRead,
                               "Cannot read test folder " + test_folder + ": " + std::strerror(list_error)));
  }

  const std::vector<std::string> model_names = ListSpeakers(kModelListDir, SpeakerCount::kFoldersOnly);
  const int M = static_cast<int>(model_names.size());
  if (const std::string problem = ModelFolderProblem(M); !problem.empty()) {
    PrintLine(problem);
    return 2;
  }

  if (mkdir(kTestDir, 0777) != 0 && errno == EACCES) {
    return Failed(Status::Fail(
        FailureCode::kCannotWrite,
        std::string("Creating directory ") + kTestDir + " failed! No write permission in the current directory!"));
  }

  // Only this run's lines decide the accuracy: they start where the file
  // ended before the first speaker was tested.
  struct stat st;
  const off_t offset = (stat(kResultsFile, &st) == 0) ? st.st_size : 0;

  // The scores table holds this run only: an earlier one goes now, so a run
  // that ends early leaves none behind, and the new one appears whole at the
  // end.
  unlink(kScoresFile);  // a file only: unlink never removes a folder
  std::vector<ScoreRow> score_rows;
  // The extractor is "./wave2feat" alone; when it cannot be started, its
  // line says how to link the one beside this program here.
  const Extractor extractor = ChooseExtractor(ExtractorSearch::kWorkingFolder, ProgramFolder());
  const int threads = DefaultThreadCount();
  if (threads <= 1 || N <= 1) {
    for (int i = 0; i < N; ++i) {
      const Status tested =
          TestSpeaker(CorpusPath(test_folder, speakers[static_cast<size_t>(i)]), kTestDir, M, model_names.data(),
                      speakers[static_cast<size_t>(i)], silence_ratio, &score_rows, extractor);
      if (!tested.IsOk()) return Failed(tested);
    }
  } else {
    const Status tested = TestAhead(test_folder, speakers, M, model_names, silence_ratio, threads,
                                    std::min(threads, kSpeakersAhead), extractor, &score_rows);
    if (!tested.IsOk()) return Failed(tested);
  }
  if (!WriteFileAtomically(kScoresFile, {FormatScoresTable(score_rows)}).IsOk()) {
    return Failed(Status::Fail(FailureCode::kCannotWrite, std::string("Open file") + kScoresFile + " failed!"));
  }

  // The accuracy is counted from Results.txt read back, by design: the
  // lines the tests above appended to it are the record of this run.
  FILE* f = std::fopen(kResultsFile, "r");
  if (f == nullptr)
    return Failed(Status::Fail(FailureCode::kCannotWrite, std::string("Open file") + kResultsFile + " failed!"));
  std::string text;
  if (fseeko(f, offset, SEEK_SET) == 0) ReadRest(f, &text);
  std::fclose(f);

  PrintLine(AccuracyLine(text, N));
  return 0;
}

}  // namespace speakerkit
