// The training stage of the identification toolkit: one diagonal Gaussian
// mixture model per speaker of a training corpus, written where RERIvoz
// reads it, "Proc_Train//name//name_GMM.txt" below the working folder.
//
// The command line is read by train/train_options.h, the speakers run
// side by side in the workers of base/worker_pool.h, and each speaker's
// steps are those of train/train_speaker.h.
#pragma once

#include "train/train_options.h"
#include "train/train_speaker.h"

namespace speakerkit {

// The RERIvoz-train program: [-j N] train-folder silence-ratio [states], with
// the augmentation options (AugmentUsage, --keep-copies, --talkers) before,
// between or after them. With N > 1 the speakers are trained in N worker
// processes side by side; the console output, the files and the exit status
// are those of -j 1. Returns the exit status: 0 every speaker got a model
// (or --help / -h showed the usage), 255 some did not (or there was nothing
// to train), 2 a wrong command line (usage shown). Stopped by SIGINT,
// SIGTERM or SIGHUP, it stops its workers, leaves no speaker half-made and
// ends by that signal.
int RunTraining(int argc, char** argv);

}  // namespace speakerkit
