// Model parameter files, data matrix files and the console dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <random>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/run_capture.h"
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

// Pins the text formats of model and data files, what the readers make of damaged input, and the
// console dump. Each test works in a temporary folder of its own, made in SetUp and removed in
// TearDown; the folder's path also serves as a name that exists but is not a readable file.
// Expected results come from literal text, from Rounded6 for values that went through six digits,
// or from standard streams in the classic locale, which act as the reference for the writers and
// readers in the last two tests.
class GmmFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// The value a float takes after writing it with %g and reading it back.
float Rounded6(float x) {
  // %g keeps six significant digits: 123456789 is written as 1.23457e+08 and comes back as
  // 123457000. Tests compare with this value exactly, since the digits in the file fix the float
  // that is read.
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(x));
  return std::strtof(text, nullptr);
}

TEST_F(GmmFileTest, SavedFileLayoutIsExact) {
  GaussianMixture g;
  // Covariance 0 is not symmetric so the column-by-column order shows.
  SetModel(g, 2, 3, {0.25f, 0.75f}, {1.0f, 2.5f, -3.0f, 1e-5f, 123456789.0f, 1.0f / 3.0f},
           {1, 2, 3, 4, 5, 6, 7, 8, 9,  //
            0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1e-7f});
  g.saveParams(Path("m.txt").c_str());
  // The header gives the dimension before the number of states. Each mean takes one line, and each
  // covariance is written column by column: the first matrix has the rows 1 2 3, 4 5 6, 7 8 9, so
  // its first line is 1 4 7.
  EXPECT_EQ(ReadFile(Path("m.txt")),
            "3  2\n"
            "0.25  0.75  \n"
            "1  2.5  -3  \n"
            "1e-05  1.23457e+08  0.333333  \n"
            "1  4  7  \n"
            "2  5  8  \n"
            "3  6  9  \n"
            "0.5  0  0  \n"
            "0  0.5  0  \n"
            "0  0  1e-07  \n");

  GaussianMixture uniform;
  SetModel(uniform, 3, 1, {1.0f / 3, 1.0f / 3, 1.0f / 3}, {0, 0, 0}, {1, 1, 1});
  uniform.saveParams(Path("u.txt").c_str());
  const std::string text = ReadFile(Path("u.txt"));
  // The header "1  3\n" is five characters long, so the search from index 5 finds the end of the
  // second line, and the text compared is the first two lines.
  EXPECT_EQ(text.substr(0, text.find('\n', 5) + 1), "1  3\n0.333333  0.333333  0.333333  \n");
}

// TrySaveParams tells whether the whole file was written: a folder that is
// not there and a device that is always full are failures.
TEST_F(GmmFileTest, TrySaveParamsReportsAnIncompleteWrite) {
  GaussianMixture g;
  SetModel(g, 2, 2, {0.5f, 0.5f}, {0, 0, 1, 1}, {1, 0, 0, 1, 1, 0, 0, 1});
  EXPECT_TRUE(g.TrySaveParams(Path("m.txt").c_str()));
  EXPECT_EQ(ReadFile(Path("m.txt")), "2  2\n0.5  0.5  \n0  0  \n1  1  \n1  0  \n0  1  \n1  0  \n0  1  \n");
  EXPECT_FALSE(g.TrySaveParams(Path("no/such/m.txt").c_str()));
  EXPECT_FALSE(g.TrySaveParams(dir_.c_str()));
  // Writes to /dev/full can succeed while they only fill a buffer; the error comes when the buffer
  // is flushed. The result must therefore take in the flush or close, not just the opening.
  // Systems without the device skip this step.
  if (FileExists("/dev/full")) {
    EXPECT_FALSE(g.TrySaveParams("/dev/full"));
  }
}

TEST_F(GmmFileTest, RoundTripKeepsSixDigitsAndIgnoresLineStructure) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
  const int K = 3, D = 4;
  std::vector<float> priors(K), means(K * D), covs(K * D * D);
  // These priors lie in [-1, 1] and need not add up to 1; loadParams takes them as they are, since
  // it reads numbers without judging them as CheckModelValues does.
  for (auto& p : priors) p = any(rng) / 1000.0f;
  // Dividing by powers from 10^0 to 10^8 gives magnitudes that %g writes both in plain and in
  // exponent form.
  for (auto& m : means) m = any(rng) / std::pow(10.0f, static_cast<float>(rng() % 9));
  // One draw fills both (i, j) and (j, i), so the matrices are symmetric and the order in which a
  // file lists their entries does not matter here.
  for (int k = 0; k < K; k++)
    for (int i = 0; i < D; i++)
      for (int j = 0; j <= i; j++) covs[(k * D + i) * D + j] = covs[(k * D + j) * D + i] = any(rng) / 7.0f;
  GaussianMixture g;
  SetModel(g, K, D, priors, means, covs);
  g.saveParams(Path("m.txt").c_str());

  // The same numbers all on one line, and spread with tabs and CR LF.
  std::string text = ReadFile(Path("m.txt")), one_line, tabs;
  for (char c : text) one_line += (c == '\n') ? ' ' : c;
  for (char c : text) tabs += (c == '\n') ? std::string("\r\n\t") : std::string(1, c);
  WriteFile(Path("one.txt"), one_line);
  WriteFile(Path("tabs.txt"), tabs);

  for (const char* name : {"m.txt", "one.txt", "tabs.txt"}) {
    SCOPED_TRACE(name);
    GaussianMixture back;
    ASSERT_EQ(back.loadParams(Path(name).c_str()), 1);
    ASSERT_EQ(back.nbStates, K);
    ASSERT_EQ(back.dim, D);
    for (int k = 0; k < K; k++) {
      EXPECT_EQ(back.priors[k], Rounded6(priors[k]));
      for (int i = 0; i < D; i++) {
        EXPECT_EQ(back.mu(k, i), Rounded6(means[k * D + i]));
        for (int j = 0; j < D; j++) EXPECT_EQ(back.sigma[k](i, j), Rounded6(covs[(k * D + i) * D + j]));
      }
    }
  }
}

TEST_F(GmmFileTest, MissingFileReturnsZeroAndKeepsTheModel) {
  GaussianMixture g;
  testing::internal::CaptureStdout();
  EXPECT_EQ(g.loadParams(Path("absent.txt").c_str()), 0);
  EXPECT_TRUE(ModelIsEmpty(g));
  EXPECT_EQ(g.loadParams(dir_.c_str()), 0);  // a folder is not a model file
  // A file that cannot be read is passed over in silence, and the model is kept; only a file that
  // was read and found malformed prints a line and empties the model, as the next test shows.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  SetModel(g, 1, 1, {1}, {2}, {3});
  EXPECT_EQ(g.loadParams(Path("absent.txt").c_str()), 0);
  EXPECT_EQ(g.nbStates, 1);
  EXPECT_EQ(g.mu(0, 0), 2.0f);
}

TEST_F(GmmFileTest, MalformedFilesEmptyTheModel) {
  const struct {
    const char* what;
    // A header of D and K promises K + K * D + K * D * D numbers. "2  1" needs 1 + 2 + 4 = 7, so
    // three are too few, and so are six followed by a semicolon. For the huge counts that sum is
    // near 1e28, beyond 64 bits, so they must be refused before a size worked out from them is
    // used.
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"counts only", "1 1"},
      {"zero dimension", "0  2\n0.5  0.5  \n\n\n"},
      {"zero states", "2  0\n\n"},
      {"negative states", "1  -1\n1  \n2  \n3  \n"},
      {"non-numeric count", "x 1\n1 2 3\n"},
      {"fractional dimension", "1.5 1\n1 2 3\n"},
      {"counts beyond the file size", "2  1\n1  \n0  0  \n"},
      {"huge counts", "2147483647  2147483647\n1 2 3\n"},
      {"count overflow", "99999999999 1\n1 1 1\n"},
      {"ends early", "1  1\n1  2          \n"},
      {"non-numeric value", "1  1\n1  abc  3  \n"},
      {"value out of range", "1  1\n1  1e999  3  \n"},
      {"missing covariance entry", "2  1\n1  \n0  0  \n1  0  0 ;     \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("bad.txt");
    WriteFile(path, c.text);
    GaussianMixture g;
    // The model starts out filled, so that finding it empty afterwards shows that the failed load
    // cleared it.
    SetModel(g, 2, 2, {0.5f, 0.5f}, {0, 0, 1, 1}, {1, 0, 0, 1, 1, 0, 0, 1});
    testing::internal::CaptureStdout();
    EXPECT_EQ(g.loadParams(path.c_str()), 0);
    EXPECT_TRUE(ModelIsEmpty(g));
    GaussianMixture again;  // an empty model stays empty
    EXPECT_EQ(again.loadParams(path.c_str()), 0);
    EXPECT_TRUE(ModelIsEmpty(again));
    // Both loads ran inside one capture, hence the same line twice.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Model file " + path + " is malformed\nModel file " + path + " is malformed\n");
  }
}

TEST_F(GmmFileTest, DebugDump) {
  GaussianMixture g;
  SetModel(g, 2, 1, {0.25f, 0.75f}, {1.5f, -2.0f}, {0.5f, 1e-7f});
  testing::internal::CaptureStdout();
  g.debug();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Nb state : 2\n"
            "Dimensions : 1\n"
            "Priors : 0.25 0.75 \n"
            "Means :Matrix 2x1\n1.5 \n-2 \n"
            "Covariance Matrices :Matrix 1x1\n0.5 \nMatrix 1x1\n1e-07 \n");
}

TEST_F(GmmFileTest, LoadDataFileCases) {
  std::string wide;
  std::vector<float> wide_row;
  // Each value is a whole number plus 1/8, which a float holds exactly, so the rows can be
  // compared for equality. The 400 words with their spaces make a line of 3090 characters.
  for (int i = 0; i < 400; i++) {
    wide += std::to_string(i) + ".125 ";
    wide_row.push_back(static_cast<float>(i) + 0.125f);
  }
  // The first line sets the number of columns: the numbers before its first word that is not one,
  // so "1 2 x 4" gives two. Later rows are cut to that width or filled up with zeros, and a word
  // that is not a number ends its row: "4 x 6" becomes 4, 0, 0.
  const struct {
    const char* what;
    std::string text;
    std::vector<std::vector<float>> rows;
  } cases[] = {
      {"two lines", "1 2 3\n4 5 6\n", {{1, 2, 3}, {4, 5, 6}}},
      {"last line without line feed", "1 2 3\n4 5 6", {{1, 2, 3}, {4, 5, 6}}},
      {"one line without line feed", "1 2 3", {{1, 2, 3}}},
      {"empty file", "", {}},
      {"short second line", "1 2 3 \n4 \n", {{1, 2, 3}, {4, 0, 0}}},
      {"long second line", "1 2\n3 4 5 6\n", {{1, 2}, {3, 4}}},
      {"text ends a row", "1 2 3\n4 x 6\n", {{1, 2, 3}, {4, 0, 0}}},
      {"columns counted to the first text", "1 2 x 4\n5 6 7 8\n", {{1, 2}, {5, 6}}},
      {"CR LF and tabs", "1\t2\r\n3\t4\r\n", {{1, 2}, {3, 4}}},
      {"exponents", "1e-05 -2.5e+08\n", {{1e-5f, -2.5e8f}}},
      {"a line longer than 1024 characters", wide + "\n" + wide, {wide_row, wide_row}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("d.txt"), c.text);
    GaussianMixture g;
    EXPECT_EQ(Rows(g.loadDataFile(Path("d.txt").c_str())), c.rows);
    Matrix from_text;
    speakerkit::LoadDataText(c.text, &from_text);
    EXPECT_EQ(Rows(from_text), c.rows);
  }
}

TEST_F(GmmFileTest, LoadDataFileMissingIsReported) {
  const std::string path = Path("absent.txt");
  // Filled beforehand, so that the check after the failed calls can tell that they did not touch
  // it.
  Matrix data = Mat({{1, 2}});
  for (const std::string& name : {path, dir_}) {
    EXPECT_EQ(GaussianMixture::TryLoadDataFile(name.c_str(), &data).message, "\nError opening file " + name + "\n");
  }
  EXPECT_EQ(GaussianMixture::TryLoadDataFile(NULL, &data).message, "\nError opening file \n");
  EXPECT_EQ(Rows(data), Rows(Mat({{1, 2}})));  // left alone

  // The designed call prints it and ends the process.
  RunResult r = RunInChild([&] {
    GaussianMixture g;
    g.loadDataFile(path.c_str());
  });
  // Only the low eight bits of an exit code reach the parent, so -1 arrives as 255.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "\nError opening file " + path + "\n");
}

TEST_F(GmmFileTest, SaveDataFileFormatAndRoundTrip) {
  GaussianMixture g;
  EXPECT_EQ(g.saveDataFile(Path("d.txt").c_str(), Mat({{1, 0.5f}, {2, 1e-7f}})), 1);
  EXPECT_EQ(ReadFile(Path("d.txt")), "1 0.5 \n2 1e-07 \n");
  EXPECT_EQ(g.saveDataFile(Path("no/such/folder.txt").c_str(), Mat({{1}})), 1);

  std::mt19937 rng(11);
  std::uniform_real_distribution<float> any(-50.0f, 50.0f);
  Matrix m(5, 3, false);
  for (unsigned int r = 0; r < 5; r++)
    for (unsigned int c = 0; c < 3; c++) m(r, c) = any(rng) / 3.0f;
  g.saveDataFile(Path("r.txt").c_str(), m);
  Matrix back = g.loadDataFile(Path("r.txt").c_str());
  ASSERT_EQ(back.RowSize(), 5u);
  ASSERT_EQ(back.ColumnSize(), 3u);
  for (unsigned int r = 0; r < 5; r++)
    for (unsigned int c = 0; c < 3; c++) EXPECT_EQ(back(r, c), Rounded6(m(r, c)));
}

}  // namespace

namespace {

// The model file as a classic-locale stream writes it: the route the file
// writers stand in for.
std::string StreamModelText(const GaussianMixture& g) {
  std::ostringstream out;
  // The classic locale keeps out a decimal comma or digit grouping from a global locale. The
  // stream's default precision of six digits matches %g.
  out.imbue(std::locale::classic());
  out << g.dim << "  " << g.nbStates << "\n";
  for (int k = 0; k < g.nbStates; k++) out << g.priors[k] << "  ";
  out << "\n";
  for (int k = 0; k < g.nbStates; k++) {
    for (int i = 0; i < g.dim; i++) out << g.mu.Array()[k * g.dim + i] << "  ";
    out << "\n";
  }
  for (int k = 0; k < g.nbStates; k++) {
    for (int l = 0; l < g.dim; l++) {
      for (int r = 0; r < g.dim; r++) out << g.sigma[k].Array()[r * g.dim + l] << "  ";
      out << "\n";
    }
  }
  return out.str();
}

// Floats of every class for the file tests: random bit patterns (finite),
// subnormals, the floor value, extremes, negative values.
std::vector<float> FileValues(std::mt19937& rng, size_t n) {
  // These come first, so even the smallest model in the tests holds them; the loop then adds
  // random values, and the final resize drops one that goes beyond n.
  std::vector<float> v = {1e-40f, -1e-40f, 1.4e-45f, 1.17549435e-38f, 3.4028235e38f, -3.4028235e38f,
                          0.0f,   -0.0f,   0.5f,     -123456.789f,    1e-5f,         0.01001f};
  while (v.size() < n) {
    const uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    // A random pattern can be an infinity or a NaN, which the stream route would not read back, so
    // those are skipped.
    if (std::isfinite(f)) v.push_back(f);
    std::normal_distribution<float> cepstrum(0.0f, 6.0f);
    v.push_back(cepstrum(rng));
  }
  v.resize(n);
  return v;
}

}  // namespace

// saveParams writes what the stream route writes, byte for byte, and
// loadParams reads what stream extraction reads, bit for bit, on models
// holding every class of float; hand-edited forms the fast reader does not
// take (a '+' sign, an exponent with a capital E and a '+', hexadecimal)
// still read as the stream reads them.
TEST_F(GmmFileTest, ModelFilesMatchTheStreamRoute) {
  std::mt19937 rng(606);
  for (int round = 0; round < 5; round++) {
    const int K = 3 + round, D = 4 + round;
    const std::vector<float> v = FileValues(rng, static_cast<size_t>(K + K * D + K * D * D));
    GaussianMixture g;
    SetModel(g, K, D, std::vector<float>(v.begin(), v.begin() + K),
             std::vector<float>(v.begin() + K, v.begin() + K + K * D),
             std::vector<float>(v.begin() + K + K * D, v.end()));
    const std::string path = Path("m" + std::to_string(round) + ".txt");
    g.saveParams(path.c_str());
    const std::string text = ReadFile(path);
    ASSERT_EQ(StreamModelText(g), text);

    std::string edited = text;
    if (round == 1) edited.replace(edited.find('\n') + 1, 0, "+");
    // An extra word before the first prior: a stream either stops inside it or reads it, and then
    // each later value moves on by one. The reference read below decides which result is expected,
    // through complete.
    if (round == 2) edited.replace(edited.find('\n') + 1, 0, "0x1p-2 ");
    if (round == 3) edited = "  \r\n" + edited;
    WriteFile(path, edited);
    std::istringstream in(edited);
    in.imbue(std::locale::classic());
    int d = 0, k = 0;
    in >> d >> k;
    std::vector<float> want;
    float x;
    while (want.size() < static_cast<size_t>(K + K * D + K * D * D) && in >> x) want.push_back(x);
    const bool complete = want.size() == static_cast<size_t>(K + K * D + K * D * D);
    GaussianMixture back;
    // A refused file prints a message, which is captured only to keep it out of the test's output.
    testing::internal::CaptureStdout();
    const int loaded = back.loadParams(path.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(complete ? 1 : 0, loaded) << "round " << round;
    if (!complete) continue;
    std::vector<float> got(back.priors, back.priors + K);
    got.insert(got.end(), back.mu.Array(), back.mu.Array() + K * D);
    // Values are compared in file order against each matrix's row order. The loader thus fills
    // rows from what the writer lists by columns, which gives the same matrix when it is
    // symmetric.
    for (int s = 0; s < K; s++) got.insert(got.end(), back.sigma[s].Array(), back.sigma[s].Array() + D * D);
    for (size_t i = 0; i < want.size(); i++)
      ASSERT_EQ(Bits(want[i]), Bits(got[i])) << "round " << round << " value " << i;
  }
}

// Data files the same way: saveDataFile against the stream route, and
// loadDataFile against stream extraction line by line, the feature text's
// "%f " values and CR LF line ends included.
TEST_F(GmmFileTest, DataFilesMatchTheStreamRoute) {
  std::mt19937 rng(707);
  const std::vector<float> v = FileValues(rng, 40 * 7);
  Matrix m(40, 7, false);
  std::copy(v.begin(), v.end(), m.Array());
  GaussianMixture g;
  g.saveDataFile(Path("d.txt").c_str(), m);
  std::ostringstream want;
  want.imbue(std::locale::classic());
  for (unsigned int r = 0; r < 40; r++) {
    for (unsigned int c = 0; c < 7; c++) want << m(r, c) << " ";
    want << "\n";
  }
  ASSERT_EQ(want.str(), ReadFile(Path("d.txt")));

  std::string fixed;
  for (unsigned int r = 0; r < 40; r++) {
    for (unsigned int c = 0; c < 7; c++) {
      char buf[512];
      // The largest float needs 39 digits before the point, so a value takes at most 48 characters
      // with sign, six decimals and space. Tiny values become 0.000000 or -0.000000.
      std::snprintf(buf, sizeof buf, "%f ", static_cast<double>(m(r, c)));
      fixed += buf;
    }
    // The stray "1e" is an eighth word on a line of seven columns, so it must not change any value
    // of the row.
    fixed += r == 5 ? "\r\n" : (r == 9 ? "1e \n" : "\r\n");  // one line with a stray token
  }
  // The second text stops before the stray word, which leaves ten rows, the last one closed by CR
  // LF.
  for (const std::string& text : {fixed, fixed.substr(0, fixed.find("1e \n")) + "\r\n"}) {
    WriteFile(Path("f.txt"), text);
    Matrix got = g.loadDataFile(Path("f.txt").c_str());
    Matrix from_text;
    speakerkit::LoadDataText(text, &from_text);
    ASSERT_EQ(from_text.RowSize(), got.RowSize());
    ASSERT_EQ(from_text.ColumnSize(), got.ColumnSize());
    // Comparing bytes tells -0 from 0, which == would not.
    EXPECT_EQ(std::memcmp(from_text.Array(), got.Array(), sizeof(float) * got.RowSize() * got.ColumnSize()), 0);
    std::istringstream lines(text);
    std::string line;
    unsigned int r = 0;
    while (std::getline(lines, line)) {
      std::istringstream in(line);
      in.imbue(std::locale::classic());
      for (unsigned int c = 0; c < got.ColumnSize(); c++) {
        float x = 0.0f;
        // A failed extraction counts as 0, the value the loader fills in. The stream stays failed
        // after it, so the rest of that row is not compared.
        if (!(in >> x)) x = 0.0f;
        ASSERT_EQ(Bits(x), Bits(got(r, c))) << "row " << r << " column " << c;
        if (x == 0.0f && !in) break;
      }
      r++;
    }
    ASSERT_EQ(r, got.RowSize());
    ASSERT_EQ(7u, got.ColumnSize());
  }
}
