// RERIvoz test-folder silence-ratio: closed-set speaker identification test.
#include "speakerid/identification.h"

int main(int argc, char** argv) { return speakerkit::RunIdentification(argc, argv); }
