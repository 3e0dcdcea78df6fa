// RERIvoz-verify test-folder silence-ratio: speaker verification trials.
#include "verify/verification.h"

int main(int argc, char** argv) { return speakerkit::RunVerification(argc, argv); }
