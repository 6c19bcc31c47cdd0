/*
 * Pins the JSON form of a constraint envelope and the rules for comparing two envelopes. The first
 * tests write an envelope to text, read it back and compare both the values and the exact text, so
 * member order and number format are part of the contract. The next feeds the reader malformed
 * members that it has to refuse. The last runs a table in which each row edits two default
 * envelopes and asks whether one is at least as strict as the other.
 */
#include "dravel/constraint_envelope.hpp"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

namespace verided::dravel {
namespace {

// The comparison is exact text, so reordering or dropping a member breaks it. An unset optional is
// written as null, which differs from an empty list written as [].
constexpr std::string_view kDefaultJson =
    R"({"operational":{"allowed_actions":null,"blocked_actions":[]},)"
    R"("data_access":{"read_paths":null,"write_paths":null,"blocked_paths":[],"blocked_patterns":[]},)"
    R"("financial":{"max_cost_per_session":null,"max_cost_per_action":null,"budget_tracking":false},)"
    R"("temporal":{"max_session_hours":null,"allowed_hours":null,"cooldown_minutes":null},)"
    R"("communication":{"allowed_channels":null,"blocked_channels":[],"requires_review":false},)"
    R"("signed_by":null,"signed_at":null})";

TEST(ConstraintEnvelope, DefaultWritesEveryMemberAndReadsBack) {
  EXPECT_EQ(to_json(ConstraintEnvelope{}), kDefaultJson);
  // Members inside a dimension may be left out and then take their defaults, and so may the two
  // signing fields. The dimension objects themselves are required, as the next input shows.
  auto empty = envelope_from_json(
      R"({"operational":{},"data_access":{},"financial":{},"temporal":{},"communication":{}})");
  ASSERT_TRUE(empty.has_value()) << empty.error().to_string();
  EXPECT_EQ(*empty, ConstraintEnvelope{});
  auto missing = envelope_from_json(R"({"operational":{},"data_access":{},"financial":{},"temporal":{}})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `communication`");
}

TEST(ConstraintEnvelope, FullEnvelopeRoundTrips) {
  ConstraintEnvelope e;
  e.operational.allowed_actions = std::vector<std::string>{"read"};
  e.operational.blocked_actions = {"deploy"};
  e.data_access.blocked_patterns = {"*.key"};
  // The integer 100 is held as a double and must come out as 100.0.
  e.financial.max_cost_per_session = 100;
  e.financial.budget_tracking = true;
  // The second window starts later than it ends, so it runs across midnight from 22 to 6.
  e.temporal.allowed_hours = std::vector<HourWindow>{{9, 17}, {22, 6}};
  e.temporal.cooldown_minutes = 30;
  e.communication.requires_review = true;
  e.signed_by = "alice";
  e.signed_at = core::UtcNanos(std::chrono::seconds(1'700'000'000));
  const std::string text = to_json(e);
  EXPECT_NE(text.find(R"("max_cost_per_session":100.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("allowed_hours":[[9,17],[22,6]])"), std::string::npos);
  EXPECT_NE(text.find(R"("signed_at":"2023-11-14T22:13:20Z")"), std::string::npos);
  auto back = envelope_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, e);
  // Equal values could still print differently, so the text of the second writing is compared too.
  EXPECT_EQ(to_json(*back), text);
}

TEST(ConstraintEnvelope, RefusesMalformedMembers) {
  // The text stops right after the temporal key; each case supplies that value and the closing
  // brace.
  const std::string base = R"({"operational":{},"data_access":{},"financial":{},"communication":{},"temporal":)";
  // The cases are a window with one bound, a window with three, an hour one past what 8 bits hold,
  // a negative cooldown and a fractional one.
  for (std::string_view temporal : {R"({"allowed_hours":[[9]]})", R"({"allowed_hours":[[9,17,3]]})",
                                    R"({"allowed_hours":[[9,256]]})", R"({"cooldown_minutes":-1})",
                                    R"({"cooldown_minutes":1.5})"}) {
    EXPECT_FALSE(envelope_from_json(base + std::string(temporal) + "}").has_value()) << temporal;
  }
  // The temporal object is valid here, so the refusal comes from the unreadable time.
  EXPECT_FALSE(envelope_from_json(base + R"({}, "signed_at":"yesterday"})").has_value());
}

TEST(ConstraintEnvelope, TighterThanFollowsEachDimension) {
  using Edit = std::function<void(ConstraintEnvelope&)>;
  // Both edits start from defaults; the row then expects self.is_tighter_than(other) to equal the
  // flag. Equal limits count as tighter.
  struct Case {
    const char* name;
    Edit other;
    Edit self;
    bool tighter;
  };
  const double nan = std::nan("");
  auto allowed = [](std::optional<std::vector<std::string>> v) {
    return [v](ConstraintEnvelope& e) { e.operational.allowed_actions = v; };
  };
  auto per_action = [](std::optional<double> v) {
    return [v](ConstraintEnvelope& e) { e.financial.max_cost_per_action = v; };
  };
  auto cooldown = [](std::optional<std::uint64_t> v) {
    return [v](ConstraintEnvelope& e) { e.temporal.cooldown_minutes = v; };
  };
  auto hours = [](std::optional<std::vector<HourWindow>> v) {
    return [v](ConstraintEnvelope& e) { e.temporal.allowed_hours = v; };
  };
  auto none = [](ConstraintEnvelope&) {};
  using L = std::vector<std::string>;
  using H = std::vector<HourWindow>;
  // Hour windows are judged by the hours they cover: 22 to 6 lies within 20 to 8, and 9 to 9
  // covers no hour, so it fits in any window. A cooldown is stricter when longer, while a cost
  // limit is stricter when lower. A NaN limit does not satisfy a limit of 100, but passes where
  // the other side sets none.
  const Case cases[] = {
      {"defaults", none, none, true},
      {"no allowlist", none, allowed(L{"x"}), true},
      {"allowlist, self none", allowed(L{"read"}), none, false},
      {"allowlist, self empty", allowed(L{"read"}), allowed(L{}), true},
      {"allowlist, same", allowed(L{"read"}), allowed(L{"read"}), true},
      {"allowlist, wider", allowed(L{"read"}), allowed(L{"read", "write"}), false},
      {"blocked not kept", [](auto& e) { e.operational.blocked_actions = {"deploy"}; }, none, false},
      {"limit, self none", per_action(100.0), none, false},
      {"limit equal", per_action(100.0), per_action(100.0), true},
      {"limit above", per_action(100.0), per_action(100.5), false},
      {"limit NaN", per_action(100.0), per_action(nan), false},
      {"no limit, self NaN", none, per_action(nan), true},
      {"cooldown shorter", cooldown(30), cooldown(20), false},
      {"cooldown equal", cooldown(30), cooldown(30), true},
      {"cooldown longer", cooldown(30), cooldown(45), true},
      {"cooldown none", cooldown(30), none, false},
      {"hours inside", hours(H{{9, 17}}), hours(H{{10, 12}}), true},
      {"hours outside", hours(H{{9, 17}}), hours(H{{8, 12}}), false},
      {"hours empty window", hours(H{{9, 17}}), hours(H{{9, 9}}), true},
      {"hours none", hours(H{{9, 17}}), none, false},
      {"hours across midnight", hours(H{{20, 8}}), hours(H{{22, 6}}), true},
      {"whole day", hours(H{{0, 24}}), hours(H{{9, 17}}), true},
      {"review required", [](auto& e) { e.communication.requires_review = true; }, none, false},
      {"review kept", none, [](auto& e) { e.communication.requires_review = true; }, true},
      {"tracking required", [](auto& e) { e.financial.budget_tracking = true; }, none, false},
  };
  for (const Case& c : cases) {
    ConstraintEnvelope other;
    ConstraintEnvelope self;
    c.other(other);
    c.self(self);
    EXPECT_EQ(self.is_tighter_than(other), c.tighter) << c.name;
  }
  // NaN compares false even with itself, so an envelope holding one is not tighter than its own
  // copy.
  ConstraintEnvelope nan_hours;
  nan_hours.temporal.max_session_hours = nan;
  EXPECT_FALSE(nan_hours.is_tighter_than(nan_hours));
}

}  // namespace
}  // namespace verided::dravel
