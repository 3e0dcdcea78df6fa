// The pitch extraction run of redarazeruva: YIN pitch per 25 ms frame every
// 10 ms for every utterance of every speaker of a corpus folder, octave
// correction per speaker, the per-speaker result files, and the pitch track
// of pitch/track_estimator.h beside them.
#pragma once

#include "pitch/utterance_pitch.h"

namespace speakerkit {

// The whole program: argv[1] corpus folder, argv[2] output folder (must not
// exist), then the options --floor HZ and --ceiling HZ of the track.
// Utterances are measured side by side on OMP_NUM_THREADS threads, else one
// per processor; output and files are those of one after another. Prints
// progress and failures on standard output; returns the exit status of a
// complete run (0) or of a bad option (2) and ends the process itself on
// failures.
int RunPitchExtraction(int argc, char** argv);

}  // namespace speakerkit
