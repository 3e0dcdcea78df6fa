// The option parser: a table of command lines and what they give (the values
// or the one message), for each shape of line; and the usage lines' layout.
#include "base/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace speakerkit;

namespace {

// Where the parsed values land. Most defaults are neither zero nor empty, so a value that was
// wrongly reset shows up in the text made by Show.
struct Values {
  bool quiet = false;
  bool help = false;
  std::string out = "default.tsv";
  std::string dir;
  int count = 3;
  int jobs = 1;
  uint64_t seed = 1;
  double share = 0.5;
  double prior = 0.5;
  std::string pair;
};

// Builds the option table over *v. The declarations keep pointers to its fields, and the --pair
// function captures v itself, so *v must stay in place for as long as the table is used.
std::vector<OptionDecl> Declare(Values* v) {
  // The order matters twice: the flags below are set by index, and the usage test expects its
  // lines in this order. A new option put in the middle shifts the indexes 1, 8 and 9.
  std::vector<OptionDecl> options = {
      FlagOption("--quiet", &v->quiet, "say less"),
      FlagOption("--help", &v->help, ""),
      TextOption("--out", "FILE", &v->out, "where it goes"),
      WholeOption("--count", "N", 0, 10, &v->count, "Bad count '{value}' for {name}", "how many\nof them"),
      WholeOption("--seed", "S", UINT64_MAX, &v->seed, "Bad seed '{value}'", ""),
      DecimalOption("--share", "P", DecimalRange{0.0, 1.0}, &v->share, "Bad share '{printable-value}'", "a share"),
      DecimalOption("--prior", "P", DecimalRange{0.0, 1.0, true, true}, &v->prior, "Bad prior '{value}'", ""),
      CustomOption(
          "--pair", "A:B",
          [v](const std::string& text) {
            // The check comes before the assignment, so a refused text leaves the earlier pair as
            // it was.
            if (text.find(':') == std::string::npos) return false;
            v->pair = text;
            return true;
          },
          "Bad pair '{value}' for {name}", ""),
      TextOption("--dir", "DIR", &v->dir, ""),
      WholeOption("-j", "N", 1, 8, &v->jobs, "Bad jobs '{value}'", ""),
  };
  // Reading ends at --help, so in the case "--count 5 --help --count x" the bad x after it is not
  // reported, while the 5 before it counts.
  options[1].stops = true;
  // An empty text then counts as no value: --dir "" is refused, whereas --out "" stores the empty
  // text.
  options[8].empty_is_missing = true;
  // The value may be joined to the name, as in -j4, or follow as its own word. A bare -j at the
  // end is reported as the bad value '' and not as a missing one.
  options[9].joined_value = true;
  return options;
}

// The values as one text, to compare whole.
std::string Show(const Values& v, const ParsedCommandLine& r) {
  // std::to_string writes a double with six decimals, so the default share appears as 0.500000 in
  // the expected texts. The first std::string is needed because two character pointers cannot be
  // added.
  std::string s = std::string(v.quiet ? "quiet " : "") + (v.help ? "help " : "") + "out=" + v.out + " dir=" + v.dir +
                  " count=" + std::to_string(v.count) + " jobs=" + std::to_string(v.jobs) +
                  " seed=" + std::to_string(v.seed) + " share=" + std::to_string(v.share) +
                  " prior=" + std::to_string(v.prior) + " pair=" + v.pair + " |";
  // Each word brings its own leading blank, so a line without positional words ends right at the
  // bar.
  for (const std::string& p : r.positional) s += " " + p;
  return s;
}

struct Case {
  std::vector<std::string> words;
  OptionWords kind;
  std::string expected;  // Show(...) when the line is read, else the message
};

TEST(CommandLine, ReadsValuesOrNamesTheBadOne) {
  const std::string base = "out=default.tsv dir= count=3 jobs=1 seed=1 share=0.500000 prior=0.500000 pair= |";
  // Makes an expected text from the defaults with one field changed, as with("jobs=1", "jobs=4").
  // The text in from must occur in base: otherwise find gives npos and replace throws.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const OptionWords kNotAlone = OptionWords::kDashedNotAlone;
  // A repeated option keeps its last value, 9 after 7, and 010 is ten, not octal eight. The two
  // extra flags of the --prior range shut out both ends, so it refuses the 0 and 1, while --share
  // takes 1. A value that is itself '{name}' appears unchanged in the message, so inserted text is
  // not expanded again.
  const Case cases[] = {
      {{}, kNotAlone, base},
      {{"a", "--quiet", "b"}, kNotAlone, "quiet " + base + " a b"},
      {{"--count", "7", "--count", "9"}, kNotAlone, with("count=3", "count=9")},
      {{"--count", "010"}, kNotAlone, with("count=3", "count=10")},
      {{"--count", "11"}, kNotAlone, "Bad count '11' for --count"},
      {{"--count", "1e1"}, kNotAlone, "Bad count '1e1' for --count"},
      {{"--count", " 1"}, kNotAlone, "Bad count ' 1' for --count"},
      {{"--count", ""}, kNotAlone, "Bad count '' for --count"},
      {{"--count"}, kNotAlone, "Option --count needs a value"},
      {{"--seed", "18446744073709551615"}, kNotAlone, with("seed=1", "seed=18446744073709551615")},
      {{"--seed", "18446744073709551616"}, kNotAlone, "Bad seed '18446744073709551616'"},
      {{"--share", "1"}, kNotAlone, with("share=0.500000", "share=1.000000")},
      {{"--share", "-0.1"}, kNotAlone, "Bad share '-0.1'"},
      {{"--share", "0x1p-1"}, kNotAlone, "Bad share '0x1p-1'"},
      {{"--share", "nan"}, kNotAlone, "Bad share 'nan'"},
      {{"--share", "a\tb"}, kNotAlone, "Bad share 'a?b'"},
      {{"--prior", "0"}, kNotAlone, "Bad prior '0'"},
      {{"--prior", "1"}, kNotAlone, "Bad prior '1'"},
      {{"--prior", ".25"}, kNotAlone, with("prior=0.500000", "prior=0.250000")},
      {{"--pair", "1:2"}, kNotAlone, with("pair=", "pair=1:2")},
      {{"--pair", "12"}, kNotAlone, "Bad pair '12' for --pair"},
      {{"--pair", "{name}"}, kNotAlone, "Bad pair '{name}' for --pair"},
      {{"--out", "-"}, kNotAlone, with("out=default.tsv", "out=-")},
      {{"--out", ""}, kNotAlone, with("out=default.tsv", "out=")},
      {{"--dir", ""}, kNotAlone, "Option --dir needs a value"},
      {{"--dir", "d"}, kNotAlone, with("dir=", "dir=d")},
      {{"-j", "4"}, kNotAlone, with("jobs=1", "jobs=4")},
      {{"-j4", "x"}, kNotAlone, with("jobs=1", "jobs=4") + " x"},
      {{"-j"}, kNotAlone, "Bad jobs ''"},
      {{"-jx"}, kNotAlone, "Bad jobs 'x'"},
      {{"--count", "5", "--help", "--count", "x"}, kNotAlone, "help " + with("count=3", "count=5")},
      {{"--bogus"}, kNotAlone, "Unknown option --bogus"},
      {{"-"}, kNotAlone, base + " -"},
      {{"-"}, OptionWords::kDashed, "Unknown option -"},
      {{"-x", "--quiet"}, OptionWords::kDoubleDashed, "quiet " + base + " -x"},
      {{"--x"}, OptionWords::kDoubleDashed, "Unknown option --x"},
      {{"x"}, OptionWords::kEvery, "Unknown option x"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += "[" + w + "]";
    SCOPED_TRACE(line);
    // New values for each case, since an option read in one line would otherwise show in the next.
    Values v;
    CommandLineShape shape;
    shape.words = c.kind;
    const ParsedCommandLine r = ParseCommandLine(c.words, Declare(&v), shape);
    // For a refused line only the message is compared; what earlier words stored is not looked at.
    EXPECT_EQ(r.status.IsOk() ? Show(v, r) : r.status.message, c.expected);
    // Only a line that was read and contained --help may report that it stopped early.
    EXPECT_EQ(r.stopped, r.status.IsOk() && v.help);
  }
}

// Lines of name-value pairs with each option once: unknown, repeated and
// valueless names in the order of the line, then the missing options and the
// values in declaration order.
TEST(CommandLine, OnceEachShape) {
  CommandLineShape shape;
  // Every word in the place of a name is taken for an option, dashed or not, so this shape has no
  // positional words.
  shape.words = OptionWords::kEvery;
  shape.unknown = "unknown option '{printable-name}'";
  shape.missing_value = "option {name} has no value";
  // With this text set, a second -a is refused, even with the same value; in the test above, where
  // it is not set, the last value wins.
  shape.given_twice = "option {name} given twice";
  shape.missing_option = "missing option {name}";
  // The rows with two faults fix which one is told. In "-a x -b" the missing value of -b comes
  // before the bad x, because values are read only after the names are checked. In "-b x -a y" it
  // is -a that is named, being declared first.
  const struct {
    std::vector<std::string> words;
    std::string expected;
  } cases[] = {
      {{"-b", "2", "-a", "1"}, "a=1 b=2"},
      {{"-a", "1", "-a", "1", "-b"}, "option -a given twice"},
      {{"-a", "1", "-c\n", "2"}, "unknown option '-c?'"},
      {{"-a", "x", "-b"}, "option -b has no value"},
      {{"-a", "1"}, "missing option -b"},
      {{"-b", "x", "-a", "y"}, "bad -a 'y'"},
      {{"-b", "x", "-a", "1"}, "bad -b 'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    int a = 0, b = 0;
    const std::vector<OptionDecl> options = {
        WholeOption("-a", "A", 0, 9, &a, "bad {name} '{value}'", ""),
        WholeOption("-b", "B", 0, 9, &b, "bad {name} '{value}'", ""),
    };
    const ParsedCommandLine r = ParseCommandLine(c.words, options, shape);
    EXPECT_EQ(r.status.IsOk() ? "a=" + std::to_string(a) + " b=" + std::to_string(b) : r.status.message, c.expected);
  }
}

// A line of name-value pairs whose last name has no value says so before
// looking the name up; earlier words are read in order.
TEST(CommandLine, LastWordNeedsValue) {
  CommandLineShape shape;
  shape.words = OptionWords::kEvery;
  // The three refusals below show the order: --what as the last word lacks a value, --what with a
  // value is unknown, and a bad y is told before the trailing --x is reached.
  shape.last_word_needs_value = true;
  double x = 0.0;
  const std::vector<OptionDecl> options = {
      DecimalOption("--x", "X", DecimalRange(), &x, "Bad value '{value}' for {name}", "")};
  EXPECT_EQ(speakerkit::ParseCommandLine({"--x", "1", "--what"}, options, shape).status.message,
            "Option --what needs a value");
  EXPECT_EQ(speakerkit::ParseCommandLine({"--what", "1", "--x"}, options, shape).status.message,
            "Unknown option --what");
  EXPECT_EQ(ParseCommandLine({"--x", "y", "--x"}, options, shape).status.message, "Bad value 'y' for --x");
  // The dash of -2.5 does not make it an option, because the word after --x is taken as its value.
  EXPECT_TRUE(ParseCommandLine({"--x", "-2.5"}, options, shape).status.IsOk());
  EXPECT_EQ(x, -2.5);
}

// Too many positional words are refused where the first extra one stands,
// before the problems after it.
TEST(CommandLine, TooManyPositionalWords) {
  Values v;
  CommandLineShape shape;
  shape.max_positional = 1;
  shape.too_many = "Unexpected argument {name}";
  // The 4 belongs to --count and does not use up the single positional place.
  EXPECT_EQ(speakerkit::ParseCommandLine({"a", "--count", "4"}, Declare(&v), shape).positional,
            std::vector<std::string>{"a"});
  EXPECT_EQ(ParseCommandLine({"a", "b", "--bogus"}, Declare(&v), shape).status.message, "Unexpected argument b");
  EXPECT_EQ(ParseCommandLine({"a", "--bogus", "b"}, Declare(&v), shape).status.message, "Unknown option --bogus");
}

// A checked option's message is the one its check returns, in the place of
// the line where it stands.
TEST(CommandLine, CheckedOptionGivesItsOwnMessage) {
  std::string file;
  const std::vector<OptionDecl> options = {
      CheckedOption(
          "--file", "F",
          [&file](const std::string& v) {
            // The text is stored before it is judged, so file holds a refused value too. An empty
            // result means accepted; any other text becomes the message as it stands.
            file = v;
            return v == "good" ? "" : "Cannot use " + v + " (" + std::to_string(v.size()) + " bytes)";
          },
          ""),
  };
  EXPECT_TRUE(speakerkit::ParseCommandLine({"--file", "good", "p"}, options).status.IsOk());
  EXPECT_EQ(file, "good");
  EXPECT_EQ(ParseCommandLine({"--file", "bad", "--bogus"}, options).status.message, "Cannot use bad (3 bytes)");
  EXPECT_EQ(ParseCommandLine({"--bogus", "--file", "bad"}, options).status.message, "Unknown option --bogus");
}

// Callers tell a line of the wrong shape from a refused value by the code.
TEST(CommandLine, ShapeAndValueFailuresHaveTheirCodes) {
  Values v;
  const std::vector<OptionDecl> options = Declare(&v);
  EXPECT_EQ(ParseCommandLine({"--bogus"}, options).status.code, FailureCode::kUsage);
  EXPECT_EQ(ParseCommandLine({"--count"}, options).status.code, FailureCode::kUsage);
  // The word -4 is taken as the value of --count and then refused by its range, hence a bad value
  // and not an unknown option.
  EXPECT_EQ(ParseCommandLine({"--count", "-4"}, options).status.code, FailureCode::kBadValue);
  EXPECT_EQ(ParseCommandLine({"--count", "4", "p"}, options).status.code, FailureCode::kNone);
}

// Three outcomes are told apart: a positive count of words taken, 0 with an OK status for a name
// that is not declared, and -1 for a declared option whose value is refused.
TEST(CommandLine, ReadOneOptionTellsUnknownFromRefused) {
  Values v;
  const std::vector<OptionDecl> options = Declare(&v);
  // The words taken, or -1 with the refusal in *problem.
  const auto read = [&options](const std::vector<std::string>& words, size_t i, std::string* problem) {
    int used = 0;
    const speakerkit::Status status =
        speakerkit::ReadOneOption(words, i, options, speakerkit::CommandLineShape(), &used);
    *problem = status.message;
    return status.IsOk() ? used : -1;
  };
  std::string problem;
  EXPECT_EQ(read({"--count", "4"}, 0, &problem), 2);
  EXPECT_EQ(v.count, 4);
  // Reading starts at index 1, so the x before it is not looked at.
  EXPECT_EQ(read({"x", "--quiet"}, 1, &problem), 1);
  EXPECT_TRUE(v.quiet);
  EXPECT_EQ(read({"--other", "4"}, 0, &problem), 0);
  EXPECT_EQ(read({"--count", "-4"}, 0, &problem), -1);
  EXPECT_EQ(problem, "Bad count '-4' for --count");
  // Still the 4 of the first read: the refused -4 stored nothing.
  EXPECT_EQ(v.count, 4);
}

TEST(CommandLine, UsageLinesPadTheNameColumn) {
  Values v;
  // Options with an empty help text, such as --seed, get no line. Help starts after two blanks and
  // a column of 12, so "--out FILE", ten characters long, is followed by two more blanks, and
  // continuation lines start with 14.
  const std::vector<std::string> expected = {
      "  --quiet     say less", "  --out FILE  where it goes", "  --count N   how many",
      "              of them",  "  --share P   a share",
  };
  EXPECT_EQ(OptionUsageLines(Declare(&v), 12), expected);
  // A name wider than the column keeps two blanks before the help.
  EXPECT_EQ(speakerkit::UsageLine("--calibration FILE", "add\nmore", 15),
            (std::vector<std::string>{"  --calibration FILE  add", "                 more"}));
  EXPECT_EQ(UsageLine("abcdefgh", "x", 10), (std::vector<std::string>{"  abcdefgh  x"}));
  // Nine letters would leave one blank in a column of 10, so a second is added and the help starts
  // one place further right than for the eight letters above.
  EXPECT_EQ(UsageLine("abcdefghi", "x", 10), (std::vector<std::string>{"  abcdefghi  x"}));
}

}  // namespace
