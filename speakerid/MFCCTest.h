// The per-speaker closed-set identification test of RERIvoz and the steps
// it is built from: frame marking and feature extraction of one utterance,
// gathering of the kept frames, scoring and ranking against the models.
//
// Relative paths are relative to the working folder RERIvoz runs in. Fatal
// conditions print one line on standard output and end the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/frames.h"  // kFrameRate

// Fixed analysis settings shared by the test and the trainer.
constexpr int kNumCep = 26;             // cepstral values per frame
constexpr float kWindowSec = 0.0232f;   // analysis window in seconds
constexpr const char* kExtractor = "./wave2feat";

// Model ranking record: ordered by score only.
class MyScore {
 public:
  MyScore(const std::string& name, float score) : name(name), score(score) {}
  // Plain float comparison; a NaN score compares false both ways.
  bool operator<(const MyScore& other) const { return score < other.score; }
  std::string name;
  float score;
};

// Reverses the four bytes of x in place.
void endian_swap(unsigned int& x);

// Marks each frame of wavPath as dropped (1: silent or clipped) or kept (0)
// in outDir + name-with-"mrk", then runs the extractor to write
// outDir + name-with-"mfc". outDir ends in the separator. Returns 1.
int MyPreProcess(std::string wavPath, std::string outDir, std::string wavName, float silenceRatio,
                 int numCep, int frameRate, float windowSec);

// Frame marks of a whole utterance (non-exiting core of MyPreProcess):
// one byte per frame of trunc(windowSec * rate) samples every
// trunc(rate / frameRate + 0.5) samples.
std::vector<unsigned char> ComputeFrameMarks(const double* samples, int64_t n, double rate, int bits,
                                             float silenceRatio, int frameRate, float windowSec);

// Pairs the mark bytes of one utterance with the bytes of its feature file:
// appends to out the values of every whole frame whose mark byte is 0.
// Never reads outside the two buffers; returns false when the feature bytes
// hold fewer values than their header promises (the whole frames present are
// still used).
bool PairMarksAndFeatures(const unsigned char* marks, size_t numMarks, const unsigned char* features,
                          size_t numFeatureBytes, int dim, std::vector<float>* out);

// Writes the kept frames of every mark/feature file pair in the folder
// outPrefix (listing order) to featurePath as "%f " values, CR LF per frame.
// Returns the number of frames written; exits on the fatal open failures.
long GatherKeptFrames(const std::string& outPrefix, const std::string& featurePath);

// The whole per-speaker test: preprocessing, gathering, scoring against the
// numModels models "Proc_Train//name//name_GMM.txt", one line appended to
// "Results.txt". Returns 0.
int MFCCTest(std::string speakerDir, std::string procDir, int numModels, std::string* modelNames,
             std::string speakerName, float silenceRatio);

// The RERIvoz program: argument check, lists, one MFCCTest per speaker, the
// accuracy line. Returns the exit status.
int RunIdentification(int argc, char** argv);

// Argument vector of the extractor call for one utterance, program path
// first: "./wave2feat" -mswav yes -wlen 0.023200 -nfilt 31 -lowerf
// 200.000000 -upperf 3500.000000 -nfft 256 -srate <rate %f> -ncep <numCep>
// -i <wavPath> -o <featurePath>. Each path is one argument, never parsed.
std::vector<std::string> ExtractorArgs(const std::string& wavPath, const std::string& featurePath,
                                       double rate, int numCep);

// Reads numbers the way "%f" does, one after the other, from text[0..size):
// stops at the end, at a NUL byte or at the first text that is not a number.
// Appends the values to out and returns how many were read.
size_t ParseTestFeatures(const char* text, size_t size, std::vector<float>* out);

// Ascending stable ranking of the score list; NaN scores rank below every
// number (including -inf), so the best record is the last one and, among
// equal best scores, the one that came last.
void RankScores(std::vector<MyScore>* scores);

// Hits among the first numSpeakers pairs of whitespace-separated tokens of
// text (speaker name, best model name). A pair with a missing token is never
// a hit.
int CountHits(const std::string& text, int numSpeakers);
