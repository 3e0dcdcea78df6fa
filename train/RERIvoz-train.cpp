#include "train/train.h"

// RERIvoz-train: one Gaussian mixture model per speaker of a training corpus.
int main(int argc, char** argv) { return speakerkit::RunTraining(argc, argv); }
