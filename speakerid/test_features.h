// Test feature assembly and decoding: the kept frames of every utterance of
// a speaker (mark byte 0) gathered from the mark and feature files into the
// speaker's text feature file, and that text read back as the test matrix.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/status.h"

class Matrix;

namespace speakerkit {

// Pairs the mark bytes of one utterance with the bytes of its feature file
// (audio/feature_file.h): appends to out the values of every whole frame
// whose mark byte is 0. Never reads outside the two buffers; returns false
// when the feature bytes hold fewer values than their header promises (the
// whole frames present are still used).
bool PairMarksAndFeatures(const unsigned char* marks, size_t num_marks, const unsigned char* features,
                          size_t num_feature_bytes, int dim, std::vector<float>* out);

// Writes the kept frames of every mark/feature file pair in the folder
// out_prefix (listing order) to feature_path as "%f " values, CR LF per frame,
// and sets *written to the number of frames written. Never ends the process:
// a file that cannot be opened, or a write that does not reach the disk, is
// the failure "Open file <path> failed!" with status 255.
// With a console, its notice line is held there instead of printed. The text
// is formatted on up to threads threads (0: DefaultThreadCount). With text,
// the file's whole text is also kept there (for a reader of the frames that
// need not read the file back).
class HeldConsole;
Status WriteKeptFrames(const std::string& out_prefix, const std::string& feature_path, long* written,
                       HeldConsole* console = nullptr, int threads = 0, std::string* text = nullptr);

// WriteKeptFrames that prints the failure line and ends the process with its
// status. Returns the number of frames written.
long GatherKeptFrames(const std::string& out_prefix, const std::string& feature_path);

// Reads numbers the way "%f" does, one after the other, from text[0..size):
// stops at the end, at a NUL byte or at the first text that is not a number.
// Appends the values to out and returns how many were read. Long texts are
// read on up to threads threads (0: DefaultThreadCount).
size_t ParseTestFeatures(const char* text, size_t size, std::vector<float>* out, int threads = 0);

// The test matrix of the text feature file at feature_path: its whole rows of
// dim values. A file that cannot be read is the failure "Open file<path>
// failed!" with status 255. threads as in ParseTestFeatures.
Status ReadTestFeatures(const std::string& feature_path, int dim, Matrix* test, int threads = 0);

}  // namespace speakerkit
