#include "speakerid/Train.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "audio/corpus.h"
#include "audio/wav_in.h"
#include "gmm/gmr.h"
#include "base/parallel.h"
#include "linalg/Matrix.h"
#include "speakerid/MFCCTest.h"
#include "speakerid/proc_files.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void PrintUsage() {
  Say("Usage: RERIvoz-train [-j N] train-folder silence-ratio [states] [options]");
  Say("  train-folder   one sub-folder per speaker, each holding that speaker's .wav files");
  Say("  silence-ratio  frames whose mean absolute sample is below this fraction of full scale");
  Say("                 are dropped, as in RERIvoz (0 <= ratio < 1)");
  Say("  -j N           speakers trained side by side, 1 to " + std::to_string(kMaxJobs) +
      " (default: OMP_NUM_THREADS, else every processor); the output is that of -j 1");
  Say("  states         mixture states per speaker model, 1 to " + std::to_string(kMaxStates) +
      " (default " + std::to_string(kDefaultStates) + ")");
  Say("Multi-condition training: besides every utterance, augmented copies of it (noise,");
  Say("band-limited channel, reverberation, competing speech of the other speakers):");
  for (const std::string& line : AugmentUsage()) Say(line);
  Say("  --keep-copies   keep the copies (and their marks and features) beside the model");
  Say("  --talkers DIR   competing speech from the speaker folders of DIR (default: train-folder),");
  Say("                  so that training part of a corpus makes the copies of a run over all of it");
  Say("Run it in the working folder that holds ./wave2feat; models go to " + std::string(kTrainDir) +
      "//speaker//speaker_GMM.txt");
  Say("Example: cd GMM_Train && RERIvoz-train ../corpus/train 0.01 16 --copies 3 --seed 1");
}

// Whole-string decimal number; false for empty text, trailing characters,
// or a value that is not finite.
bool ParseDouble(const char* text, double* value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool ParseInt(const char* text, long* value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  *value = v;
  return true;
}

// Mean over the rows of ln p(row) under the model saved at modelPath, as the
// test side scores: the file is read back, so the rounding of the saved
// values is included.
double AverageLogLikelihood(const std::string& modelPath, const Matrix& data) {
  GaussianMixture saved;
  if (saved.loadParams(modelPath.c_str()) != 1 || data.RowSize() == 0) return NAN;
  DiagScorer scorer(saved);
  std::vector<double> probs(data.RowSize());
  scorer.ProbBatch(data.Array(), data.RowSize(), static_cast<int>(data.ColumnSize()), probs.data());
  double sum = 0.0;
  for (double p : probs) sum += std::log(p);
  return sum / static_cast<double>(data.RowSize());
}


// What a worker process tells the runner besides its console output.
struct WorkerResult {
  int outcome = -1;  // TrainOutcome, or -1 when the worker ended on a fatal path
};

struct Worker {
  pid_t pid = -1;
  int out = -1;     // read end of the worker's standard output
  int result = -1;  // read end of its result pipe
  size_t index = 0;
};

// Trains speaker index in a child process whose standard output goes to a
// pipe; the child writes its outcome to a second pipe before it ends, so a
// child that ends without one took a fatal path (its exit status is the
// run's). Returns the worker, pid -1 when it could not be started.
Worker StartWorker(size_t index, const std::string& speakerDir, const std::string& name, float ratio, int states,
                   const TrainAugment* augment, const std::vector<Worker>& running) {
  Worker w;
  w.index = index;
  int out[2], result[2];
  if (pipe(out) != 0) return w;
  if (pipe(result) != 0) {
    close(out[0]);
    close(out[1]);
    return w;
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const Worker& other : running) {
      close(other.out);
      close(other.result);
    }
    close(out[0]);
    close(result[0]);
    dup2(out[1], STDOUT_FILENO);
    close(out[1]);
    setenv("OMP_NUM_THREADS", "1", 1);  // the speakers share the processors
    const TrainReport r = TrainSpeaker(speakerDir, name, ratio, states, augment);
    std::fflush(stdout);
    const int outcome = static_cast<int>(r.outcome);
    const bool sent = write(result[1], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
    _exit(sent ? 0 : 254);
  }
  close(out[1]);
  close(result[1]);
  if (pid < 0) {
    close(out[0]);
    close(result[0]);
    return w;
  }
  w.pid = pid;
  w.out = out[0];
  w.result = result[0];
  return w;
}

// Waits for a worker whose output has ended; returns its result and sets
// *status to the exit status it would have given the run.
WorkerResult FinishWorker(const Worker& w, int* status) {
  WorkerResult r;
  int outcome = -1;
  if (read(w.result, &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome)) r.outcome = outcome;
  close(w.result);
  close(w.out);
  int wstatus = 0;
  while (waitpid(w.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
  if (*status != 0) r.outcome = -1;
  return r;
}

// The speakers trained on up to jobs worker processes. Each worker's output
// is held back and printed whole, in speaker order, so the console shows
// what a run with -j 1 shows. When a speaker ends on a fatal path, the
// speakers before it are printed, then its output, and the run ends with its
// status: no later speaker is started and the output of those already
// running is dropped (their models may be on disk). Fills outcomes (-1: not
// trained in this run) and returns -1, or the status to end with.
int TrainInWorkers(const std::string& trainFolder, const std::vector<std::string>& names, float ratio, int states,
                   const TrainAugment* augment, int jobs, std::vector<int>* outcomes) {
  const size_t count = names.size();
  outcomes->assign(count, -1);
  std::vector<std::string> output(count);
  std::vector<char> done(count, 0);
  std::vector<int> status(count, 0);
  std::vector<Worker> running;
  size_t nextStart = 0, nextPrint = 0;
  int endStatus = -1;
  char buf[65536];
  // Prints the finished speakers that are next in order.
  auto printReady = [&]() {
    while (endStatus < 0 && nextPrint < count && done[nextPrint]) {
      std::fwrite(output[nextPrint].data(), 1, output[nextPrint].size(), stdout);
      std::fflush(stdout);
      output[nextPrint].clear();
      if ((*outcomes)[nextPrint] < 0) endStatus = status[nextPrint];
      ++nextPrint;
    }
  };
  while (nextPrint < count || !running.empty()) {
    while (endStatus < 0 && nextStart < count && running.size() < static_cast<size_t>(jobs)) {
      const Worker w = StartWorker(nextStart, trainFolder + "//" + names[nextStart], names[nextStart], ratio,
                                   states, augment, running);
      if (w.pid < 0) {
        if (!running.empty()) break;  // try again when one has finished
        // No worker can be started at all: train this speaker here, after
        // the output of the speakers before it.
        printReady();
        if (endStatus >= 0) break;
        const TrainReport r =
            TrainSpeaker(trainFolder + "//" + names[nextStart], names[nextStart], ratio, states, augment);
        (*outcomes)[nextStart] = static_cast<int>(r.outcome);
        done[nextStart] = 1;
        ++nextStart;
        continue;
      }
      running.push_back(w);
      ++nextStart;
    }
    printReady();
    if (running.empty()) {
      if (endStatus >= 0 || nextStart >= count) break;
      continue;
    }
    std::vector<pollfd> fds(running.size());
    for (size_t i = 0; i < running.size(); ++i) fds[i] = pollfd{running[i].out, POLLIN, 0};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fds.assign(running.size(), pollfd{-1, 0, POLLHUP});  // read them one after the other
    }
    for (size_t i = running.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      const Worker w = running[i];
      const ssize_t got = read(w.out, buf, sizeof buf);
      if (got > 0) {
        output[w.index].append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      const WorkerResult r = FinishWorker(w, &status[w.index]);
      (*outcomes)[w.index] = r.outcome;
      done[w.index] = 1;
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return endStatus;
}

// Removes the copies this run wrote into prefix, with their marks and
// features.
void RemoveCopies(const std::string& prefix, const std::vector<WrittenCopy>& copies) {
  for (const WrittenCopy& c : copies) {
    for (const char* tail : {"wav", "mrk", "mfc"}) {
      std::remove((prefix + c.name.substr(0, c.name.size() - 3) + tail).c_str());
    }
  }
}

}  // namespace

TrainReport TrainSpeaker(const std::string& speakerDir, const std::string& name, float silenceRatio,
                         int states, const TrainAugment* augment) {
  TrainReport report;
  const auto start = std::chrono::steady_clock::now();
  const std::string folder = std::string(kTrainDir) + "//" + name;
  const std::string prefix = folder + "//";

  if (mkdir(folder.c_str(), 0777) != 0) {
    if (errno == EEXIST) {
      report.outcome = TrainOutcome::kExists;
      Say("Creating directory " + name + " failed! Speaker with same name already exists!");
    } else {
      report.outcome = TrainOutcome::kNoFolder;
      Say("Creating directory " + folder + " failed! " + std::strerror(errno));
    }
    return report;
  }

  // Utterances in listing order; files the reader would refuse, and files
  // with more than one channel, are left out here with a notice instead of
  // ending the whole run inside the shared preprocessing.
  std::vector<std::string> utterances;
  if (DIR* dir = opendir(speakerDir.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (!IsDotEntry(e->d_name) && IsUtteranceName(e->d_name)) utterances.push_back(e->d_name);
    }
    closedir(dir);
  }
  std::vector<std::string> used;
  for (const std::string& file : utterances) {
    const std::string path = speakerDir + "//" + file;
    WavData wav;
    if (const char* problem = wav_load(path.c_str(), &wav)) {
      Say("Skipping " + path + ": " + problem);
      ++report.skippedFiles;
      continue;
    }
    if (wav.num_channels != 1) {
      Say("Skipping " + path + ": " + std::to_string(wav.num_channels) +
          " channels, only mono files are used");
      ++report.skippedFiles;
      continue;
    }
    MyPreProcess(path, prefix, file, silenceRatio, kNumCep, kFrameRate, kWindowSec);
    used.push_back(file);
  }

  // Augmented copies beside the originals' marks and features, through the
  // same marking and extraction. Copies cannot make up for missing speech
  // (noise added to silence passes the silence mark): a speaker whose
  // originals keep fewer frames than states gets no model and no copies.
  const std::string featurePath = prefix + name + "_train.txt";
  std::vector<WrittenCopy> copies;
  if (augment != nullptr && augment->settings.copies > 0) {
    const long original = GatherKeptFrames(prefix, featurePath);
    if (original < states) {
      report.outcome = TrainOutcome::kTooFewFrames;
      report.frames = original;
      Say("Speaker " + name + ": only " + std::to_string(original) + " usable frames for " +
          std::to_string(states) + " states, no model");
      RemoveOwnFolder(folder);
      return report;
    }
    const std::set<std::string> taken(utterances.begin(), utterances.end());
    for (const std::string& file : used) {
      const size_t before = copies.size();
      const std::string problem = WriteCopies(augment->settings, augment->pool, name,
                                              speakerDir + "//" + file, file, prefix, taken, &copies);
      for (size_t k = before; k < copies.size(); ++k) {
        MyPreProcess(prefix + copies[k].name, prefix, copies[k].name, silenceRatio, kNumCep, kFrameRate,
                     kWindowSec);
      }
      if (!problem.empty()) {
        report.outcome = TrainOutcome::kNoCopies;
        Say("Speaker " + name + ": " + problem + ", no model");
        RemoveOwnFolder(folder);
        return report;
      }
    }
  }
  report.copies = static_cast<int>(copies.size());

  GatherKeptFrames(prefix, featurePath);
  GaussianMixture model(kTrainerEmOptions);
  Matrix data = model.loadDataFile(featurePath.c_str());
  report.frames = static_cast<long>(data.RowSize());

  if (report.frames < states) {
    report.outcome = TrainOutcome::kTooFewFrames;
    Say("Speaker " + name + ": only " + std::to_string(report.frames) + " usable frames for " +
        std::to_string(states) + " states, no model");
    RemoveOwnFolder(folder);
    return report;
  }

  model.MyInitEM(states, data);
  report.iterations = model.MyDoEM(data);
  const std::string modelPath = prefix + name + "_GMM.txt";
  if (!model.TrySaveParams(modelPath.c_str())) {
    report.outcome = TrainOutcome::kNotWritten;
    Say("cannot write " + modelPath);
    RemoveOwnFolder(folder);
    return report;
  }
  report.avgLogLik = AverageLogLikelihood(modelPath, data);
  if (augment == nullptr || !augment->keepCopies) RemoveCopies(prefix, copies);
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.outcome = TrainOutcome::kTrained;

  char line[512];
  std::snprintf(line, sizeof line,
                "Speaker %s: %ld frames, %d iterations%s, average log-likelihood %.4f per frame, "
                "%.2f s",
                name.c_str(), report.frames, report.iterations,
                report.iterations > model.em.maxIterations ? " (limit reached)" : "", report.avgLogLik,
                report.seconds);
  Say(line);
  return report;
}

int RunTraining(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage();
    return 0;
  }
  // -j N (or -jN) and the options (words starting with "--") anywhere; the
  // rest are the positional arguments.
  long jobs = DefaultThreadCount();
  TrainAugment augment;
  std::string talkersFolder;  // empty: the train folder's speakers
  std::vector<char*> positional;
  for (int i = 1; i < argc;) {
    const std::string word = argv[i];
    if (word.compare(0, 2, "-j") == 0) {
      const char* value = word.size() > 2 ? argv[i] + 2 : (i + 1 < argc ? argv[i + 1] : "");
      i += word.size() > 2 ? 1 : 2;
      if (!ParseInt(value, &jobs) || jobs < 1 || jobs > kMaxJobs) {
        Say(std::string("Bad number of jobs '") + value + "': a whole number from 1 to " +
            std::to_string(kMaxJobs));
        PrintUsage();
        return 2;
      }
      continue;
    }
    if (word.compare(0, 2, "--") != 0) {
      positional.push_back(argv[i++]);
      continue;
    }
    if (word == "--keep-copies") {
      augment.keepCopies = true;
      ++i;
      continue;
    }
    if (word == "--talkers") {
      if (i + 1 >= argc) {
        Say("Option --talkers needs a value");
        PrintUsage();
        return 2;
      }
      talkersFolder = argv[i + 1];
      i += 2;
      continue;
    }
    std::string problem;
    const int used = ParseAugmentOption(argc, argv, i, &augment.settings, &problem);
    if (used <= 0) {
      Say(used < 0 ? problem : "Unknown option " + word);
      PrintUsage();
      return 2;
    }
    i += used;
  }
  if (positional.size() < 2 || positional.size() > 3) {
    PrintUsage();
    return 2;
  }
  const std::string trainFolder = positional[0];
  double ratio = 0.0;
  if (!ParseDouble(positional[1], &ratio) || ratio < 0.0 || ratio >= 1.0) {
    Say(std::string("Bad silence ratio '") + positional[1] + "': a number from 0 up to (not including) 1");
    PrintUsage();
    return 2;
  }
  long states = kDefaultStates;
  if (positional.size() == 3 && (!ParseInt(positional[2], &states) || states < 1 || states > kMaxStates)) {
    Say(std::string("Bad number of states '") + positional[2] + "': a whole number from 1 to " +
        std::to_string(kMaxStates));
    PrintUsage();
    return 2;
  }

  if (DIR* dir = opendir(trainFolder.c_str())) {
    closedir(dir);
  } else {
    Say("Cannot read train folder " + trainFolder + ": " + std::strerror(errno));
    return 255;
  }
  if (access(kExtractor, X_OK) != 0) {
    Say(std::string("Feature extractor ") + kExtractor +
        " not found in the working folder (copy or link wave2feat here)");
    return 255;
  }
  if (mkdir(kTrainDir, 0777) != 0 && errno != EEXIST) {
    Say(std::string("Creating directory ") + kTrainDir + " failed! " + std::strerror(errno));
    return 255;
  }

  const int count = GetNumofSpeakers(trainFolder, SpeakerCount::kFoldersOnly);
  std::vector<std::string> names(count > 0 ? count : 0);
  if (count > 0) GetNames(trainFolder, names.data(), count);
  if (count <= 0) {
    Say("No speaker folders in " + trainFolder + ": nothing to train");
    return 255;
  }

  if (augment.settings.copies > 0) {
    if (talkersFolder.empty()) {
      augment.pool = ListTalkers(trainFolder, names);
    } else {
      // The competing speech of a whole corpus while this run trains part
      // of it (one shard): the copies are those of a run over the corpus.
      if (DIR* dir = opendir(talkersFolder.c_str())) {
        closedir(dir);
      } else {
        Say("Cannot read talkers folder " + talkersFolder + ": " + std::strerror(errno));
        return 255;
      }
      const int talkers = GetNumofSpeakers(talkersFolder, SpeakerCount::kFoldersOnly);
      std::vector<std::string> talkerNames(talkers > 0 ? talkers : 0);
      if (talkers > 0) GetNames(talkersFolder, talkerNames.data(), talkers);
      augment.pool = ListTalkers(talkersFolder, talkerNames);
    }
    Say("Augmenting: " + DescribeSettings(augment.settings));
  }

  std::vector<int> outcomes(names.size(), -1);
  if (jobs > 1 && names.size() > 1) {
    const int end = TrainInWorkers(trainFolder, names, static_cast<float>(ratio), static_cast<int>(states),
                                   &augment, static_cast<int>(jobs), &outcomes);
    if (end >= 0) return end;
  } else {
    for (size_t i = 0; i < names.size(); ++i) {
      outcomes[i] = static_cast<int>(TrainSpeaker(trainFolder + "//" + names[i], names[i],
                                                  static_cast<float>(ratio), static_cast<int>(states), &augment)
                                         .outcome);
    }
  }
  int trained = 0;
  std::string failed;
  for (size_t i = 0; i < names.size(); ++i) {
    if (outcomes[i] == static_cast<int>(TrainOutcome::kTrained)) {
      ++trained;
    } else {
      failed += (failed.empty() ? "" : " ") + names[i];
    }
  }
  const int failures = count - trained;
  std::string summary = "Trained " + std::to_string(trained) + " speakers with " +
                        std::to_string(states) + " states into " + kTrainDir;
  if (failures > 0) summary += "; " + std::to_string(failures) + " without a model: " + failed;
  Say(summary);
  return failures == 0 ? 0 : 255;
}
