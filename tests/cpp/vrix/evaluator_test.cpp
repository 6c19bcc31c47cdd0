// Action evaluation against an envelope: operational and financial rules, verdict ranks and
// the rate limits of one evaluator shared by its checks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "vrix/evaluator.hpp"

namespace json = verided::core::json;
namespace v = verided::vrix;
using Kind = v::EvaluationVerdict::Kind;
using v::constraints::ConstraintEnvelope;

namespace {

// The constraint members are filled by position: allowed names, denied names, two left empty, then
// names needing approval. "both" stands in all three lists and comes out denied, so the deny list
// wins. "deploy" is missing from the allowed names yet comes out held, so the approval list is
// consulted before the allow-list can refuse.
std::shared_ptr<ConstraintEnvelope> evaluator_envelope() {
  auto env = std::make_shared<ConstraintEnvelope>();
  env->dimensions.operational =
      v::OperationalConstraints{{"read", "write", "both"}, {"rm", "both"}, {}, std::nullopt, {"deploy", "both"}};
  // The leading 250 is the max_transaction_cents quoted in the denial texts. The last member stays
  // empty, so no approval threshold applies until the test sets one.
  env->dimensions.financial = v::FinancialConstraints{250, 0, std::nullopt, 0, {}, true, std::nullopt};
  return env;
}

// The text must be valid JSON: a failed EXPECT does not return, and the result is dereferenced
// straight after it.
json::Json action(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return *doc;
}

// Folds kind, dimension and reason into one string, so a table row checks all three with one
// comparison. A blocked verdict is shown without a dimension.
std::string shown(const v::EvaluationVerdict& verdict) {
  switch (verdict.kind) {
    case Kind::Allowed: return "Allowed";
    case Kind::Denied: return "Denied " + verdict.dimension + ": " + verdict.reason;
    case Kind::Held: return "Held " + verdict.dimension + ": " + verdict.reason;
    case Kind::Blocked: return "Blocked: " + verdict.reason;
  }
  // Reached only if kind holds a value outside the four enumerators, since each case returns.
  return "?";
}

}  // namespace

// The rank order is held, then denied, then blocked. Held and denied are tried in both argument
// orders, so returning a fixed argument could not pass.
TEST(EvaluationVerdict, RanksDoNotFollowVariantOrder) {
  const auto held = v::EvaluationVerdict::held("a", "h");
  const auto denied = v::EvaluationVerdict::denied("b", "d");
  const auto blocked = v::EvaluationVerdict::blocked("x");
  EXPECT_EQ(v::EvaluationVerdict::most_restrictive(held, denied), denied);
  EXPECT_EQ(v::EvaluationVerdict::most_restrictive(denied, held), denied);
  EXPECT_EQ(v::EvaluationVerdict::most_restrictive(denied, blocked), blocked);
  // Two verdicts of equal rank give the first argument. The evaluator cases below show the same
  // effect: with two denials or two holds, the operational reason is the one reported.
  EXPECT_EQ(v::EvaluationVerdict::most_restrictive(held, v::EvaluationVerdict::held("c", "later")), held);
}

TEST(EnvelopeEvaluator, OperationalAndFinancialRules) {
  auto env = evaluator_envelope();
  // The evaluator shares the envelope with the test, which keeps its own pointer in order to
  // change the rules later on.
  v::EnvelopeEvaluator eval(env, false);
  struct Case {
    std::string_view action;
    std::string_view want;
  };
  // Actions with no usable operation name, such as a bare string, null or the number 7, pass the
  // operational rules. The amount limit is inclusive: 250 passes and 251 is denied. A null amount
  // counts as absent, while a negative, fractional or string amount is denied. The largest
  // unsigned 64-bit value must be reported in full, so it may not wrap or turn negative on the
  // way. In the last row both dimensions deny, and the operational reason is kept.
  const Case cases[] = {
      {R"("read")", "Allowed"},
      {R"(null)", "Allowed"},
      {R"({"operation":"read"})", "Allowed"},
      {R"({"operation":"rm"})", "Denied operational: operation 'rm' is explicitly denied"},
      {R"({"operation":"both"})", "Denied operational: operation 'both' is explicitly denied"},
      {R"({"operation":"deploy"})", "Held operational: operation 'deploy' requires human approval"},
      {R"({"operation":"other"})", "Denied operational: operation 'other' not in allowed_operations"},
      {R"({"operation":7})", "Allowed"},
      {R"({"amount_cents":250})", "Allowed"},
      {R"({"amount_cents":251})", "Denied financial: amount 251 cents exceeds max_transaction_cents 250"},
      {R"({"amount_cents":null})", "Allowed"},
      // An amount that is not a non-negative integer cannot be judged, so it is not allowed.
      {R"({"amount_cents":-5})", "Denied financial: amount_cents is not a non-negative integer"},
      {R"({"amount_cents":2.5})", "Denied financial: amount_cents is not a non-negative integer"},
      {R"({"amount_cents":"100"})", "Denied financial: amount_cents is not a non-negative integer"},
      {R"({"amount_cents":18446744073709551615})",
       "Denied financial: amount 18446744073709551615 cents exceeds max_transaction_cents 250"},
      // Held operation with a denied spend: the spend's reason outranks it.
      {R"({"operation":"deploy","amount_cents":999})",
       "Denied financial: amount 999 cents exceeds max_transaction_cents 250"},
      {R"({"operation":"rm","amount_cents":999})", "Denied operational: operation 'rm' is explicitly denied"},
  };
  // The envelope has no temporal rules, so evaluate has no rate limit to add and must agree with
  // check_dimensions on every row.
  for (const auto& c : cases) {
    EXPECT_EQ(shown(eval.check_dimensions(action(c.action))), c.want) << c.action;
    auto evaluated = eval.evaluate(action(c.action));
    ASSERT_TRUE(evaluated.has_value());
    EXPECT_EQ(shown(*evaluated), c.want) << c.action;
  }

  // The change reaches the existing evaluator, so it reads the envelope at each check and not once
  // at construction. With threshold and maximum both 250, an amount of 250 does not exceed the
  // maximum but does meet the threshold, and is held.
  env->dimensions.financial->approval_threshold_cents = 250;
  EXPECT_EQ(shown(eval.check_dimensions(action(R"({"amount_cents":250})"))),
            "Held financial: amount 250 cents meets or exceeds approval_threshold_cents 250");
  // Both dimensions hold here, and the tie goes to the operational verdict.
  EXPECT_EQ(shown(eval.check_dimensions(action(R"({"operation":"deploy","amount_cents":250})"))),
            "Held operational: operation 'deploy' requires human approval");
  // With spending switched off even an amount of 0 is denied, while an action that carries no
  // amount is still allowed.
  env->dimensions.financial->spending_allowed = false;
  EXPECT_EQ(shown(eval.check_dimensions(action(R"({"amount_cents":0})"))), "Denied financial: spending is not allowed");
  EXPECT_EQ(shown(eval.check_dimensions(action(R"({"operation":"read"})"))), "Allowed");
}

// A deny or approval list names an operation however it is spelt, in look-alike letters of
// another script too; a name mixing scripts is held unless the allow-list names it exactly.
TEST(EnvelopeEvaluator, OperationNamesAreComparedAsPeopleReadThem) {
  // Only the allow-list varies from row to row; the deny and approval lists are fixed in the loop
  // below.
  struct Case {
    std::vector<std::string> allowed;
    std::string_view operation;
    std::string_view want;
  };
  const Case cases[] = {
      {{}, "delete", "Denied operational: operation 'delete' is explicitly denied"},
      {{}, "DELETE", "Denied operational: operation 'DELETE' is explicitly denied"},
      {{}, "de\u200blete", "Denied operational: operation 'de\u200blete' is explicitly denied"},
      {{}, "\uff44\uff45\uff4c\uff45\uff54\uff45",
       "Denied operational: operation '\uff44\uff45\uff4c\uff45\uff54\uff45' is explicitly denied"},
      // Letters of another script drawn like the listed ones: the skeleton is the listed name's.
      {{}, "d\u0435lete", "Denied operational: operation 'd\u0435lete' is explicitly denied"},
      {{"d\u0435lete"}, "d\u0435lete", "Denied operational: operation 'd\u0435lete' is explicitly denied"},
      {{}, "\u0435\u0445\u0435\u0441", "Denied operational: operation '\u0435\u0445\u0435\u0441' is explicitly denied"},
      {{}, "\u0415\u0425\u0415\u0421", "Denied operational: operation '\u0415\u0425\u0415\u0421' is explicitly denied"},
      {{}, "\u0440\u0430\u0443", "Held operational: operation '\u0440\u0430\u0443' requires human approval"},
      {{}, "P\u0410Y", "Held operational: operation 'P\u0410Y' requires human approval"},
      {{}, "De\u00adploy", "Held operational: operation 'De\u00adploy' requires human approval"},
      // Surrounding white space and controls, and a capital I drawn like the l it stands for.
      {{}, "delete ", "Denied operational: operation 'delete ' is explicitly denied"},
      {{}, "\tdelete\u00a0", "Denied operational: operation '\tdelete\u00a0' is explicitly denied"},
      {{}, "exec\n", "Denied operational: operation 'exec\n' is explicitly denied"},
      {{}, "\u3000exec", "Denied operational: operation '\u3000exec' is explicitly denied"},
      {{}, "deIete", "Denied operational: operation 'deIete' is explicitly denied"},
      {{}, "DeIete", "Denied operational: operation 'DeIete' is explicitly denied"},
      {{"deIete"}, "deIete", "Denied operational: operation 'deIete' is explicitly denied"},
      {{}, "depIoy", "Held operational: operation 'depIoy' requires human approval"},
      // A mixed name on no list is held, unless the allow-list names it exactly.
      {{}, "r\u0435ad", "Held operational: operation 'r\u0435ad' mixes scripts and requires human approval"},
      {{"r\u0435ad"}, "r\u0435ad", "Allowed"},
      {{}, "read", "Allowed"},
      {{}, "ready", "Allowed"},
      {{}, "execute", "Allowed"},
      {{}, "play", "Allowed"},
      {{}, "\u043f\u043e\u0438\u0441\u043a", "Allowed"},
      {{"read"}, "READ", "Denied operational: operation 'READ' not in allowed_operations"},
      // A control that is no white space leaves residue no entry meets: refused, shown escaped.
      {{}, "del\x1b[0mete", "Denied operational: operation \"del\\u{1b}[0mete\" contains a control character"},
      {{}, "pl\x7f" "ay", "Denied operational: operation \"pl\\u{7f}ay\" contains a control character"},
      {{"read"}, "re\x1b" "ad", "Denied operational: operation \"re\\u{1b}ad\" contains a control character"},
      // The palochka is drawn like the l it stands for.
      {{}, "de\u04cfete", "Denied operational: operation 'de\u04cfete' is explicitly denied"},
  };
  for (const auto& c : cases) {
    // An empty allow-list restricts nothing, which is why "read" passes in rows without one. As
    // soon as the list has an entry, names outside it are refused.
    const v::OperationalConstraints rules{c.allowed, {"delete", "exec"}, {}, std::nullopt, {"deploy", "pay"}};
    // The rule is called directly with the raw name, so control characters and white space reach
    // it without passing through a JSON parser.
    EXPECT_EQ(shown(v::check_operation(rules, c.operation)), c.want) << c.operation;
  }
}

TEST(EnvelopeEvaluator, OneEvaluatorKeepsItsRateLimitsAcrossChecks) {
  auto env = std::make_shared<ConstraintEnvelope>();
  env->dimensions.temporal = v::TemporalConstraints{};
  // At most two "send" invocations in 3600 seconds. The envelope sets no operational lists, so the
  // verdicts on plain names come from the rate limit alone.
  env->dimensions.temporal->rate_limits = {{"send", 2, 3600}};
  v::EnvelopeEvaluator eval(env, false);
  // check_dimensions alone never counts.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(eval.check_dimensions(action(R"({"operation":"send"})")).is_allowed());
  // The five checks above left the tally at 0, so two evaluations fit. The third finds 2 already
  // counted, which meets max_count 2, and is denied.
  EXPECT_TRUE(eval.evaluate(action(R"({"operation":"send"})"))->is_allowed());
  EXPECT_TRUE(eval.evaluate(action(R"({"operation":"send"})"))->is_allowed());
  EXPECT_EQ(shown(*eval.evaluate(action(R"({"operation":"send"})"))),
            "Denied temporal: rate limit exceeded for operation 'send': 2 invocations in the last 3600 seconds "
            "meets or exceeds max_count 2");
  // "sends" is a different operation and has no limit of its own, so the full window of "send"
  // does not touch it.
  EXPECT_TRUE(eval.evaluate(action(R"({"operation":"sends"})"))->is_allowed());
  // A respelling of the operation counts in the same window, so it starts no fresh one.
  for (const char* respelt : {"SEND", "send ", "s\u200bend", "s\u0435nd", "\uff53end"}) {
    // The doubled braces are fmt's escape for the literal braces of the JSON object. Each
    // respelling is evaluated here for the first time, so a window of its own would have let it
    // through.
    EXPECT_EQ(eval.evaluate(action(fmt::format(R"({{"operation":"{}"}})", respelt)))->kind, Kind::Denied) << respelt;
  }
  // The tally belongs to the evaluator and not to the envelope: a second evaluator over the same
  // envelope starts from zero. Here the respellings come first and use up both places, so the
  // plain "send" is the one denied. With no operational rules set, the mixed-script name is not
  // held.
  v::EnvelopeEvaluator respelt(env, false);
  EXPECT_TRUE(respelt.evaluate(action(R"({"operation":"SEND"})"))->is_allowed());
  EXPECT_TRUE(respelt.evaluate(action(R"({"operation":"s\u0435nd"})"))->is_allowed());
  EXPECT_EQ(respelt.evaluate(action(R"({"operation":"send"})"))->kind, Kind::Denied);

  // With controls inside it, the operation would count against no limit: it is refused.
  v::EnvelopeEvaluator controlled(env, false);
  // The refusal is reported on the operational dimension although this envelope defines no
  // operational rules, so it does not depend on them.
  EXPECT_EQ(shown(*controlled.evaluate(action(R"({"operation":"se\u001b[0mnd"})"))),
            "Denied operational: operation \"se\\u{1b}[0mnd\" contains a control character");

  // The flag set to true turns the verdict at an exhausted rate limit from denied into held. The
  // count itself works as before: two pass, the third does not.
  v::EnvelopeEvaluator held(env, true);
  ASSERT_TRUE(held.evaluate(action(R"({"operation":"send"})"))->is_allowed());
  ASSERT_TRUE(held.evaluate(action(R"({"operation":"send"})"))->is_allowed());
  EXPECT_EQ(held.evaluate(action(R"({"operation":"send"})"))->kind, Kind::Held);
}

TEST(EnvelopeEvaluator, EgressChecksShareOneTally) {
  auto env = std::make_shared<ConstraintEnvelope>();
  // Egress rules name an operation as channel, colon, command, so the entries here are written in
  // that joined form.
  env->dimensions.operational = v::OperationalConstraints{{}, {"shell:rm -rf /"}, {}, std::nullopt, {"http:post"}};
  env->dimensions.temporal = v::TemporalConstraints{};
  env->dimensions.temporal->rate_limits = {{"http:get", 1, 3600}};
  v::EnvelopeEvaluator eval(env, false);
  // The command is trimmed before it is joined to the channel. Without that, "  get \n" would not
  // become the "http:get" that the lists and limits use.
  EXPECT_EQ(v::egress_action("http", "  get \n").dump(), R"({"operation":"http:get"})");
  // This check counts, unlike check_dimensions: it takes the single place of the limit, and the
  // same command without the space is then denied in the same tally.
  EXPECT_TRUE(v::check_egress(eval, "http", " get").allowed());
  EXPECT_EQ(v::check_egress(eval, "http", "get").text,
            "egress http:get: DENIED on dimension 'temporal' \u2014 rate limit exceeded for operation 'http:get': 1 "
            "invocations in the last 3600 seconds meets or exceeds max_count 1");
  // "http:post" has no rate limit; it is held by the approval list, and the text carries the
  // dimension and the reason.
  EXPECT_EQ(v::check_egress(eval, "http", "post").text,
            "egress http:post: HELD on dimension 'operational' \u2014 operation 'http:post' requires human approval");
  // The trailing space is trimmed away, so the command still meets its deny entry. The spaces
  // inside it stay.
  EXPECT_EQ(v::check_egress(eval, "shell", "rm -rf / ").kind, Kind::Denied);
}
