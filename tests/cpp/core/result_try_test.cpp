// Handing a failure up unchanged, and going on with the value otherwise.
#include "core/result_try.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace verided {
namespace {

Result<int, std::string> halve(int n) {
  if (n % 2 != 0) return unexpected("odd: " + std::to_string(n));
  return n / 2;
}

struct Wrapped {
  Wrapped(std::string text) : text(std::move(text)) {}  // implicit: converts on the way up
  std::string text;
};

Result<int, Wrapped> quarter(int n) {
  VERIDED_TRY(half, halve(n));
  VERIDED_TRY(again, halve(*half));
  return *again;
}

Result<void, std::unique_ptr<int>> move_only(bool fail) {
  VERIDED_TRY(made, fail ? Result<int, std::unique_ptr<int>>(unexpected(std::make_unique<int>(7)))
                         : Result<int, std::unique_ptr<int>>(1));
  return {};
}

TEST(ResultTry, GoesOnWithTheValueAndHandsUpTheFirstFailure) {
  EXPECT_EQ(quarter(12), 3);
  EXPECT_EQ(quarter(6).error().text, "odd: 3");
  EXPECT_EQ(quarter(5).error().text, "odd: 5");
  EXPECT_TRUE(move_only(false));
  EXPECT_EQ(*move_only(true).error(), 7);
}

}  // namespace
}  // namespace verided
