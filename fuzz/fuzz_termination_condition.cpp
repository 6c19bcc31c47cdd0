// Fuzzes the termination-condition reader: JSON text -> TerminationCondition. A condition
// that reads must write text that reads back to an equal condition and writes the same
// text again; measuring and evaluating it against a small history must not fail in any
// way other than a TerminationError.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/termination.hpp"

using namespace verided;
using namespace verided::core;

namespace {

[[noreturn]] void fail() { std::abort(); }

class NamedCallbacks final : public workflow::TerminationCallbacks {
 public:
  workflow::CallbackOutcome evaluate(std::string_view name, const workflow::CallbackView&) const override {
    // The length of the name alone picks the outcome, so a fuzzed condition can reach all four and
    // the same name gets the same answer on each run: "stop" (4) is satisfied, "a" is not, "ok" is
    // not registered, "abc" fails.
    switch (name.size() % 4) {
      case 0: return workflow::CallbackOutcome::satisfied();
      case 1: return workflow::CallbackOutcome::not_satisfied();
      case 2: return workflow::CallbackOutcome::not_registered();
      default: return workflow::CallbackOutcome::failed("failed on purpose");
    }
  }
};

// Built on the first call and kept for the process, so the spans taken over it below stay valid
// from one input to the next.
const std::vector<workflow::IterationRecord>& history() {
  static const std::vector<workflow::IterationRecord> records = [] {
    std::vector<workflow::IterationRecord> out;
    for (int i = 0; i < 3; ++i) {
      workflow::IterationRecord r;
      // Numbers move with each record (x is 10, 11, 12; f is 0, 0.5, 1) while s and a stay the
      // same; o nests maps under empty keys.
      r.emplace(SharedText("n"),
                ValueMap{{"x", 10 + i}, {"f", 0.5 * i}, {"s", "text"}, {"a", Array{1, 2.0, "s"}},
                         {"o", ValueMap{{"k", i}, {"", ValueMap{{"", 1}}}}}});
      r.emplace(SharedText("m"), ValueMap{{"x", Value()}});
      out.push_back(std::move(r));
    }
    return out;
  }();
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto condition = workflow::TerminationCondition::from_json(text);
  if (!condition) {
    (void)condition.error().to_string();
    return 0;
  }
  const std::string written = condition->to_json();
  auto back = workflow::TerminationCondition::from_json(written);
  if (!back || !(*back == *condition)) fail();
  // Equality of the conditions does not show that both print alike, so the texts are compared too.
  if (back->to_json() != written) fail();

  (void)workflow::termination_depth(*condition, workflow::kTerminationDepthLimit);
  (void)workflow::first_non_finite_literal(*condition);
  static const auto callbacks = std::make_shared<NamedCallbacks>();
  const auto& records = history();
  // Starts at 0 and includes the full size, so the empty history is evaluated as well.
  for (std::size_t kept = 0; kept <= records.size(); ++kept) {
    workflow::TerminationContext ctx;
    // The newest records are kept: with kept at 2 the span starts at index 1.
    ctx.history = std::span<const workflow::IterationRecord>(records.data() + (records.size() - kept), kept);
    ctx.elapsed_ms = kept * 1000;
    // Rounds 1 and 3 evaluate with no callbacks set.
    ctx.callbacks = kept % 2 == 0 ? callbacks : nullptr;
    ctx.iteration = static_cast<std::uint32_t>(kept * 2);
    auto outcome = condition->evaluate(ctx);
    if (!outcome) {
      (void)outcome.error().message();
      (void)outcome.error().debug();
    }
  }
  return 0;
}
