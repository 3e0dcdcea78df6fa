// The command lines of the scripts in scripts/: -h and --help print the
// usage and end with status 0 having done nothing else; an unknown argument
// is refused with the usage and status 2 before any work. "Nothing else":
// the scripts run from a copy of scripts/ whose root holds nothing to build,
// with every tool a script would start for its work (cmake, apt-get, the
// compilers' and the demo's tools, git, gnuplot, ...) a stand-in first on
// PATH that leaves a mark; neither a mark nor any other new file may appear.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/run_capture.h"

namespace {

const char* const kWorkTools[] = {"cmake",      "ctest",     "make",    "apt-get",   "apt", "dpkg-query",
                                  "sudo",       "clang",     "clang++", "g++",       "cc",  "clang-format",
                                  "clang-tidy", "git",       "gnuplot", "espeak-ng", "sox", "parallel",
                                  "python3",    "hyperfine", "sbatch",  "srun"};

// A copy of scripts/ in ROOT/scripts, stand-ins of the work tools in
// ROOT/tools (each writes ROOT/marks/<tool> and fails) and an empty working
// folder ROOT/work.
class ScriptCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(0, Shell("cp -R '" + std::string(KIT_SOURCE_DIR) + "/scripts' scripts && mkdir tools marks work tmp"));
    for (const char* tool : kWorkTools) {
      const std::string path = root_ + "/tools/" + tool;
      WriteFile(path, "#!/bin/sh\n: >'" + root_ + "/marks/" + tool + "'\nexit 1\n");
      ASSERT_EQ(0, Shell("chmod +x '" + path + "'"));
    }
    before_ = Tree();
  }
  void TearDown() override { RemoveTree(root_); }

  int Shell(const std::string& command) { return RunProgram({"/bin/sh", "-c", command}, root_).status; }

  // Every path below ROOT but the tool stand-ins, with size and type.
  std::string Tree() {
    return RunProgram({"/bin/sh", "-c", "find . -path ./tools -prune -o -printf '%P %y %s\\n' | LC_ALL=C sort"}, root_)
        .out;
  }

  // The script run in ROOT/work with the stand-ins first on PATH.
  RunResult Run(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + root_ + "/tools:" + std::string(getenv("PATH")),
                                     "TMPDIR=" + root_ + "/tmp", "/bin/bash", root_ + "/scripts/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, root_ + "/work");
  }

  std::string root_, before_;
};

// Every script a user runs (scripts/prepare_corpus has tests of its own).
const char* const kScripts[] = {"test",
                                "demo",
                                "bench",
                                "format",
                                "fuzz",
                                "bootstrap",
                                "measure_memory.sh",
                                "make_demo_corpus.sh",
                                "run_demo.sh",
                                "plot_pitch",
                                "report",
                                "report_verify",
                                "shard",
                                "slurm/shard-array.sbatch",
                                "slurm/shard-merge.sbatch"};

TEST_F(ScriptCommandLine, HelpPrintsTheUsageAndDoesNothingElse) {
  for (const char* script : kScripts) {
    const std::string name = std::string(script).substr(std::string(script).rfind('/') + 1);
    for (const char* help : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(script) + " " + help);
      const RunResult r = Run(script, {help});
      EXPECT_EQ(0, r.status) << r.out << r.err;
      EXPECT_NE(std::string::npos, r.out.find(name)) << "the usage names the script:\n" << r.out;
      EXPECT_EQ("", r.err);
      EXPECT_EQ(before_, Tree()) << "the call made or started something";
    }
  }
}

TEST_F(ScriptCommandLine, UnknownArgumentsAreRefusedWithTheUsageBeforeAnyWork) {
  for (const char* script : kScripts) {
    const std::string help = Run(script, {"--help"}).out;
    const std::string first_line = help.substr(0, help.find('\n'));
    ASSERT_FALSE(first_line.empty()) << script;
    // An unknown option, and for the scripts whose first argument is a word
    // of their own, an unknown word or one argument too many.
    std::vector<std::vector<std::string>> calls = {{"--no-such-option"}};
    const std::string s = script;
    if (s == "test" || s == "demo") calls.push_back({"extra"});
    if (s == "bench") calls.insert(calls.end(), {{"nosuchpart"}, {"micro", "extra"}});
    if (s == "format") calls.insert(calls.end(), {{"check"}, {"--check", "extra"}});
    if (s == "fuzz") calls.insert(calls.end(), {{"medium"}, {"short", "extra"}, {"long", "soon"}});
    if (s == "bootstrap") calls.push_back({"nosuchjob"});
    if (s == "measure_memory.sh") calls.insert(calls.end(), {{"an hour"}, {"60", "extra"}});
    for (const std::vector<std::string>& args : calls) {
      SCOPED_TRACE(s + " " + args[0] + (args.size() > 1 ? " " + args[1] : ""));
      const RunResult r = Run(script, args);
      EXPECT_EQ(2, r.status) << r.out << r.err;
      EXPECT_NE(std::string::npos, (r.out + r.err).find(first_line)) << r.out << r.err;
      EXPECT_EQ(before_, Tree()) << "the call made or started something";
    }
  }
}

}  // namespace
