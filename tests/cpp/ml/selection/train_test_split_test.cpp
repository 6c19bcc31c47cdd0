#include "ml/selection/train_test_split.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace verided::ml::selection {
namespace {

// Row i of the 10 × 2 fixture holds (i, 100 + i), y[i] = 1000 + i.
struct Fixture {
  std::vector<double> x, y;
  Fixture() {
    for (int i = 0; i < 10; ++i) {
      x.push_back(i);
      x.push_back(100 + i);
      y.push_back(1000 + i);
    }
  }
  core::MatrixView xv() const { return core::MatrixView::row_major(x.data(), 10, 2); }
};

TEST(TrainTestSplitTest, TestRowCountsRoundHalvesAwayFromZero) {
  const Fixture f;
  struct Case {
    double test_size;
    std::size_t n_test;
  };
  for (const Case c : {Case{0.2, 2}, Case{0.25, 3}, Case{0.05, 1}, Case{0.999, 9}, Case{0.5, 5}}) {
    auto split = train_test_split(f.xv(), f.y, c.test_size, std::nullopt, false);
    ASSERT_TRUE(split) << c.test_size;
    EXPECT_EQ(split->y_test.size(), c.n_test) << c.test_size;
    EXPECT_EQ(split->x_test.rows(), c.n_test) << c.test_size;
    EXPECT_EQ(split->y_train.size(), 10 - c.n_test) << c.test_size;
    // Unshuffled, the test rows are the last ones.
    EXPECT_EQ(split->y_test.back(), 1009);
    EXPECT_EQ(split->y_train.front(), 1000);
  }
}

TEST(TrainTestSplitTest, ShuffledRowsStayTogetherAndRepeatForASeed) {
  const Fixture f;
  // A column-major copy read through its strides gives the same split.
  std::vector<double> by_column(20);
  for (int i = 0; i < 10; ++i) {
    by_column[i] = i;
    by_column[10 + i] = 100 + i;
  }
  const core::MatrixView column_major(by_column.data(), 10, 2, 1, 10);
  auto a = train_test_split(f.xv(), f.y, 0.3, 7);
  auto b = train_test_split(column_major, f.y, 0.3, 7);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->x_train, b->x_train);
  EXPECT_EQ(a->y_test, b->y_test);
  std::vector<double> all = a->y_train;
  all.insert(all.end(), a->y_test.begin(), a->y_test.end());
  for (std::size_t r = 0; r < a->y_train.size(); ++r) {
    EXPECT_EQ(a->x_train(r, 0) + 1000, a->y_train[r]);
    EXPECT_EQ(a->x_train(r, 1) + 900, a->y_train[r]);
  }
  std::sort(all.begin(), all.end());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(all[i], 1000 + i);
  // The order seed 7 gives, worked out by an independent model of the bounded shuffle.
  EXPECT_EQ(a->y_train, (std::vector<double>{1005, 1007, 1009, 1006, 1003, 1008, 1002}));
  EXPECT_EQ(a->y_test, (std::vector<double>{1001, 1000, 1004}));
}

TEST(TrainTestSplitTest, Errors) {
  const Fixture f;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double test_size;
    std::size_t y_len;
    const char* message;
  };
  const Case cases[] = {
      {1.0, 10, "invalid parameter `test_size`: must be in (0, 1), got 1"},
      {0.0, 10, "invalid parameter `test_size`: must be in (0, 1), got 0"},
      {nan, 10, "invalid parameter `test_size`: must be in (0, 1), got NaN"},
      {-0.5, 10, "invalid parameter `test_size`: must be in (0, 1), got -0.5"},
      // The fraction is checked before the lengths.
      {1.5, 3, "invalid parameter `test_size`: must be in (0, 1), got 1.5"},
      {0.2, 3, "dimension mismatch: expected 10 samples in X, got 3 samples in y"},
  };
  for (const Case& c : cases) {
    auto r = train_test_split(f.xv(), core::VectorView(f.y.data(), c.y_len), c.test_size);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  auto empty = train_test_split(core::MatrixView::row_major(nullptr, 0, 2), core::VectorView(), 0.2);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid input: X has 0 samples");
  // One row: the test part cannot be both at least 1 and at most n - 1; it stays empty.
  auto single = train_test_split(core::MatrixView::row_major(f.x.data(), 1, 2),
                                 core::VectorView(f.y.data(), 1), 0.5);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->y_train.size(), 1u);
  EXPECT_TRUE(single->y_test.empty());
}

}  // namespace
}  // namespace verided::ml::selection
