// The feature extractor call of the identification programs: the fixed
// argument vector of "./wave2feat" for one utterance and the call itself.
#pragma once

#include <string>
#include <vector>

#include "audio/feature_file.h"  // kNumCep

namespace speakerkit {
// The extractor, in the working folder.
constexpr const char* kExtractor = "./wave2feat";

// The extractor a program starts: the program's path, and what to do when
// it cannot be started (said on the "Cannot start" line; may be empty).
struct Extractor {
  std::string path = kExtractor;
  std::string fix;
};

// Where a program looks for the extractor.
enum class ExtractorSearch {
  kWorkingFolder,                   // "./wave2feat" alone; the fix names a wave2feat beside the program
  kWorkingFolderThenProgramFolder,  // "./wave2feat" when it can be run, else the one beside the program
};

// The folder of the running program's executable (/proc/self/exe, links
// resolved), or "" when it cannot be told.
std::string ProgramFolder();

// The extractor of a program whose executable is in program_folder (empty:
// none known): "./wave2feat" first; with kWorkingFolderThenProgramFolder,
// program_folder + "/wave2feat" when the working folder has no
// "./wave2feat" that can be run and that one can be; "./wave2feat"
// otherwise. With kWorkingFolder, a wave2feat in program_folder that can be
// run gives the fix: the link command that puts it in the working folder
// ("ln -s", or "ln -sf" when something named "./wave2feat" is there).
Extractor ChooseExtractor(ExtractorSearch search, const std::string& program_folder);

// The line of a program that found no extractor it can run, neither
// "./wave2feat" nor one in program_folder (ChooseExtractor): it names both
// places and the fix.
std::string ExtractorMissing(const std::string& program_folder);

// Argument vector of the extractor call for one utterance, program path
// first (program: "./wave2feat" unless given): "./wave2feat" -mswav yes
// -wlen 0.023200 -nfilt 31 -lowerf 200.000000 -upperf 3500.000000 -nfft 256
// -srate <rate %f> -ncep <num_cep> -i <wav_path> -o <feature_path>. Each path
// is one argument, never parsed.
std::vector<std::string> ExtractorArgs(const std::string& wav_path, const std::string& feature_path, double rate,
                                       int num_cep, const std::string& program = kExtractor);

// The environment the extractor runs in: this process's, with
// OPENBLAS_NUM_THREADS=1 added when it is not set. The extractor's libraries
// may load a BLAS that, left alone, starts a busy-waiting thread per core in
// every extractor process, while the extractor makes one-thread work of an
// utterance; a value set by the user is kept. threads > 0 sets the
// extractor's own thread count (OMP_NUM_THREADS=threads in place of any
// value this process has): a caller that runs several extractors side by
// side shares its threads among them this way. 0 leaves it as it is.
std::vector<std::string> ExtractorEnvironment(char** env, int threads = 0);

// Starts the program args[0] with the argument vector args (no shell) in
// ExtractorEnvironment and waits for it.
// A program that cannot be started gets the line "Cannot start <args[0]>:
// <reason>", followed by "; " and fix when fix is not empty; its exit status
// is not looked at (the feature file it did or did not write tells).
void RunExtractor(const std::vector<std::string>& args, const std::string& fix = "");

// What an extractor run beside others printed, held back so that it can be
// shown in the order of a run of one utterance after another.
struct HeldExtractorRun {
  std::string start_problem;  // "Cannot start <program>: <reason>[; <fix>]", or empty
  std::string out, err;       // the extractor's standard output and error
};

// RunExtractor with the extractor's standard output and error caught in
// temporary files instead of the console (when no temporary file can be
// made, they go to the console as in RunExtractor), in
// ExtractorEnvironment(environ, threads). Safe to call from several threads.
HeldExtractorRun RunExtractorHeld(const std::vector<std::string>& args, int threads = 0, const std::string& fix = "");

}  // namespace speakerkit
