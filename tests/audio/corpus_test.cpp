#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "audio/corpus.h"
#include "tests/common/run_capture.h"

using namespace speakerkit;

namespace {

TEST(CorpusNames, UtteranceAndDotTests) {
  // An utterance is told by its last three characters alone: they must be lower-case "wav", with
  // no dot needed, so "xwav" and even "wav" itself count.
  struct {
    const char* name;
    bool utterance;
  } utterances[] = {
      {"x.wav", true},  {"xwav", true},       {"wav", true}, {"a.b.wav", true}, {"x.WAV", false},
      {"x.Wav", false}, {"x.wav.bak", false}, {"wa", false}, {"", false},       {"x.wa", false},
  };
  for (const auto& c : utterances) EXPECT_EQ(IsUtteranceName(c.name), c.utterance) << c.name;
  // Only the exact names "." and ".." are dot entries; a hidden name such as ".hidden" is an
  // ordinary one.
  struct {
    const char* name;
    bool dot;
  } dots[] = {{".", true}, {"..", true}, {"...", false}, {".hidden", false}, {"", false}, {"a.", false}};
  for (const auto& c : dots) EXPECT_EQ(IsDotEntry(c.name), c.dot) << c.name;
}

// A corpus with speaker folders A and B, a hidden folder, and a regular file.
class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    // A fatal failure here skips the test body; going on with an empty root_ would put the folders
    // below "/".
    ASSERT_FALSE(root_.empty());
    for (const char* d : {"A", "B", ".hidden"}) ASSERT_EQ(mkdir((root_ + "/" + d).c_str(), 0777), 0);
    WriteFile(root_ + "/notes.txt", "x");
    // Only x.wav and xwav pass the name test here; the other three are near misses that a looser
    // match would count.
    for (const char* f : {"x.wav", "xwav", "x.WAV", "x.wav.bak", "wa"}) WriteFile(root_ + "/A/" + f, "");
    ASSERT_EQ(mkdir((root_ + "/A/sub.wav").c_str(), 0777), 0);  // a folder passes the name test too
    WriteFile(root_ + "/B/b1.wav", "");
  }
  void TearDown() override { RemoveTree(root_); }

  // The folder's non-dot entries in the order the listing returns them,
  // optionally only those reported as folders.
  std::vector<std::string> Listing(bool folders_only) {
    // The result can be compared with the functions under test only while the folder stays
    // unchanged between the two passes.
    std::vector<std::string> names;
    DIR* dir = opendir(root_.c_str());
    while (const dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == ".." || (folders_only && e->d_type != DT_DIR)) continue;
      names.push_back(n);
    }
    closedir(dir);
    return names;
  }
  // Expected utterances per root entry, matching SetUp: three in A with sub.wav included, one in
  // B, and 0 for the empty .hidden and for notes.txt, which is not a folder at all.
  int UttCount(const std::string& name) { return name == "A" ? 3 : name == "B" ? 1 : 0; }

  std::string root_;
};

TEST_F(CorpusTest, CountsPerProgram) {
  EXPECT_EQ(GetNumofSpeakers(root_, SpeakerCount::kAllEntries), 4);   // A, B, .hidden, notes.txt
  EXPECT_EQ(GetNumofSpeakers(root_, SpeakerCount::kFoldersOnly), 3);  // not notes.txt
  EXPECT_EQ(GetNumofUtterances(root_ + "/A"), 3);                     // x.wav, xwav, sub.wav
  // The doubled slash, as CorpusPath joins its parts, names the same folder as a single one.
  EXPECT_EQ(GetNumofUtterances(root_ + "//B"), 1);
  // The count does not descend: the wav names lie one level down in A and B, and no entry of the
  // root itself ends in "wav".
  EXPECT_EQ(GetNumofUtterances(root_), 0);
}

TEST_F(CorpusTest, GetNamesListsFoldersInListingOrder) {
  const std::vector<std::string> folders = Listing(true);
  ASSERT_EQ(folders.size(), 3u);
  // Room for every entry: only the three folders are filled, notes.txt is not.
  std::vector<std::string> names(4, "untouched");
  GetNames(root_, names.data(), 4);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3), folders);
  EXPECT_EQ(names[3], "untouched");

  std::vector<std::string> two(3, "untouched");
  // A limit below the number of folders: the first two are taken and the third slot must stay as
  // it was, though a third folder exists.
  GetNames(root_, two.data(), 2);
  EXPECT_EQ(two, (std::vector<std::string>{folders[0], folders[1], "untouched"}));
}

TEST_F(CorpusTest, GetNamesAndUttNumTakesEveryEntry) {
  const std::vector<std::string> all = Listing(false);
  ASSERT_EQ(all.size(), 4u);
  // One slot more than the four entries, so that a write past the limit shows up in the last one.
  std::vector<std::string> names(5, "untouched");
  std::vector<int> counts(5, -1);
  GetNamesAndUttNum(root_, names.data(), counts.data(), 4);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(names[i], all[i]);
    // Names and counts have to stay paired by index, and notes.txt must get a count of 0, not be
    // skipped or keep its -1.
    EXPECT_EQ(counts[i], UttCount(all[i])) << all[i];
  }
  EXPECT_EQ(names[4], "untouched");
  EXPECT_EQ(counts[4], -1);

  std::vector<std::string> one(2, "untouched");
  std::vector<int> one_count(2, -1);
  // With a limit of 1 both arrays must stop after the first entry, whichever one the listing
  // returns first.
  GetNamesAndUttNum(root_, one.data(), one_count.data(), 1);
  EXPECT_EQ(one, (std::vector<std::string>{all[0], "untouched"}));
  EXPECT_EQ(one_count, (std::vector<int>{UttCount(all[0]), -1}));
}

TEST_F(CorpusTest, ListsInListingOrderWithEachProgramsRule) {
  EXPECT_EQ(ListSpeakers(root_, SpeakerCount::kAllEntries), Listing(false));
  EXPECT_EQ(ListSpeakers(root_, SpeakerCount::kFoldersOnly), Listing(true));
  EXPECT_EQ(ListEntries(root_), Listing(false));
  // The utterances of A in listing order: x.wav, xwav and the folder sub.wav.
  std::vector<std::string> want;
  DIR* dir = opendir((root_ + "/A").c_str());
  while (const dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    // The names are spelled out instead of asking IsUtteranceName, so the expectation does not
    // depend on the code under test.
    if (n == "x.wav" || n == "xwav" || n == "sub.wav") want.push_back(n);
  }
  closedir(dir);
  EXPECT_EQ(ListUtterances(root_ + "/A"), want);
  EXPECT_EQ(ListUtterances(root_ + "//B"), std::vector<std::string>{"b1.wav"});
  EXPECT_EQ(CorpusPath(root_, "A"), root_ + "//A");
}

TEST_F(CorpusTest, TellsWhyAFolderCannotBeListed) {
  struct {
    std::string folder;
    // The errno expected from opening the folder, or 0 when it opens. The empty .hidden gives 0,
    // which tells an empty folder from one that cannot be listed.
    int open_errno;
  } cases[] = {{root_, 0}, {root_ + "/.hidden", 0}, {root_ + "/missing", ENOENT}, {root_ + "/notes.txt", ENOTDIR}};
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a 0 afterwards proves that the call stored it on
    // success too.
    int got = -1;
    const std::vector<std::string> listed = ListSpeakers(c.folder, SpeakerCount::kFoldersOnly, &got);
    EXPECT_EQ(got, c.open_errno) << c.folder;
    if (c.open_errno != 0) {
      EXPECT_TRUE(listed.empty()) << c.folder;
    }
  }
}

// Empty and unlistable folders (missing, a regular file) give 0 and fill nothing.
TEST_F(CorpusTest, EmptyOrUnlistableFolders) {
  for (const std::string& folder : {root_ + "/.hidden", root_ + "/missing", root_ + "/notes.txt"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(GetNumofSpeakers(folder, SpeakerCount::kAllEntries), 0);
    EXPECT_EQ(GetNumofSpeakers(folder, SpeakerCount::kFoldersOnly), 0);
    EXPECT_EQ(GetNumofUtterances(folder), 0);
    // A single slot with a limit of 1: there is room to write, so an unchanged marker means that
    // nothing was found, not that the limit stopped it.
    std::string name = "untouched";
    int count = -1;
    GetNames(folder, &name, 1);
    GetNamesAndUttNum(folder, &name, &count, 1);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(count, -1);
  }
}

// A speaker folder without an utterance but with audio in other forms gets
// the line that names the cause; one with any utterance, or with no audio
// at all, gets none. Folders and files of other kinds are not counted.
TEST(CorpusOtherAudio, NamesFoldersWithAudioButNoWave) {
  const std::string root = MakeTempDir();
  ASSERT_FALSE(root.empty());
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::string line;
  } cases[] = {
      {"flac and mp3",
       {"a.flac", "b.MP3", "c.ogg", "notes.txt"},
       "Speaker s has 3 audio files but none in WAVE form (.wav): convert them with scripts/prepare_corpus"},
      {"one file in capitals",
       {"a.WAV"},
       "Speaker s has 1 audio file but none in WAVE form (.wav): convert them with scripts/prepare_corpus"},
      {"a wav beside them", {"a.flac", "b.wav"}, ""},
      {"no audio", {"notes.txt", "flac", ".flac"}, ""},
      {"empty", {}, ""},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = root + "/" + std::to_string(k++);
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir + "/old.flac").c_str(), 0777), 0);  // a folder: not a file
    for (const std::string& f : c.files) WriteFile(dir + "/" + f, "x");
    EXPECT_EQ(speakerkit::NoWaveFormLine("s", dir), c.line);
  }
  EXPECT_EQ(NoWaveFormLine("s", root + "/missing"), "");
  RemoveTree(root);
}

}  // namespace
