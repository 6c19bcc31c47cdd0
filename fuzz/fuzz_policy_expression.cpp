// Fuzzes the policy expression language. The first byte shapes the request (which
// attributes it carries and of which kind) and the step bound; the rest is the expression.
// Any text must be decided or refused, never crash. A text that parses is written back as
// a text that parses to the same tree (writing it again gives the same text) and decides
// exactly as the original; evaluation stops within the bound it is given, never at the
// default bound, and an answer under a tight bound is the answer under a loose one; an
// indeterminate answer never lets a policy made of that rule allow, under any combination;
// nor does its negation (the text behind NOT, when that negates all of it), which stays
// indeterminate for the same reason, while a decided answer's negation decides the other way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "enterprise/policy/engine.hpp"
#include "enterprise/policy/expression.hpp"

using namespace verided;
using namespace verided::enterprise;
using namespace verided::enterprise::policy;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

// Attributes under names the seeds and the dictionary use, of every kind a comparison
// meets; the bits of `shape` leave some out or change their kind.
EvaluationContext request(std::uint8_t shape) {
  using core::Value;
  EvaluationUser user = EvaluationUser::make("u1").with_role("admin");
  if (shape & 1) user = std::move(user).with_attribute("risk", Value(7));
  if (shape & 2) user = std::move(user).with_attribute("risk", Value("high"));
  if (shape & 4) user = std::move(user).with_attribute("score", Value(std::numeric_limits<double>::quiet_NaN()));
  else user = std::move(user).with_attribute("score", Value(2.5));
  if (shape & 8) user = std::move(user).with_attribute("active", Value(true));
  if (shape & 16) user = std::move(user).with_attribute("active", Value("yes"));
  user = std::move(user).with_attribute("department", Value("eng"));
  EvaluationContext ctx = EvaluationContext::make(std::move(user), "doc-1", (shape & 32) ? "write" : "read");
  if (shape & 64) ctx = std::move(ctx).with_environment("region", Value("eu"));
  return ctx;
}

bool same_answer(const Result<abac::Truth, EnterpriseError>& a, const Result<abac::Truth, EnterpriseError>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error().message() == b.error().message();
  return a->kind == b->kind && a->why == b->why;
}

// The refusal of an evaluation stopped at `bound` steps; a string literal may quote the
// same words anywhere in other refusals, so the whole message is matched.
bool is_step_refusal(const EnterpriseError& e, std::size_t bound) {
  const std::string message = e.message();
  const std::string tail = "expression evaluation exceeded " + std::to_string(bound) + " steps";
  return message.ends_with(tail) && message.find('"') == std::string::npos;
}

void check_round_trip(std::string_view text, const EvaluationContext& ctx) {
  auto written = canonical_expression(text);
  if (!written) {
    if (validate_expression(text)) fail();
    return;
  }
  if (written->size() > kMaxExpressionBytes) return;
  auto again = canonical_expression(*written);
  if (!again || *again != *written) fail();
  if (!same_answer(evaluate_expression(text, ctx), evaluate_expression(*written, ctx))) fail();
}

void check_step_bound(std::string_view text, const EvaluationContext& ctx, std::size_t tight) {
  auto loose = evaluate_expression(text, ctx);
  if (!loose) {
    if (is_step_refusal(loose.error(), kMaxExpressionBytes)) fail();
    return;
  }
  auto bounded = evaluate_expression(text, ctx, ExpressionLimits{tight});
  if (bounded && !same_answer(bounded, loose)) fail();
  if (!bounded && !is_step_refusal(bounded.error(), tight)) fail();
}

bool never_allows(const std::string& rule, const EvaluationContext& ctx) {
  for (const PolicyCombination how :
       {PolicyCombination::AllMustPass, PolicyCombination::AnyMustPass, PolicyCombination::MajorityPass}) {
    Policy policy = Policy::make("p", "p").with_rule(CustomRule{rule});
    policy.combination = how;
    if (evaluate_policy(policy, ctx).is_allowed()) return false;
  }
  return true;
}

// NOT binds tighter than AND and OR and the language has no parentheses, so "NOT " before
// the text negates the whole of it only when the text holds no AND or OR token; a text with
// neither word anywhere (string literals included) surely holds none.
bool negates_whole(std::string_view text) {
  return text.find("AND") == std::string_view::npos && text.find("OR") == std::string_view::npos &&
         text.size() + 4 <= kMaxExpressionBytes;
}

// An undecided rule never lets a policy allow; its negation is undecided for the same
// reason and never allows either; a decided rule's negation decides the other way.
void check_negation(std::string_view text, const EvaluationContext& ctx) {
  auto answer = evaluate_expression(text, ctx);
  if (!answer) return;
  if (answer->is_indeterminate() && !never_allows(std::string(text), ctx)) fail();
  if (!negates_whole(text)) return;
  const std::string negated = "NOT " + std::string(text);
  auto flipped = evaluate_expression(negated, ctx);
  if (!flipped) {
    if (!is_step_refusal(flipped.error(), kMaxExpressionBytes)) fail();
    return;
  }
  switch (answer->kind) {
    case abac::Truth::Kind::True: if (!flipped->is_false()) fail(); break;
    case abac::Truth::Kind::False: if (!flipped->is_true()) fail(); break;
    case abac::Truth::Kind::Indeterminate:
      if (!flipped->is_indeterminate() || flipped->why != answer->why) fail();
      if (!never_allows(negated, ctx)) fail();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const EvaluationContext ctx = request(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  check_round_trip(text, ctx);
  check_step_bound(text, ctx, data[0] % 16);
  check_negation(text, ctx);
  return 0;
}
