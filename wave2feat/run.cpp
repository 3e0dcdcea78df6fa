/*
 * Runs the program from command line to finished feature file, printing one message line for a
 * failure and returning the exit status. The front end is set up from the options alone, then the
 * input is opened and must match them. Samples are then streamed through the front end into a sink
 * that writes each block to the output, which is committed only once everything has succeeded.
 */
#include "wave2feat/run.h"

#include <sphinxbase/err.h>

#include <cstdio>
#include <string>

#include "base/atomic_file.h"
#include "audio/feature_file.h"
#include "audio/frames.h"
#include "audio/wav_in.h"
#include "base/console.h"
#include "base/parallel.h"
#include "wave2feat/front_end.h"
#include "wave2feat/options.h"

namespace speakerkit {

namespace wave2feat {

int Run(int argc, const char* const* argv) {
  err_set_logfp(nullptr);
  // An argc of 0 means there is no program name to skip, so argv is not advanced.
  const int nargs = argc > 0 ? argc - 1 : 0;
  const char* const* args = argv + (argc > 0 ? 1 : 0);
  if (WantsHelp(nargs, args)) {
    for (const std::string& line : HelpLines()) PrintLine(line);
    return kExitOk;
  }
  Options opt;
  const std::string usage = ParseOptions(nargs, args, &opt);
  if (!usage.empty()) {
    for (const std::string& line : UsageLines(usage)) PrintLine(line);
    return kExitUsage;
  }
  FrontEnd fe;
  // Done before the input is opened, so unusable settings count as a usage error. Using the -srate
  // value is valid only because the file's rate must equal it exactly below.
  const std::string setup = fe.Init(opt, opt.srate);
  if (!setup.empty()) {
    for (const std::string& line : UsageLines(setup)) PrintLine(line);
    return kExitUsage;
  }

  WavReader in;
  if (const Status opened = in.Open(opt.in.c_str()); !opened.IsOk()) {
    PrintLine("wave2feat: cannot read " + Printable(opt.in) + ": " + opened.message);
    return kExitFailure;
  }
  if (in.NumChannels() != 1) {
    PrintLine("wave2feat: " + Printable(opt.in) + " has " + std::to_string(in.NumChannels()) +
              " channels; only mono files are read");
    return kExitFailure;
  }
  if (in.SampleRateHz() != opt.srate) {
    PrintLine("wave2feat: " + Printable(opt.in) + " is sampled at " + FormatNumber(in.SampleRateHz()) +
              " Hz, not at the -srate " + FormatNumber(opt.srate) + " Hz");
    return kExitFailure;
  }
  // One second at 16000 Hz with a 371-sample window and a hop of 160 gives 98 frames.
  // ComputeStream counts again from the samples left, so none may be read in between.
  const int64_t frames = FrameCount(in.NumSamples(), fe.WindowLength(), fe.Hop());
  // Also bounds frames times values per frame to 32 bits, which keeps the header's cast below
  // lossless.
  if (const std::string fits = fe.CheckFits(frames); !fits.empty()) {
    PrintLine("wave2feat: " + Printable(opt.in) + ": " + fits);
    return kExitFailure;
  }
  // Needs the successful Init above; fewer than 512 frames get no extra front end.
  fe.UseThreads(opt, opt.srate, DefaultThreadCount(), frames);
  // The features go to the file block by block as they are made. A problem
  // with the input or the analysis is still told before one with the output
  // file: writing stops at the first write problem, the analysis goes on.
  AtomicFile out;
  Status written = out.Open(opt.out);
  // The header holds the number of values, not frames: 98 frames of 26 give 2548.
  if (written.IsOk()) written = out.Write(FeatureHeader(static_cast<uint32_t>(frames * fe.NumCep())));
  std::string scratch;
  const FrontEnd::Sink sink = [&](const float* values, size_t count) {
    if (written.IsOk()) written = out.Write(FeatureBytes(values, count, &scratch));
  };
  bool read_failed = false;
  const std::string computed = fe.ComputeStream(&in, sink, &read_failed);
  if (read_failed) {
    PrintLine("wave2feat: cannot read " + Printable(opt.in) + ": " + computed);
    return kExitFailure;
  }
  if (!computed.empty()) {
    PrintLine("wave2feat: " + Printable(opt.in) + ": " + computed);
    return kExitFailure;
  }
  // Failures in reading or analysis return before this point, so a partial result is never
  // committed.
  if (written.IsOk()) written = out.Commit();
  if (!written.IsOk()) {
    PrintLine("wave2feat: " + written.message);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace wave2feat

}  // namespace speakerkit
