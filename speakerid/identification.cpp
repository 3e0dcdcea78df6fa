#include "speakerid/identification.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "audio/atomic_file.h"
#include "audio/corpus.h"
#include "speakerid/MFCCTest.h"
#include "speakerid/outcome.h"
#include "speakerid/scores_table.h"

namespace {

constexpr const char* kProcDir = "Proc_Test";
constexpr const char* kModelListDir = "..//GMM_Train//Proc_Train";
constexpr const char* kModelDir = "Proc_Train";
constexpr const char* kResultsFile = "Results.txt";

// Prints the failure line and gives its status.
int Failed(const Outcome& o) {
  PrintLine(o.message);
  return o.status;
}

}  // namespace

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

std::string AccuracyLine(const std::string& text, int numSpeakers) {
  const int hits = CountHits(text, numSpeakers);
  const double accuracy = numSpeakers > 0 ? static_cast<double>(hits) / static_cast<double>(numSpeakers) * 100.0
                                          : std::numeric_limits<double>::quiet_NaN();
  std::ostringstream line;
  line << "Accuracy for GMM with " << numSpeakers << " speakers is " << accuracy << "%";
  return line.str();
}

int RunIdentification(int argc, char** argv) {
  if (argc <= 2) {
    PrintLine("Not Enough! Testing requires 2 Parameters as Input");
    return 0;
  }
  const std::string testFolder = argv[1];
  const float silenceRatio = static_cast<float>(std::atof(argv[2]));

  if (mkdir(kProcDir, 0777) != 0 && errno == EACCES) {
    return Failed(Outcome::Failure(
        std::string("Creating directory ") + kProcDir + " failed! No write permission in the current directory!", 255));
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

  // The scores table holds this run only: an earlier one goes now, so a run
  // that ends early leaves none behind, and the new one appears whole at the
  // end.
  unlink(kScoresFile);  // a file only: unlink never removes a folder
  std::vector<ScoreRow> scoreRows;
  for (int i = 0; i < N; ++i) {
    const Outcome tested = TestSpeaker(testFolder + "//" + speakers[static_cast<size_t>(i)], kProcDir, M,
                                       modelNames.data(), speakers[static_cast<size_t>(i)], silenceRatio, &scoreRows);
    if (!tested.ok) return Failed(tested);
  }
  if (!WriteFileAtomically(kScoresFile, {FormatScoresTable(scoreRows)}).empty()) {
    return Failed(Outcome::Failure(std::string("Open file") + kScoresFile + " failed!", 255));
  }

  // The accuracy is counted from Results.txt read back, by design: the
  // lines the tests above appended to it are the record of this run.
  FILE* f = std::fopen(kResultsFile, "r");
  if (f == nullptr) return Failed(Outcome::Failure(std::string("Open file") + kResultsFile + " failed!", 255));
  std::string text;
  if (fseeko(f, offset, SEEK_SET) == 0) {
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, got);
  }
  std::fclose(f);

  std::cout << AccuracyLine(text, N) << std::endl;
  return 0;
}
