// Test support: run code or programs in a child process and capture what they
// print, plus small file helpers. Used by tests of code that ends the process
// with exit() after printing a message on standard output.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status 0..255, or 128 + signal number when killed
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs fn in a forked child with stdout/stderr captured. When fn returns
// normally the child exits with status 0.
RunResult RunInChild(const std::function<void()>& fn);

// Starts argv[0] (a path, not searched in PATH) with the given arguments in
// folder cwd (empty: the current folder), waits for it, captures its output.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

// For a freshly forked child: standard input from /dev/null, then argv run
// in folder cwd (empty: stay). Never returns; exit status 126 when cwd cannot
// be entered, 127 when the program cannot be started.
[[noreturn]] void ExecFromChild(const std::vector<std::string>& argv, const std::string& cwd);

// Path of a program built by this project (bin folder of the build tree).
std::string BinPath(const std::string& program);
// A copy of that program in folder (made when missing), with nothing beside
// it: its path. Empty when it cannot be made.
std::string CopyProgramInto(const std::string& program, const std::string& folder);
// An extractor at path that runs the built wave2feat and then removes its
// input file (the -i argument): a run that reads an utterance again after
// its features are made finds it gone.
void WriteExtractorRemovingItsInput(const std::string& path);
// The argument vector of a run of that program: its path, then args.
std::vector<std::string> ProgramArgs(const std::string& program, const std::vector<std::string>& args = {});

// A fresh, empty temporary folder; removed by RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string& path);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // empty when unreadable
bool FileExists(const std::string& path);
