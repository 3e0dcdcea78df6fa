// shardtool: the steps of scripts/shard that must follow the programs' own
// rules to the byte, built on the same library functions the programs use.
//
//   shardtool split MODE CORPUS WORK N
//       Lists the speakers of CORPUS as MODE's program does (rerivoz, train:
//       folder entries only; pitch: every entry that is a folder, links
//       followed), in listing order, into WORK/order. Splits that list into
//       min(N, speakers) contiguous shards (at least one), cut where the
//       running total of the speakers' utterance bytes (the work of every
//       program grows with the audio) crosses k / N of the whole.
//       Shard k (1-based) gets WORK/k/corpus/<speaker>/, a real folder
//       holding a symbolic link to every entry of CORPUS/<speaker> (absolute
//       target, made in the speaker folder's own listing order), and
//       WORK/k/listed: the shard corpus listed as the program will list it.
//       Prints the number of shards.
//   shardtool merge-lines OUT WORK FILE
//       Every WORK/k/FILE holds one line per speaker of WORK/k/listed, in
//       that order, or none at all. Writes the lines to OUT in the order of
//       WORK/order.
//   shardtool merge-tsv OUT WORK FILE
//       Every WORK/k/FILE is a table: one header line, then rows whose first
//       tab-separated field is a speaker of WORK/k/listed (as the programs
//       write a name in a table: control characters as '?'), grouped by
//       speaker in that order. Writes the header once and the rows in the
//       order of WORK/order to OUT.
//   shardtool console WORK K
//       Prints WORK/K/console.txt, RERIvoz's console of shard K, without its
//       last line (the shard's accuracy line), each speaker's part (from its
//       "Testing <speaker>..." line up to the next speaker's) in the order of
//       WORK/order: a shard on a file system that orders folders otherwise
//       than the corpus's takes its speakers in another order. A console
//       without every part in the shard's order is printed as it is.
//   shardtool accuracy FILE N
//       Prints the accuracy line RERIvoz prints when FILE holds the results
//       lines its run appended for N test speakers.
//
// Name lists are written as names each followed by a NUL byte (names may
// hold any other byte). Files are written through a temporary file renamed
// into place. Problems: one line "shardtool: ..." and exit status 1; wrong
// command line: status 2.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "audio/corpus.h"
#include "base/console.h"
#include "base/whole_file.h"
#include "base/whole_number.h"
#include "results/accuracy.h"

namespace speakerkit {

namespace {

using Names = std::vector<std::string>;

[[noreturn]] void Fail(const std::string& problem) {
  std::printf("shardtool: %s\n", Printable(problem).c_str());
  std::fflush(stdout);
  std::exit(1);
}

[[noreturn]] void Usage() {
  std::printf(
      "Usage: shardtool split rerivoz|train|pitch CORPUS WORK N\n"
      "       shardtool merge-lines OUT WORK FILE\n"
      "       shardtool merge-tsv OUT WORK FILE\n"
      "       shardtool console WORK K\n"
      "       shardtool accuracy RESULTS-LINES N\n");
  std::fflush(stdout);
  std::exit(2);
}

// The file's bytes in *text; false when it cannot be opened. A read that
// fails part way ends the tool.
bool ReadFile(const std::string& path, std::string* text) {
  text->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool ok = ReadRest(f, text);
  std::fclose(f);
  if (!ok) Fail("cannot read " + path);
  return true;
}

void WriteOrFail(const std::string& path, const std::string& text) {
  const Status written = WriteFileAtomically(path, {text});
  if (!written.IsOk()) Fail(written.message);
}

std::string JoinNames(const Names& names) {
  std::string text;
  for (const std::string& n : names) {
    text += n;
    text.push_back('\0');
  }
  return text;
}

Names ReadNames(const std::string& path) {
  std::string text;
  if (!ReadFile(path, &text)) Fail("cannot read " + path + ": " + std::strerror(errno));
  Names names;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') continue;
    names.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return names;
}

// The speakers of a corpus folder, in the order the mode's program takes
// them (the pitch program: the entries that are folders, links followed).
Names ModeSpeakers(const std::string& mode, const std::string& corpus) {
  if (mode != "pitch") return ListSpeakers(corpus, SpeakerCount::kFoldersOnly);
  Names names;
  for (const std::string& n : ListSpeakers(corpus, SpeakerCount::kAllEntries)) {
    if (IsFolderPath(CorpusPath(corpus, n))) names.push_back(n);
  }
  return names;
}

std::string AbsolutePath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) Fail("cannot find " + path + ": " + std::strerror(errno));
  std::string out = real;
  std::free(real);
  return out;
}

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) Fail("cannot create " + path + ": " + std::strerror(errno));
}

// The entries of a corpus's speaker folder in listing order; a folder that
// cannot be listed stops the split.
Names SpeakerEntries(const std::string& folder) {
  int problem = 0;
  Names entries = ListSpeakers(folder, SpeakerCount::kAllEntries, &problem);
  if (problem != 0) Fail("cannot list " + folder + ": " + std::strerror(problem));
  return entries;
}

// Links dst/<entry> to src/<entry> for the entries, made in the order given.
void MakeLinks(const std::string& src, const std::string& dst, const Names& entries) {
  for (const std::string& e : entries) {
    const std::string link = dst + "/" + e;
    if (symlink((src + "/" + e).c_str(), link.c_str()) != 0) {
      Fail("cannot link " + link + ": " + std::strerror(errno));
    }
  }
}

// Fills the new folder dst with a link to every entry of src, listed in
// src's order where the file system allows: the links are made in that order, or,
// on a file system that lists the newest entry first, in the reverse order.
// The programs take a speaker's utterances in listing order (the pitch
// program writes its frames in that order; the others make their frame
// files in it). Where neither order comes out (a file system that orders
// names its own way, other than the corpus's), the pitch mode fails; the
// other modes go on, as there the gathered frame order is the listing of
// the files the run makes, which such a file system orders by name alone.
void LinkSpeaker(const std::string& src, const std::string& dst, bool pitch) {
  const Names entries = SpeakerEntries(src);
  MakeLinks(src, dst, entries);
  if (ListEntries(dst) == entries) return;
  for (const std::string& e : entries) unlink((dst + "/" + e).c_str());
  MakeLinks(src, dst, Names(entries.rbegin(), entries.rend()));
  if (ListEntries(dst) == entries || !pitch) return;
  Fail(dst + " lists the files of " + src +
       " in another order (their file systems order folders differently): make the output folder on the "
       "file system of the corpus");
}

// Bytes of each speaker's utterance files (links followed); at least 1, so
// that speakers without audio still count.
std::vector<double> SpeakerBytes(const std::string& corpus, const Names& speakers) {
  std::vector<double> bytes;
  for (const std::string& name : speakers) {
    bytes.push_back(std::max(static_cast<double>(UtteranceBytes(CorpusPath(corpus, name))), 1.0));
  }
  return bytes;
}

// shards + 1 ascending indices from 0 to weights.size(): shard k is
// [cuts[k], cuts[k + 1]). Shard k starts at the first speaker whose middle
// (the weights before it plus half its own) lies at or past k / shards of
// the total, moved where needed so that no shard is empty.
std::vector<size_t> CutPoints(const std::vector<double>& weights, size_t shards) {
  const size_t n = weights.size();
  std::vector<size_t> cuts(shards + 1, n);
  cuts[0] = 0;
  double total = 0.0;
  for (double w : weights) total += w;
  double before = 0.0;
  size_t i = 0;
  for (size_t k = 1; k < shards; ++k) {
    const double target = total * static_cast<double>(k) / static_cast<double>(shards);
    while (i < n && before + weights[i] / 2 < target) before += weights[i++];
    // Room for every shard: at least one speaker behind and one per shard ahead.
    const size_t lo = cuts[k - 1] + (n >= shards ? 1 : 0), hi = n >= shards ? n - (shards - k) : n;
    size_t cut = std::min(std::max(i, lo), hi);
    while (i < cut) before += weights[i++];
    while (i > cut) before -= weights[--i];
    cuts[k] = cut;
  }
  return cuts;
}

int Split(const std::string& mode, const std::string& corpus_arg, const std::string& work, long wanted) {
  if (mode != "rerivoz" && mode != "train" && mode != "pitch") Usage();
  if (wanted < 1) Fail("the number of shards must be at least 1");
  const std::string corpus = AbsolutePath(corpus_arg);
  const Names order = ModeSpeakers(mode, corpus_arg);
  struct stat work_stat;
  if (stat(work.c_str(), &work_stat) != 0) Fail("cannot find " + work + ": " + std::strerror(errno));
  for (const std::string& name : order) {
    struct stat st;
    if (stat(CorpusPath(corpus_arg, name).c_str(), &st) == 0 && st.st_dev == work_stat.st_dev &&
        st.st_ino == work_stat.st_ino) {
      Fail("the shards' folder " + work + " is a speaker folder of " + corpus_arg + ": make it elsewhere");
    }
  }
  WriteOrFail(work + "/order", JoinNames(order));
  const size_t total = order.size();
  const size_t shards = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(wanted), total));
  const std::vector<size_t> cuts = CutPoints(SpeakerBytes(corpus_arg, order), shards);
  for (size_t k = 0; k < shards; ++k) {
    const std::string dir = work + "/" + std::to_string(k + 1);
    MakeFolder(dir);
    MakeFolder(dir + "/corpus");
    const size_t begin = cuts[k], end = cuts[k + 1];
    Names assigned(order.begin() + static_cast<long>(begin), order.begin() + static_cast<long>(end));
    // The speaker folders, made so that the shard lists them in corpus order
    // where the file system allows (as for the files in LinkSpeaker); the
    // merge does not rely on it, the shard's console follows it.
    for (const std::string& name : assigned) MakeFolder(dir + "/corpus/" + name);
    if (ModeSpeakers(mode, dir + "/corpus") != assigned) {
      for (const std::string& name : assigned) rmdir((dir + "/corpus/" + name).c_str());
      for (auto it = assigned.rbegin(); it != assigned.rend(); ++it) MakeFolder(dir + "/corpus/" + *it);
    }
    for (const std::string& name : assigned) {
      LinkSpeaker(corpus + "/" + name, dir + "/corpus/" + name, mode == "pitch");
    }
    Names listed = ModeSpeakers(mode, dir + "/corpus");
    std::map<std::string, int> seen;
    for (const std::string& n : assigned) ++seen[n];
    for (const std::string& n : listed) --seen[n];
    for (const auto& [name, left] : seen) {
      if (left != 0) Fail("the shard folder " + dir + "/corpus does not list the speaker " + name + " once");
    }
    WriteOrFail(dir + "/listed", JoinNames(listed));
  }
  std::printf("%zu\n", shards);
  return 0;
}

size_t CountShards(const std::string& work) {
  size_t k = 0;
  struct stat st;
  while (stat((work + "/" + std::to_string(k + 1) + "/listed").c_str(), &st) == 0) ++k;
  if (k == 0) Fail("no shards in " + work);
  return k;
}

// The lines of text, each with its line end; a last line without one is
// kept as it is.
Names SplitLines(const std::string& text) {
  Names lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Each speaker's part of the merged file, filled shard by shard; written in
// the order of WORK/order.
void WriteInOrder(const std::string& out, const std::string& work, const std::string& header,
                  const std::map<std::string, std::string>& parts) {
  std::string text = header;
  for (const std::string& name : ReadNames(work + "/order")) {
    const auto it = parts.find(name);
    if (it != parts.end()) text += it->second;
  }
  WriteOrFail(out, text);
}

int MergeLines(const std::string& out, const std::string& work, const std::string& file) {
  std::map<std::string, std::string> parts;
  const size_t shards = CountShards(work);
  for (size_t k = 1; k <= shards; ++k) {
    const std::string dir = work + "/" + std::to_string(k);
    const Names listed = ReadNames(dir + "/listed");
    std::string text;
    ReadFile(dir + "/" + file, &text);  // missing: no lines
    const Names lines = SplitLines(text);
    if (!lines.empty() && lines.size() != listed.size()) {
      Fail(dir + "/" + file + " holds " + std::to_string(lines.size()) + " lines for " + std::to_string(listed.size()) +
           " speakers");
    }
    for (size_t i = 0; i < lines.size(); ++i) parts[listed[i]] = lines[i];
  }
  WriteInOrder(out, work, "", parts);
  return 0;
}

int MergeTsv(const std::string& out, const std::string& work, const std::string& file) {
  std::map<std::string, std::string> parts;
  std::string header;
  const size_t shards = CountShards(work);
  for (size_t k = 1; k <= shards; ++k) {
    const std::string dir = work + "/" + std::to_string(k);
    const std::string path = dir + "/" + file;
    std::string text;
    if (!ReadFile(path, &text)) Fail("shard " + std::to_string(k) + " wrote no " + file);
    const Names lines = SplitLines(text);
    if (lines.empty()) Fail(path + " has no header line");
    if (k == 1) header = lines[0];
    if (lines[0] != header) Fail(path + " has another header than shard 1");
    size_t row = 1;
    for (const std::string& name : ReadNames(dir + "/listed")) {
      const std::string key = Printable(name) + "\t";
      std::string& part = parts[name];
      while (row < lines.size() && lines[row].compare(0, key.size(), key) == 0) part += lines[row++];
    }
    if (row < lines.size()) {
      Fail(path + " line " + std::to_string(row + 1) + " is not a row of a speaker of the shard, in shard order");
    }
  }
  WriteInOrder(out, work, header, parts);
  return 0;
}

int Console(const std::string& work, const std::string& shard) {
  const std::string dir = work + "/" + shard;
  std::string text;
  if (!ReadFile(dir + "/console.txt", &text)) Fail("cannot read " + dir + "/console.txt: " + std::strerror(errno));
  Names lines = SplitLines(text);
  if (!lines.empty()) lines.pop_back();
  // Where each speaker's part starts, in the shard's listing order.
  const Names listed = ReadNames(dir + "/listed");
  std::vector<size_t> starts;
  size_t line = 0;
  for (const std::string& name : listed) {
    const std::string heading = "Testing " + name + "...\n";
    // A name may hold line ends: the heading then spans several lines.
    const auto heading_at = [&](size_t at) {
      std::string joined;
      for (size_t i = at; i < lines.size() && joined.size() < heading.size(); ++i) joined += lines[i];
      return joined == heading;
    };
    while (line < lines.size() && !heading_at(line)) ++line;
    if (line == lines.size()) break;
    starts.push_back(line++);
  }
  std::string out;
  if (starts.size() != listed.size()) {
    for (const std::string& l : lines) out += l;
  } else {
    std::map<std::string, std::string> parts;
    for (size_t i = 0; i < starts.size(); ++i) {
      const size_t end = i + 1 < starts.size() ? starts[i + 1] : lines.size();
      for (size_t j = starts[i]; j < end; ++j) parts[listed[i]] += lines[j];
    }
    for (size_t j = 0; j < (starts.empty() ? lines.size() : starts[0]); ++j) out += lines[j];
    for (const std::string& name : ReadNames(work + "/order")) {
      const auto it = parts.find(name);
      if (it != parts.end()) out += it->second;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int Accuracy(const std::string& path, const char* count) {
  int n = 0;
  if (!ParseWholeInt(count, 0, 1000000000, &n)) Usage();
  std::string text;
  if (!ReadFile(path, &text)) Fail("cannot read " + path + ": " + std::strerror(errno));
  PrintLine(AccuracyLine(text, n));
  return 0;
}

}  // namespace

}  // namespace speakerkit

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "split" && argc == 6) {
    uint64_t n = 0;
    if (!speakerkit::ParseWholeNumber(argv[5], 1000000000, &n)) speakerkit::Usage();
    return speakerkit::Split(argv[2], argv[3], argv[4], static_cast<long>(n));
  }
  if (what == "merge-lines" && argc == 5) return speakerkit::MergeLines(argv[2], argv[3], argv[4]);
  if (what == "merge-tsv" && argc == 5) return speakerkit::MergeTsv(argv[2], argv[3], argv[4]);
  if (what == "console" && argc == 4) return speakerkit::Console(argv[2], argv[3]);
  if (what == "accuracy" && argc == 4) return speakerkit::Accuracy(argv[2], argv[3]);
  speakerkit::Usage();
}
