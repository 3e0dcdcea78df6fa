// RERIvoz-calibrate TRIALS [--out FILE] [--prior P]: the calibration of a
// development trials table.
#include "verify/calibrate.h"

int main(int argc, char** argv) { return speakerkit::RunCalibrate(argc, argv); }
