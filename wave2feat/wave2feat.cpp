// wave2feat: one frame of cepstral features per whole analysis window of a
// mono WAVE file, written as a feature file. See wave2feat/run.h.
#include "wave2feat/run.h"

int main(int argc, char** argv) { return speakerkit::wave2feat::Run(argc, argv); }
