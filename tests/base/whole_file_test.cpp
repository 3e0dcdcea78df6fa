/*
 * Writes files into a temporary folder and reads them back byte for byte, whole or from an open
 * stream's current position.
 */
#include "base/whole_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/temp_dir_test.h"

using namespace speakerkit;

namespace {

class WholeFileTest : public TempDirTest {};

TEST_F(WholeFileTest, EveryByteAsOnDisk) {
  // Empty, binary with NUL and CR LF, and larger than one read block.
  std::string big(200000, 'x');
  // The cast keeps the low 8 bits: i = 37 gives 259, stored as 3. As 7 is odd, 256 bytes in a row
  // take all byte values.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The explicit length 6 keeps the bytes after the NUL.
  for (const std::string& bytes : {std::string(), std::string("a\0b\r\n\xff", 6), big}) {
    WriteFile(Path("f"), bytes);
    // Old content in the target must be replaced, not appended to.
    std::string text = "left over";
    ASSERT_TRUE(ReadWholeFile(Path("f"), &text));
    EXPECT_EQ(text, bytes);
    std::vector<unsigned char> raw(3, 1);
    ASSERT_TRUE(ReadWholeFile(Path("f"), &raw));
    EXPECT_EQ(std::string(raw.begin(), raw.end()), bytes);
  }
}

TEST_F(WholeFileTest, MissingOrFolderIsRefused) {
  std::string text = "x";
  errno = 0;
  EXPECT_FALSE(ReadWholeFile(Path("missing"), &text));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(ReadWholeFile(dir_, &text));  // a folder opens but cannot be read
}

TEST_F(WholeFileTest, RestFromTheCurrentPosition) {
  WriteFile(Path("f"), "header\nrest of it");
  FILE* f = std::fopen(Path("f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // 7 is the length of "header\n", so reading starts at "rest".
  ASSERT_EQ(std::fseek(f, 7, SEEK_SET), 0);
  std::string text = "kept:";
  EXPECT_TRUE(ReadRest(f, &text));
  EXPECT_EQ(text, "kept:rest of it");
  std::fclose(f);
}

}  // namespace
