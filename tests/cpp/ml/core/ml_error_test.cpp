/*
 * Builds each kind of error through its factory function and pins the exact text and numeric tag,
 * so changing a wording or the order of the kinds fails here.
 */
#include "ml/core/ml_error.hpp"

#include <gtest/gtest.h>

namespace verided::ml::core {
namespace {

TEST(MlErrorTest, EveryVariantRendersItsFixedTextAndTag) {
  struct Case {
    MlError error;
    std::size_t tag;
    const char* text;
  };
  // Tags run from 0 to 9 in the order listed. The I/O error also takes a kind, "NotFound", which
  // does not appear in its message; code that needs it must read it from the error itself.
  const Case cases[] = {
      {MlError::not_fitted("Ridge"), 0,
       "this Ridge instance is not fitted yet \u2014 call fit() first"},
      {MlError::invalid_input("X has 0 samples"), 1, "invalid input: X has 0 samples"},
      {MlError::shape_mismatch("X has 3 samples", "y has 2 samples"), 2,
       "dimension mismatch: expected X has 3 samples, got y has 2 samples"},
      {MlError::invalid_parameter("alpha", "must not be NaN"), 3,
       "invalid parameter `alpha`: must not be NaN"},
      {MlError::convergence_failed(7, "no progress"), 4,
       "convergence failed after 7 iterations: no progress"},
      {MlError::linalg("singular"), 5, "linear algebra error: singular"},
      {MlError::serialization("bad magic"), 6, "serialization error: bad magic"},
      {MlError::numerical("overflow"), 7, "numerical error: overflow"},
      {MlError::unsupported("sparse input"), 8, "unsupported operation: sparse input"},
      {MlError::io("NotFound", "no such file"), 9, "I/O error: no such file"},
  };
  for (const auto& c : cases) {
    // The expected text is streamed with the check, so a wrong tag can be traced to its row.
    EXPECT_EQ(c.error.tag(), c.tag) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
  }
}

}  // namespace
}  // namespace verided::ml::core
