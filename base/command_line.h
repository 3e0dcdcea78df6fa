// Options of our own command lines, declared once. Each OptionDecl names the
// option, says what its value is and where it goes, carries the message for
// a refused value and its usage line; ParseCommandLine reads the words of a
// command line by a list of them, OptionUsageLines lays out their usage
// lines. The shape messages (unknown option, missing value, ...) are the
// program's, in its CommandLineShape.
//
// Messages are templates: "{name}" is replaced by the option word as given,
// "{value}" by the value as given, "{printable-name}" and
// "{printable-value}" by those through Printable (base/atomic_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/status.h"

namespace speakerkit {

struct OptionDecl {
  std::string name;     // the option word, e.g. "--copies"
  std::string metavar;  // the value's name in the usage line, e.g. "N"; empty for a flag
  // The usage text after the name column; '\n' starts a continuation line.
  // Empty: the option has no usage line.
  std::string help;
  // Reads a value into its place; false refuses it (the message: refused).
  // Empty for a flag and when check is given.
  std::function<bool(const std::string&)> read;
  std::string refused;
  // Instead of read and refused: reads a value and returns "", or returns
  // the whole message for it.
  std::function<std::string(const std::string&)> check;
  bool* flag = nullptr;           // a flag sets *flag to true
  bool stops = false;             // a flag after which the rest of the line is not read (--help)
  bool empty_is_missing = false;  // an empty value gets the shape's missing-value message
  // The value may be joined to the name ("-j4"); the name last on the line
  // reads an empty value (refused or not by read) instead of a missing one.
  bool joined_value = false;
};

// Which words outside the values are options (the rest are positional).
enum class OptionWords {
  kDashed,          // words starting with '-'
  kDashedNotAlone,  // words starting with '-' except "-" itself
  kDoubleDashed,    // words starting with "--" (and the names of joined_value options)
  kEvery,           // every word: the line is names and values only
};

struct CommandLineShape {
  OptionWords words = OptionWords::kDashedNotAlone;
  std::string unknown = "Unknown option {name}";
  std::string missing_value = "Option {name} needs a value";
  // Non-empty: each option is given exactly once, refused with given_twice
  // when repeated and with missing_option ("{name}": the option's name, in
  // declaration order) when absent; the values are read after all words, in
  // declaration order. Empty: options are optional, read where they stand,
  // and a repeated one's last value counts.
  std::string given_twice;
  std::string missing_option;
  // The last word in an option's place without a word after it gets the
  // missing-value message, whether it names an option or not.
  bool last_word_needs_value = false;
  // A positional word beyond the first max_positional is refused where it
  // stands with too_many ("{name}": the word).
  size_t max_positional = SIZE_MAX;
  std::string too_many;
};

struct ParsedCommandLine {
  // Ok, or the first refusal: kUsage for a word the line's shape does not
  // allow (unknown, repeated, missing, a value missing), kBadValue for a
  // value its option refuses.
  Status status;
  std::vector<std::string> positional;  // in order
  bool stopped = false;                 // a stops flag was read
};

// Reads words (the arguments after the program name) by options. Stops at
// the first problem or at a stops flag.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& words, const std::vector<OptionDecl>& options,
                                   const CommandLineShape& shape = CommandLineShape());

// Reads the one option at words[i] of a line of shape's kind into its place,
// with the number of words it took in *used (1 or 2; 0 when words[i] is no
// option of the list), or refuses it as ParseCommandLine would. Options
// given once are not tracked here.
Status ReadOneOption(const std::vector<std::string>& words, size_t i, const std::vector<OptionDecl>& options,
                     const CommandLineShape& shape, int* used);

// The argument words of argv after the program name.
std::vector<std::string> ArgumentWords(int argc, const char* const* argv);

// Fills "{name}", "{value}", "{printable-name}", "{printable-value}" of text.
std::string FillMessage(const std::string& text, const std::string& name, const std::string& value);

// --- Declarations by value type ----------------------------------------------

OptionDecl FlagOption(const std::string& name, bool* target, const std::string& help);
// Any text, the empty one too.
OptionDecl TextOption(const std::string& name, const std::string& metavar, std::string* target,
                      const std::string& help);
// Decimal digits only (base/whole_number.h), from lo to hi.
OptionDecl WholeOption(const std::string& name, const std::string& metavar, int lo, int hi, int* target,
                       const std::string& refused, const std::string& help);
OptionDecl WholeOption(const std::string& name, const std::string& metavar, uint64_t max, uint64_t* target,
                       const std::string& refused, const std::string& help);

// A range of decimals; an open end excludes its bound.
struct DecimalRange {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  bool lo_open = false;
  bool hi_open = false;
  bool Holds(double v) const { return (lo_open ? v > lo : v >= lo) && (hi_open ? v < hi : v <= hi); }
};
// A plain finite decimal (ParseFiniteDouble, base/decimal_number.h) in range.
OptionDecl DecimalOption(const std::string& name, const std::string& metavar, DecimalRange range, double* target,
                         const std::string& refused, const std::string& help);
// A value read by read (true: taken).
OptionDecl CustomOption(const std::string& name, const std::string& metavar,
                        std::function<bool(const std::string&)> read, const std::string& refused,
                        const std::string& help);

// A value read by check: "" when taken, else the message.
OptionDecl CheckedOption(const std::string& name, const std::string& metavar,
                         std::function<std::string(const std::string&)> check, const std::string& help);

// --- Usage lines ---------------------------------------------------------------

// "  LEFT" padded to 2 + width columns (at least two blanks after LEFT),
// then the first line of help; each further line of help indented to that
// column.
std::vector<std::string> UsageLine(const std::string& left, const std::string& help, size_t width);
// The usage lines of the options with help, in order; LEFT is "name metavar".
std::vector<std::string> OptionUsageLines(const std::vector<OptionDecl>& options, size_t width);

}  // namespace speakerkit
