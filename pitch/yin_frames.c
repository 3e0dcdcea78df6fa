/*
 * Pushes one utterance through a single sphinxbase YIN estimator, window by window. The smoothing
 * spans neighbouring frames, so the windows must go in ascending order and none may be skipped.
 */
#include "pitch/yin_frames.h"

#include <stdlib.h>
#include <string.h>

#include <sphinxbase/yin.h>

void YinReadFrames(const int16_t* samples, int frame_length, int frame_shift, int frame_count, float threshold,
                   float search_range, int smooth_window, uint16_t* periods, uint16_t* bestdiffs, int* delivered) {
  yin_t* yin = yin_init(frame_length, threshold, search_range, smooth_window);
  int16* frame = (int16*)malloc(sizeof(int16) * (size_t)frame_length);
  int l;
  yin_start(yin);
  for (l = 0; l < frame_count; ++l) {
    uint16 period = 0;
    uint16 bestdiff = 0;
    /* Both factors are widened before multiplying, so the start offset of a late frame cannot
       overflow int. */
    memcpy(frame, samples + (size_t)l * (size_t)frame_shift, sizeof(int16) * (size_t)frame_length);
    yin_write(yin, frame);
    delivered[l] = yin_read(yin, &period, &bestdiff) != 0;
    if (delivered[l]) {
      periods[l] = period;
      bestdiffs[l] = bestdiff;
    }
  }
  free(frame);
  yin_free(yin);
}
