// Overlapping frames of a sample stream taken a block at a time into one
// buffer: the frame walk shared by the extractor's front end and the frame
// marks, so both read a long file with one small buffer and the same
// handling of the windows' overlap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/status.h"

namespace speakerkit {

// Hands out frames frames of window samples every hop samples (frame i
// covers samples [i * hop, i * hop + window)) in blocks of at most per_block
// frames. read(dest, n) fetches the next n samples of the stream into dest
// and returns ok or its failure (a Status); skip(n) passes over n samples the
// same way. Each block is given to use(block, first, count), block pointing
// at the first sample of frame first; use returns false to stop. The
// overlap of a block's last window with the next block's first one stays in
// the buffer (moved to its front), and a gap between windows (hop longer
// than the window) is skipped, so every sample is fetched once. Returns
// ok, or the failure of the read or skip that failed.
template <class Sample, class Read, class Skip, class Use>
Status ForEachFrameBlock(int64_t frames, int window, int hop, int64_t per_block, Read&& read, Skip&& skip, Use&& use) {
  if (frames <= 0) return Status::Ok();
  per_block = std::max<int64_t>(1, per_block);
  std::vector<Sample> samples(static_cast<size_t>((per_block - 1) * hop + window));
  int64_t have = 0;  // samples in the buffer, from first * hop on
  for (int64_t first = 0; first < frames;) {
    const int64_t count = std::min(per_block, frames - first);
    const int64_t need = (count - 1) * hop + window;
    if (Status got = read(samples.data() + have, need - have); !got.IsOk()) return got;
    if (!use(static_cast<const Sample*>(samples.data()), first, count)) return Status::Ok();
    first += count;
    const int64_t next = count * hop;  // where the next block starts in the buffer
    if (next < need) {
      std::memmove(samples.data(), samples.data() + next, sizeof(Sample) * static_cast<size_t>(need - next));
      have = need - next;
    } else {
      have = 0;
      if (first < frames && next > need) {
        if (Status skipped = skip(next - need); !skipped.IsOk()) return skipped;
      }
    }
  }
  return Status::Ok();
}

}  // namespace speakerkit
