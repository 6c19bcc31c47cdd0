// An access decision explained for people: the decision beside the steps of the access
// algorithm, cut from the rendered trace text by its step headers ("--- Step N: Title ---")
// and its "DECISION:" line. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "governance/access.hpp"

namespace verided::governance {

enum class ExplainResult : std::uint8_t { Pass, Allow, Deny, Skip };

// "pass", "allow", "deny", "skip".
std::string_view explain_result_name(ExplainResult result);

struct ExplainStep {
  std::string name;    // the step's title, "Preconditions" say
  std::string reason;  // its detail lines joined with "\n"
  ExplainResult result = ExplainResult::Pass;
  std::uint8_t step = 0;
  friend bool operator==(const ExplainStep&, const ExplainStep&) = default;
};

struct ExplainedAccessDecision {
  AccessDecision decision;
  std::vector<ExplainStep> steps;  // in trace order

  bool allowed() const { return decision.allowed; }
  const std::string& reason() const { return decision.reason; }
};

// The steps of a trace, in the order they close: a header closes the open step as passed
// when a detail line says PASS, else skipped when one says SKIP, else passed; the DECISION
// line closes it as allowed when it says ALLOW, else denied; the end of the text as passed.
// A header whose number is not 0 to 255 opens no step; lines outside a step are ignored.
std::vector<ExplainStep> explain_steps(std::string_view trace);

}  // namespace verided::governance
