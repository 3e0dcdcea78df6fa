// The check of a model's values and the reasons a model file is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gmm/model_check.h"
#include "tests/common/run_capture.h"
#include "tests/common/temp_dir_test.h"
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

// Two tables of cases pin the texts by which a bad model is refused. The first builds models in
// memory and runs CheckModelValues on them; the second writes small files and runs
// ReadCheckedModel, which covers both faults of the text and unusable values read from it.
// Messages are compared whole, and an empty message means that the model was taken. States, fields
// and words are counted from 1 in the messages, while the vectors here are indexed from 0.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Two states of two dimensions, every value usable: priors 0.4 0.6, means
// (1, 2) and (3, 4), variances 1 and 2 on the diagonals, 0 off them.
struct TwoStates {
  std::vector<float> priors{0.4f, 0.6f};
  std::vector<float> means{1, 2, 3, 4};
  // Entry (i, j) of state k is at (k * 2 + i) * 2 + j, all counted from 0: index 5 is row 0,
  // column 1 of the second state, and index 7 is its second variance.
  std::vector<float> covs{1, 0, 0, 2, 1, 0, 0, 2};
};

TEST(ModelCheck, NamesTheFirstUnusableValueWithItsStateAndField) {
  struct Case {
    const char* what;
    void (*spoil)(TwoStates*);
    std::string message;  // "" : usable
  };
  // -0.0f compares equal to 0, so it fails the test for above 0 and is printed with its sign. The
  // off-diagonal -0.5 is set on one side only and still passes, so symmetry is not asked for. The
  // last case spoils a prior and a mean of one state and expects the prior to be named, which
  // fixes the order of the checks within a state.
  const Case cases[] = {
      {"usable", [](TwoStates*) {}, ""},
      {"a prior of 0 is usable", [](TwoStates* m) { m->priors[0] = 0.0f; }, ""},
      {"a negative covariance off the diagonal is usable", [](TwoStates* m) { m->covs[5] = -0.5f; }, ""},
      {"zero variance", [](TwoStates* m) { m->covs[7] = 0.0f; },
       "Model file F: state 2 of 2: variance 2 is 0, a variance must be above 0"},
      {"negative variance", [](TwoStates* m) { m->covs[0] = -1.0f; },
       "Model file F: state 1 of 2: variance 1 is -1, a variance must be above 0"},
      {"negative zero variance", [](TwoStates* m) { m->covs[3] = -0.0f; },
       "Model file F: state 1 of 2: variance 2 is -0, a variance must be above 0"},
      {"infinite variance", [](TwoStates* m) { m->covs[4] = kInf; },
       "Model file F: state 2 of 2: variance 1 is inf, not a finite number"},
      {"NaN off the diagonal", [](TwoStates* m) { m->covs[1] = kNan; },
       "Model file F: state 1 of 2: covariance (1, 2) is nan, not a finite number"},
      {"negative prior", [](TwoStates* m) { m->priors[1] = -0.25f; },
       "Model file F: state 2 of 2: prior is -0.25, a prior must not be below 0"},
      {"NaN prior", [](TwoStates* m) { m->priors[0] = kNan; },
       "Model file F: state 1 of 2: prior is nan, not a finite number"},
      {"infinite mean", [](TwoStates* m) { m->means[3] = -kInf; },
       "Model file F: state 2 of 2: mean 2 is -inf, not a finite number"},
      {"the first bad value of several", [](TwoStates* m) { m->means[3] = kNan, m->priors[1] = -1.0f; },
       "Model file F: state 2 of 2: prior is -1, a prior must not be below 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoStates values;
    c.spoil(&values);
    GaussianMixture model;
    SetModel(model, 2, 2, values.priors, values.means, values.covs);
    EXPECT_EQ(CheckModelValues(model, "Model file F").message, c.message);
  }
  GaussianMixture empty;
  EXPECT_EQ(CheckModelValues(empty, "The background model").message, "The background model holds no model");
}

class ModelFileRefusal : public TempDirTest {};

// What a file TryLoadParams refuses is found to hold, and a file it takes
// is checked for its values.
TEST_F(ModelFileRefusal, SaysWhyTheFileWasRefused) {
  struct Case {
    const char* what;
    std::string text;
    std::string reason;  // after "Model file <path>"
  };
  const std::string long_word(40, 'x');
  // Words are counted over the whole text, header included: in "2 1 1 0 0 1e39" the last is word
  // 6. The count of numbers leaves the header out: 2 states of 2 dimensions need 2 priors + 4
  // means + 8 covariance entries = 14, and the cut file holds 10. A reason that starts with a
  // colon comes from the check of the values.
  const Case cases[] = {
      {"empty", "", " is malformed: it is empty"},
      {"blank", " \n\t\n", " is malformed: it is empty"},
      {"one header number", "2\n", " is malformed: it ends inside its header (dimension, states)"},
      {"header of zero states", "2 0\n",
       " is malformed: its header (dimension, states) must be two whole numbers "
       "above 0, word 2 is '0'"},
      {"header not a number", "two 1\n1\n",
       " is malformed: its header (dimension, states) must be two whole "
       "numbers above 0, word 1 is 'two'"},
      {"nan mean", "2 1\n1\nnan 0\n1 0 0 1\n", " is malformed: word 4 ('nan') is not a number"},
      {"hexadecimal", "2 1\n1\n0x1 0\n1 0 0 1\n", " is malformed: word 4 ('0x1') is not a number"},
      {"a long word is cut", "2 1\n1\n0 " + long_word + "\n1 0 0 1\n",
       " is malformed: word 5 ('" + long_word.substr(0, 24) + "...') is not a number"},
      {"a control character is shown as ?", "2 1\n1\n0 a\x01z\n1 0 0 1\n",
       " is malformed: word 5 ('a?z') is not a number"},
      {"out of range", "2 1\n1\n0 0\n1e39 0 0 1\n", " is malformed: word 6 ('1e39') is out of the range of a float"},
      {"cut short", "2 2\n0.5 0.5\n0 0\n1 1\n1 0 0 1\n",
       " is malformed: it ends after 10 of the 14 numbers its header (2 dimensions, 2 states) promises"},
      {"zero variance", "2 1\n1\n0 0\n1 0 0 0\n", ": state 1 of 1: variance 2 is 0, a variance must be above 0"},
      {"usable, words after the model are not read", "2 1\n1\n0 0\n1 0 0 1\nnan\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("m.txt");
    WriteFile(path, c.text);
    GaussianMixture model;
    const std::string problem = ReadCheckedModel(path, &model).message;
    // A usable file gives an empty message without even the path, so the prefix is joined only to
    // a non-empty reason.
    EXPECT_EQ(problem, c.reason.empty() ? "" : "Model file " + path + c.reason);
  }
  GaussianMixture model;
  EXPECT_EQ(ReadCheckedModel(Path("none.txt"), &model).message,
            "Model file " + Path("none.txt") + " cannot be opened: No such file or directory");
  // On Linux a folder can be opened for reading and only the read itself fails, so it needs a case
  // apart from the file that cannot be opened.
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0777), 0);
  EXPECT_EQ(ReadCheckedModel(Path("dir"), &model).message, "Model file " + Path("dir") + " is a folder");
}

}  // namespace
