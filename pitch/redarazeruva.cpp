// redarazeruva corpus-folder output-folder: pitch tracks and mean pitch per
// speaker.
#include "pitch/PitchDriver.h"

int main(int argc, char** argv) { return RunPitchExtraction(argc, argv); }
