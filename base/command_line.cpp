/*
 * Reads the words of a command line into the targets of its declared options. ParseCommandLine
 * works in one of two ways: with a given_twice or missing_option text it collects the values and
 * reads them after the last word, otherwise ReadAt reads each option where it stands. Both end in
 * Read, which calls the option's own function and turns a refusal into kBadValue, while Misplaced
 * reports words in the wrong place as kUsage. The option makers store the caller's target pointer,
 * so targets must outlive the parsing. The usage lines come from the same declarations.
 */
#include "base/command_line.h"

#include <utility>

#include "base/atomic_file.h"  // Printable
#include "base/decimal_number.h"
#include "base/status.h"
#include "base/whole_number.h"

namespace speakerkit {

namespace {

bool IsOptionWord(const std::string& word, OptionWords words) {
  switch (words) {
    case OptionWords::kDashed:
      return !word.empty() && word[0] == '-';
    case OptionWords::kDashedNotAlone:
      return word.size() > 1 && word[0] == '-';
    case OptionWords::kDoubleDashed:
      // compare stops at the end of a shorter word, so "" and "-" simply do not match.
      return word.compare(0, 2, "--") == 0;
    case OptionWords::kEvery:
      return true;
  }
  return false;
}

// The option word names: its exact name first, else a joined_value option
// whose name starts the word; nullptr for none.
const OptionDecl* Find(const std::vector<OptionDecl>& options, const std::string& word) {
  // Exact names are tried in a pass of their own, so a joined "-j" declared earlier cannot swallow
  // an option named "-json".
  for (const OptionDecl& o : options)
    if (o.name == word) return &o;
  for (const OptionDecl& o : options)
    if (o.joined_value && word.size() > o.name.size() && word.compare(0, o.name.size(), o.name) == 0) return &o;
  return nullptr;
}

// The value read into its place, or the refusal (kBadValue).
Status Read(const OptionDecl& o, const std::string& value) {
  // check goes before read, and one of them must be set, as calling an empty std::function throws.
  // An empty text means the value was taken, so a read that can return false needs a refused text
  // that is not empty.
  std::string refused = o.check ? o.check(value) : o.read(value) ? "" : FillMessage(o.refused, o.name, value);
  return refused.empty() ? Status::Ok() : Status::Fail(FailureCode::kBadValue, std::move(refused));
}

// A word in a place the line's shape does not allow (kUsage).
Status Misplaced(const std::string& text, const std::string& word) {
  return Status::Fail(FailureCode::kUsage, FillMessage(text, word, ""));
}

// ReadOneOption, with the option found in *found.
Status ReadAt(const std::vector<std::string>& words, size_t i, const std::vector<OptionDecl>& options,
              const CommandLineShape& shape, int* used, const OptionDecl** found) {
  *used = 0;
  const std::string& word = words[i];
  const bool last = i + 1 >= words.size();
  if (shape.last_word_needs_value && last && IsOptionWord(word, shape.words)) {
    return Misplaced(shape.missing_value, word);
  }
  const OptionDecl* o = Find(options, word);
  *found = o;
  // Ok with *used still 0 tells the caller that the word is no option of the list.
  if (o == nullptr) return Status::Ok();
  if (o->flag != nullptr) {
    *o->flag = true;
    *used = 1;
    return Status::Ok();
  }
  std::string value;
  // With a joined "-j", the word "-j4" gives "4" and takes one word, "-j" before "4" takes two,
  // and "-j" at the end gives "" and takes one. A following word is taken as the value even when
  // it starts with '-'.
  int taken = 2;
  if (o->joined_value && word.size() > o->name.size()) {
    value = word.substr(o->name.size());
    taken = 1;
  } else if (last) {
    if (!o->joined_value) return Misplaced(shape.missing_value, word);
    taken = 1;
  } else {
    value = words[i + 1];
  }
  if (o->empty_is_missing && value.empty()) return Misplaced(shape.missing_value, word);
  Status read = Read(*o, value);
  if (read.IsOk()) *used = taken;
  return read;
}

}  // namespace

std::string FillMessage(const std::string& text, const std::string& name, const std::string& value) {
  // One pass over text, so that a name or value holding a key stays as given.
  const std::pair<const char*, std::string> keys[] = {{"{printable-name}", Printable(name)},
                                                      {"{printable-value}", Printable(value)},
                                                      {"{name}", name},
                                                      {"{value}", value}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [key, by] : keys) {
      // Near the end of text compare sees only what is left, so a cut-off key such as "{na"
      // matches nothing and is copied as it is.
      if (text.compare(i, std::char_traits<char>::length(key), key) == 0) {
        out += by;
        i += std::char_traits<char>::length(key);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::vector<std::string> ArgumentWords(int argc, const char* const* argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

Status ReadOneOption(const std::vector<std::string>& words, size_t i, const std::vector<OptionDecl>& options,
                     const CommandLineShape& shape, int* used) {
  const OptionDecl* found = nullptr;
  return ReadAt(words, i, options, shape, used, &found);
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& words, const std::vector<OptionDecl>& options,
                                   const CommandLineShape& shape) {
  ParsedCommandLine r;
  const auto fail = [&r](Status failure) {
    r.status = std::move(failure);
    return r;
  };
  // One of the two texts is enough to choose this way of reading. It matches exact names only and
  // does not look at joined_value, stops, empty_is_missing, last_word_needs_value or
  // max_positional.
  if (!shape.given_twice.empty() || !shape.missing_option.empty()) {
    std::vector<bool> seen(options.size(), false);
    std::vector<std::string> values(options.size());
    for (size_t i = 0; i < words.size();) {
      const std::string& word = words[i];
      if (!IsOptionWord(word, shape.words)) {
        r.positional.push_back(word);
        ++i;
        continue;
      }
      size_t k = 0;
      while (k < options.size() && options[k].name != word) ++k;
      if (k == options.size()) return fail(Misplaced(shape.unknown, word));
      if (seen[k]) return fail(Misplaced(shape.given_twice, word));
      seen[k] = true;
      if (options[k].flag != nullptr) {
        ++i;
        continue;
      }
      if (i + 1 >= words.size()) return fail(Misplaced(shape.missing_value, word));
      // Kept as text for now, so a usage error anywhere on the line leaves every target unchanged.
      values[k] = words[i + 1];
      i += 2;
    }
    // Flags are required here as well.
    for (size_t k = 0; k < options.size(); ++k) {
      if (!seen[k]) return fail(Misplaced(shape.missing_option, options[k].name));
    }
    // Targets are set one by one, so when a value is refused, the options declared before it have
    // already been stored.
    for (size_t k = 0; k < options.size(); ++k) {
      if (options[k].flag != nullptr) {
        *options[k].flag = true;
      } else if (Status read = Read(options[k], values[k]); !read.IsOk()) {
        return fail(std::move(read));
      }
    }
    return r;
  }
  for (size_t i = 0; i < words.size();) {
    int used = 0;
    const OptionDecl* found = nullptr;
    if (Status read = ReadAt(words, i, options, shape, &used, &found); !read.IsOk()) return fail(std::move(read));
    if (used > 0) {
      if (found->stops) {
        r.stopped = true;
        return r;
      }
      i += static_cast<size_t>(used);
      continue;
    }
    // Nothing was used, so the word is an unknown option or a positional one. With kEvery it can
    // only be unknown.
    if (IsOptionWord(words[i], shape.words)) return fail(Misplaced(shape.unknown, words[i]));
    // The size is tested before adding: with max_positional 1 the second word finds size 1 and is
    // refused.
    if (r.positional.size() >= shape.max_positional) return fail(Misplaced(shape.too_many, words[i]));
    r.positional.push_back(words[i]);
    ++i;
  }
  return r;
}

OptionDecl FlagOption(const std::string& name, bool* target, const std::string& help) {
  OptionDecl o;
  o.name = name;
  o.help = help;
  o.flag = target;
  return o;
}

OptionDecl CustomOption(const std::string& name, const std::string& metavar,
                        std::function<bool(const std::string&)> read, const std::string& refused,
                        const std::string& help) {
  OptionDecl o;
  o.name = name;
  o.metavar = metavar;
  o.help = help;
  o.read = std::move(read);
  o.refused = refused;
  return o;
}

OptionDecl CheckedOption(const std::string& name, const std::string& metavar,
                         std::function<std::string(const std::string&)> check, const std::string& help) {
  OptionDecl o;
  o.name = name;
  o.metavar = metavar;
  o.help = help;
  o.check = std::move(check);
  return o;
}

OptionDecl TextOption(const std::string& name, const std::string& metavar, std::string* target,
                      const std::string& help) {
  return CustomOption(
      name, metavar,
      [target](const std::string& v) {
        *target = v;
        return true;
      },
      "", help);
}

OptionDecl WholeOption(const std::string& name, const std::string& metavar, int lo, int hi, int* target,
                       const std::string& refused, const std::string& help) {
  return CustomOption(
      name, metavar, [lo, hi, target](const std::string& v) { return ParseWholeInt(v, lo, hi, target); }, refused,
      help);
}

OptionDecl WholeOption(const std::string& name, const std::string& metavar, uint64_t max, uint64_t* target,
                       const std::string& refused, const std::string& help) {
  return CustomOption(
      name, metavar, [max, target](const std::string& v) { return ParseWholeNumber(v, max, target); }, refused, help);
}

OptionDecl DecimalOption(const std::string& name, const std::string& metavar, DecimalRange range, double* target,
                         const std::string& refused, const std::string& help) {
  return CustomOption(
      name, metavar,
      [range, target](const std::string& v) {
        double d = 0.0;
        // Parsed into d first, so a refused value leaves the target as it was.
        if (!ParseFiniteDouble(v, &d) || !range.Holds(d)) return false;
        *target = d;
        return true;
      },
      refused, help);
}

std::vector<std::string> UsageLine(const std::string& left, const std::string& help, size_t width) {
  std::vector<std::string> lines;
  const std::string indent(2 + width, ' ');
  std::string first = "  " + left;
  // With width 10, "--jobs N" (8 characters) gets 2 blanks and its help starts after 12 columns. A
  // left part of 12 characters also gets 2, so its help starts after 16 while further lines stay
  // at 12.
  first += std::string(left.size() + 2 <= width ? width - left.size() : 2, ' ');
  size_t start = 0;
  // Runs at least once, so an empty help still gives a line, and a help ending in '\n' gives a
  // last line of blanks only.
  for (;;) {
    const size_t end = help.find('\n', start);
    const std::string part = help.substr(start, end == std::string::npos ? std::string::npos : end - start);
    lines.push_back(lines.empty() ? first + part : indent + part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> OptionUsageLines(const std::vector<OptionDecl>& options, size_t width) {
  std::vector<std::string> lines;
  for (const OptionDecl& o : options) {
    if (o.help.empty()) continue;
    for (std::string& line : UsageLine(o.metavar.empty() ? o.name : o.name + " " + o.metavar, o.help, width)) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

}  // namespace speakerkit
