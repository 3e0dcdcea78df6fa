// The limit on the model files RERIvoz-verify reads. A model file is read
// whole into memory before it is parsed, so a file without end (a link to
// /dev/zero, a FIFO) or of absurd size would exhaust memory instead of being
// refused. The limit is far above any real model: the text of 16384 states
// of dimension 64 with their full covariance matrices, at 15 bytes a
// number, is 1.0e9 bytes (a background model of 128 states of dimension 26
// is 0.3 MB).
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace speakerkit {

constexpr uint64_t kModelFileMaxBytes = uint64_t{1} << 30;

// Ok when path names no file (its reader then says so) or a regular file of
// at most kModelFileMaxBytes; else kBadContent: "Model file PATH is not a
// regular file" or "Model file PATH is N bytes, more than a model file holds
// (1073741824 at most)".
Status CheckModelFile(const std::string& path);

}  // namespace speakerkit
