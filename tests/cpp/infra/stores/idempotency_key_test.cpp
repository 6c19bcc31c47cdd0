#include "infra/stores/idempotency_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace verided::core;
using namespace verided::infra::idempotency;

namespace {

KeyOutcome derive(const IdempotencyKeyStrategy& s, std::optional<std::string_view> tenant, const ValueMap& inputs = {},
                  const ValueMap& config = {}, std::string_view run_id = "r1") {
  return generate_key(s, tenant, "wh", run_id, "n", inputs, config);
}

}  // namespace

TEST(IdempotencyKey, ExecutionScopedEscapesOnlyTheTenant) {
  const auto s = IdempotencyKeyStrategy::execution_scoped();
  struct Case {
    std::optional<std::string_view> tenant;
    const char* key;
  };
  const Case cases[] = {
      {std::nullopt, "exec:*/wh/r1/n"},
      {"*", "exec:%2A/wh/r1/n"},
      {"a/b%", "exec:a%2Fb%25/wh/r1/n"},
      {"", "exec:*/wh/r1/n"},
      {"   ", "exec:*/wh/r1/n"},
      {"\t\xE3\x80\x80\xC2\xA0", "exec:*/wh/r1/n"},  // tab, ideographic space, no-break space
      {" t ", "exec: t /wh/r1/n"},                   // a present tenant is used as given
      {"%2A", "exec:%252A/wh/r1/n"},
  };
  for (const Case& c : cases) EXPECT_EQ(derive(s, c.tenant), KeyOutcome::of(c.key));
  EXPECT_EQ(generate_key(s, std::nullopt, "w/h", "r", "n", {}, {}), KeyOutcome::of("exec:*/w/h/r/n"));
}

TEST(IdempotencyKey, InputScopedHashesConfigOverlaidByInputs) {
  const auto s = IdempotencyKeyStrategy::input_scoped();
  // The digest covers {"x":2}: inputs win over config.
  EXPECT_EQ(derive(s, "t", {{"x", 2}}, {{"x", 1}}), KeyOutcome::of("input:t/wh/n/5e2b030a4a0f1582d78c0fd9924511cd"));
  EXPECT_EQ(derive(s, "t", {{"b", "s"}}, {{"a", 1}}), KeyOutcome::of("input:t/wh/n/99e7c916c78e2f6ec60eb022ab083926"));
  EXPECT_EQ(derive(s, "t"), KeyOutcome::of("input:t/wh/n/44136fa355b3678a1146ad16f7e8649e"));

  // Shared across runs; changes with the data; a repeated config entry changes nothing.
  const ValueMap config{{"mode", "fast"}};
  const ValueMap inputs{{"a", 1}};
  const KeyOutcome base = derive(s, "t", inputs, config, "run-1");
  EXPECT_EQ(derive(s, "t", inputs, config, "run-2"), base);
  EXPECT_NE(derive(s, "t", {{"a", 2}}, config, "run-1"), base);
  EXPECT_EQ(derive(s, "t", {{"a", 1}, {"mode", "fast"}}, config, "run-1"), base);
  EXPECT_NE(derive(s, "u", inputs, config, "run-1"), base);

  EXPECT_EQ(derive(s, std::nullopt, inputs), KeyOutcome::refused());
  EXPECT_EQ(derive(s, "   ", inputs), KeyOutcome::refused());
}

TEST(IdempotencyKey, FromInputUsesTheFieldsTextForm) {
  const auto s = IdempotencyKeyStrategy::from_input("payment_id");
  EXPECT_EQ(derive(s, "t", {{"payment_id", "p-9"}}), KeyOutcome::of("custom:t/wh/n/\"p-9\""));
  EXPECT_EQ(derive(s, "t", {{"payment_id", 42}}), KeyOutcome::of("custom:t/wh/n/42"));
  EXPECT_EQ(derive(s, "t", {{"other", 1}}), KeyOutcome::no_key());
  // The tenant test comes first.
  EXPECT_EQ(derive(s, std::nullopt, {{"other", 1}}), KeyOutcome::refused());
  EXPECT_EQ(derive(s, std::nullopt, {{"payment_id", 1}}), KeyOutcome::refused());
  EXPECT_EQ(derive(IdempotencyKeyStrategy::none(), "t", {{"payment_id", 1}}), KeyOutcome::no_key());
}

TEST(IdempotencyKey, EveryKeyHasThreeSeparatorsWhenOnlyTheTenantHasSlashes) {
  for (const auto& s : {IdempotencyKeyStrategy::execution_scoped(), IdempotencyKeyStrategy::input_scoped(),
                        IdempotencyKeyStrategy::from_input("f")}) {
    const KeyOutcome k = derive(s, "a/b/c", {{"f", 1}});
    ASSERT_EQ(k.kind, KeyOutcome::Kind::Key) << s.text();
    EXPECT_EQ(std::count(k.key.begin(), k.key.end(), '/'), 3) << k.key;
  }
}

TEST(IdempotencyKey, StrategyTexts) {
  EXPECT_EQ(IdempotencyKeyStrategy().text(), "none");
  EXPECT_EQ(IdempotencyKeyStrategy::execution_scoped().text(), "execution_scoped");
  EXPECT_EQ(IdempotencyKeyStrategy::input_scoped().text(), "input_scoped");
  EXPECT_EQ(IdempotencyKeyStrategy::from_input("x").text(), "from_input");
  EXPECT_EQ(escape_key_component("%*/x"), "%25%2A%2Fx");
}
