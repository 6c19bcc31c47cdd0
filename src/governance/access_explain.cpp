/*
 * Cuts a rendered trace back into steps in one pass over its lines. explain_steps keeps at most
 * one step open: a header closes it and opens the next, the DECISION line closes it, and other
 * lines gather in it as views into the trace. The close function copies those views into owned
 * text, so the result does not depend on the trace's lifetime. The matched words are the ones
 * render_access_trace writes, so both sides have to change together.
 */
#include "governance/access_explain.hpp"

#include <optional>
#include <utility>

namespace verided::governance {

namespace access_explain_ops {

constexpr std::string_view kHeader = "--- Step ";
constexpr std::string_view kDecision = "DECISION:";
constexpr std::string_view kHeaderTail = " ---";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal from 0 to 255, optionally after one "+".
std::optional<std::uint8_t> step_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps value at 255 or less before the next multiplication, so a
    // long run of digits cannot overflow; 256 is refused at its third digit.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

struct OpenStep {
  ExplainStep step;
  std::vector<std::string_view> details;
};

bool any_contains(const std::vector<std::string_view>& lines, std::string_view word) {
  for (std::string_view line : lines) {
    if (line.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Does nothing when no step is open, so a DECISION line outside a step and the last call in
// explain_steps need no test of their own.
void close(std::optional<OpenStep>& open, ExplainResult result, std::vector<ExplainStep>& out) {
  if (!open) return;
  for (std::size_t i = 0; i < open->details.size(); ++i) {
    if (i > 0) open->step.reason.push_back('\n');
    open->step.reason.append(open->details[i]);
  }
  open->step.result = result;
  out.push_back(std::move(open->step));
  open.reset();
}

// The search is case-sensitive, so "skipped" in a policy line does not count as SKIP.
ExplainResult result_by_details(const std::vector<std::string_view>& details) {
  if (any_contains(details, "PASS")) return ExplainResult::Pass;
  if (any_contains(details, "SKIP")) return ExplainResult::Skip;
  return ExplainResult::Pass;
}

// The step a header line opens, or none when its number does not read.
std::optional<OpenStep> open_step(std::string_view line) {
  const std::string_view rest = line.substr(kHeader.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto number = step_number(rest.substr(0, colon));
  if (!number) return std::nullopt;
  std::string_view name = trimmed(rest.substr(colon + 1));
  if (name.ends_with(kHeaderTail)) name.remove_suffix(kHeaderTail.size());
  OpenStep opened;
  opened.step.name = std::string(trimmed(name));
  opened.step.step = *number;
  return opened;
}

}  // namespace access_explain_ops

std::string_view explain_result_name(ExplainResult result) {
  switch (result) {
    case ExplainResult::Pass: return "pass";
    case ExplainResult::Allow: return "allow";
    case ExplainResult::Deny: return "deny";
    case ExplainResult::Skip: break;
  }
  return "skip";
}

std::vector<ExplainStep> explain_steps(std::string_view trace) {
  using namespace access_explain_ops;
  std::vector<ExplainStep> out;
  std::optional<OpenStep> open;
  std::size_t start = 0;
  while (start <= trace.size()) {
    const std::size_t nl = trace.find('\n', start);
    std::string_view line = trace.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // The past-the-end value stops the loop after a last line without a line break; a trace that
    // ends in one yields a further empty line first.
    start = nl == std::string_view::npos ? trace.size() + 1 : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= kHeader.size() && line.starts_with(kHeader)) {
      if (open) close(open, result_by_details(open->details), out);
      open = open_step(line);
    } else if (line.size() >= kDecision.size() && line.starts_with(kDecision)) {
      close(open, line.find("ALLOW") != std::string_view::npos ? ExplainResult::Allow : ExplainResult::Deny, out);
    } else if (open) {
      // Blank lines are kept too, so a step followed by a blank line has a reason that ends in a
      // line break.
      open->details.push_back(line);
    }
  }
  close(open, ExplainResult::Pass, out);
  return out;
}

}  // namespace verided::governance
