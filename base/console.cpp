/*
 * Prints a line to stdout by its length and flushes it at once.
 */
#include "base/console.h"

#include <cstdio>

namespace speakerkit {

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace speakerkit
