// RERIvoz-calibrate TRIALS [--out FILE] [--prior P]: fits the calibration of
// a development trials table (verify/calibration.h) and writes it to FILE
// (default kCalibrationFile). Returns 0; 2 for a wrong command line (the
// usage printed, nothing written); 255 when the table cannot be read or has
// no target or no non-target trial, or FILE cannot be written.
#pragma once

namespace speakerkit {

int RunCalibrate(int argc, char** argv);

}  // namespace speakerkit
