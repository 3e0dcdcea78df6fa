// redarazeruva corpus-folder output-folder: pitch tracks and mean pitch per
// speaker.
#include "pitch/pitch_driver.h"

int main(int argc, char** argv) { return RunPitchExtraction(argc, argv); }
