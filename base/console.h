// Console output of the programs: one message per line, flushed at once, so
// that the lines of a run that ends early, or of processes side by side,
// come out whole and in order.
#pragma once

#include <string>

namespace speakerkit {

// line and a line end on standard output, flushed at once.
void PrintLine(const std::string& line);

}  // namespace speakerkit
