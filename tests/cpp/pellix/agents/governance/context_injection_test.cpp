// Context injection: which parent keys a child sees under each method.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pellix/agents/governance/context_injection.hpp"

namespace verided::pellix::agents {
namespace {

using Keys = std::vector<std::string>;

// Checks which of a parent's context keys a child receives, which are held back, and how the
// outcome is labelled. One table drives the deterministic selection, which can fail, and another
// drives the semantic one, which answers an unusable threshold with a labelled fallback instead of
// an error. Results are compared whole, so selected keys, excluded keys and method must all match.
TEST(ContextInjection, DeterministicSelectsExactlyTheRequiredKeys) {
  struct Case {
    Keys parent;
    Keys required;
    Keys selected;
    Keys excluded;
    std::string error;
  };
  // The selection mirrors the required list, so asking for b twice yields b twice, while an empty
  // list excludes the whole parent.
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, {"a", "c"}, {"a", "c"}, {"b"}, ""},
      {{"a", "b"}, {}, {}, {"a", "b"}, ""},
      {{"a", "b"}, {"b", "b"}, {"b", "b"}, {"a"}, ""},
      {{}, {}, {}, {}, ""},
      {{"a", "b"}, {"a", "x", "y"}, {}, {}, "required context key(s) missing: x, y"},
      {{}, {"a"}, {}, {}, "required context key(s) missing: a"},
  };
  for (const auto& c : cases) {
    auto result = inject_deterministic(c.parent, c.required);
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      // Both missing keys are named in one message, in the order they were required, and the key
      // that was present is not returned on its own.
      EXPECT_EQ(result.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (InjectionResult{c.selected, c.excluded, InjectionMethod::Deterministic}));
  }
}

TEST(ContextInjection, SemanticThresholdAndItsFallback) {
  const Keys parent = {"a", "b", "unscored"};
  // The third parent key has no score here. It is excluded at 0.5 but selected at 0.0, just as a
  // score of zero would be.
  const std::unordered_map<std::string, double> scores = {{"a", 0.5}, {"b", 0.4}};
  struct Case {
    double threshold;
    InjectionResult expected;
  };
  // The threshold is inclusive: at 0.5 the score 0.5 passes and 0.4 does not. A high finite
  // threshold such as 0.9 may select nothing and still count as Semantic, whereas a negative, NaN
  // or infinite one passes on every parent key as Fallback.
  const std::vector<Case> cases = {
      {0.5, {{"a"}, {"b", "unscored"}, InjectionMethod::Semantic}},
      {0.0, {parent, {}, InjectionMethod::Semantic}},
      {0.9, {{}, parent, InjectionMethod::Semantic}},
      {-0.1, {parent, {}, InjectionMethod::Fallback}},
      {std::numeric_limits<double>::quiet_NaN(), {parent, {}, InjectionMethod::Fallback}},
      {std::numeric_limits<double>::infinity(), {parent, {}, InjectionMethod::Fallback}},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_semantic(parent, scores, c.threshold), c.expected) << c.threshold;
  // Scores for keys the parent does not hold add nothing to the selection.
  EXPECT_EQ(inject_semantic({}, scores, 0.5), (InjectionResult{{}, {}, InjectionMethod::Semantic}));
  EXPECT_EQ(inject_fallback(parent), (InjectionResult{parent, {}, InjectionMethod::Fallback}));
  EXPECT_EQ(inject_fallback({}), (InjectionResult{{}, {}, InjectionMethod::Fallback}));
  EXPECT_EQ(injection_method_name(InjectionMethod::Semantic), "semantic");
}

}  // namespace
}  // namespace verided::pellix::agents
