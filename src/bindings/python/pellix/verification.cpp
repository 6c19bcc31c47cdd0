/*
 * Gives Python three small value classes for grading actions: the thresholds, a single verdict and
 * the usage counters. A make function turns the Python arguments into a native value wrapped in
 * its Py struct, and the getters and reprs then read that struct through a const reference. Bad
 * input comes back as an ErrorValue inside std::expected. No grading happens here: thresholds and
 * counters are stored and read back, and the allowed question is passed on to the verdict itself.
 * The define() functions at the end tie these free functions to their Python names.
 */
#include "bindings/python/pellix/verification.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/pellix/trust_vocabulary.hpp"
#include "vrix/text_names.hpp"

namespace verided::py::pellix {

namespace vrix = ::verided::vrix;

namespace verification_ops {
namespace {

// The defaults 0.80 and 0.95 are written here, in the text signature and in the argument list of
// define(). The argument list is the one that takes effect, so a change has to be made in all
// three places.
constexpr const char kVerificationConfigDoc[] =
    "Configuration for the 4-level verification gradient.\n"
    "\n"
    "Args:\n"
    "    flag_threshold: Utilization ratio that triggers Flagged (default: 0.80).\n"
    "    hold_threshold: Utilization ratio that triggers Held (default: 0.95).\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = VerificationConfig(flag_threshold=0.70, hold_threshold=0.90)";

constexpr const char kVerificationResultDoc[] =
    "Result of the 4-level verification gradient evaluation.\n"
    "\n"
    "Variants: auto_approved, flagged, held, blocked.\n"
    "\n"
    "Use static constructors to create test instances.\n"
    "\n"
    "Example::\n"
    "\n"
    "    result = VerificationResult.auto_approved(\"llm_call\", \"within limits\")\n"
    "    assert result.is_allowed()\n"
    "    assert result.variant == \"auto_approved\"";

constexpr const char kUsageDoc[] =
    "Current resource usage counters for verification evaluation.\n"
    "\n"
    "Args:\n"
    "    llm_calls_used: Number of LLM calls consumed.\n"
    "    tool_calls_used: Number of tool calls consumed.\n"
    "    tokens_used: Number of tokens consumed.\n"
    "    execution_secs: Execution time in seconds.\n"
    "\n"
    "Example::\n"
    "\n"
    "    usage = ResourceUsageSnapshot(llm_calls_used=50, tool_calls_used=10)";

// ---- VerificationConfig

std::expected<PyVerificationConfig, ErrorValue> make_config(double flag_threshold, double hold_threshold,
                                                            BoolArg fail_open_on_hold) {
  // The native factory decides whether the two thresholds are acceptable; this function adds no
  // range check of its own. A refusal keeps the native message and reaches Python as a ValueError,
  // so no PyVerificationConfig exists for a refused pair.
  auto made = vrix::VerificationConfig::make(flag_threshold, hold_threshold, fail_open_on_hold.value);
  if (!made) return std::unexpected(value_error(made.error().message()));
  return PyVerificationConfig{*made};
}

double config_flag(const PyVerificationConfig& self) { return self.config.flag_threshold; }
double config_hold(const PyVerificationConfig& self) { return self.config.hold_threshold; }
bool config_fail_open(const PyVerificationConfig& self) { return self.config.fail_open_on_hold; }

std::string config_repr(const PyVerificationConfig& self) {
  // Rounds to two decimals for display: a threshold of 0.999 would print as 1.00. Code that needs
  // the exact number has to use the getters.
  return fmt::format("VerificationConfig(flag={:.2f}, hold={:.2f})", self.config.flag_threshold,
                     self.config.hold_threshold);
}

// ---- VerificationResult

template <vrix::VerdictKind K>
std::expected<PyVerificationResult, ErrorValue> make_result(std::string capability, std::string reason) {
  // The capability text is parsed before a verdict is built, and a failed parse is handed back
  // with parse_capability's own error unchanged.
  auto parsed = parse_capability(capability);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  vrix::Verdict verdict;
  // The kind comes from the template argument and not from the caller, so each Python static
  // method is bound to one verdict kind. With K::AutoApproved, the arguments "llm_call" and
  // "within limits" give a result whose variant reads "auto_approved".
  verdict.kind = K;
  verdict.capability = *parsed;
  verdict.reason = std::move(reason);
  return PyVerificationResult{std::move(verdict)};
}

bool result_is_allowed(const PyVerificationResult& self) { return self.verdict.is_allowed(); }
std::string result_variant(const PyVerificationResult& self) { return std::string(vrix::kind_name(self.verdict.kind)); }
std::string result_capability(const PyVerificationResult& self) {
  // Reads the name back from the parsed value; the string the caller passed in is not kept.
  return std::string(vrix::text_name(self.verdict.capability));
}
std::string result_repr(const PyVerificationResult& self) {
  // Shows the variant alone, for example VerificationResult.blocked, so results for different
  // capabilities can print the same text.
  return fmt::format("VerificationResult.{}", vrix::kind_name(self.verdict.kind));
}

// ---- ResourceUsageSnapshot

PyResourceUsageSnapshot make_usage(CountArg<std::uint64_t> llm_calls_used, CountArg<std::uint64_t> tool_calls_used,
                                   CountArg<std::uint64_t> tokens_used, CountArg<std::uint64_t> execution_secs) {
  // The inner braces fill ResourceUsage by position. The four counts share one type, so reordering
  // the native fields or these arguments would still compile and silently swap, say, tokens and
  // tool calls.
  return PyResourceUsageSnapshot{{llm_calls_used, tool_calls_used, tokens_used, execution_secs}};
}

std::uint64_t usage_llm(const PyResourceUsageSnapshot& self) { return self.usage.llm_calls; }
std::uint64_t usage_tools(const PyResourceUsageSnapshot& self) { return self.usage.tool_calls; }
std::uint64_t usage_tokens(const PyResourceUsageSnapshot& self) { return self.usage.tokens; }
std::uint64_t usage_secs(const PyResourceUsageSnapshot& self) { return self.usage.execution_secs; }

std::string usage_repr(const PyResourceUsageSnapshot& self) {
  const auto& u = self.usage;
  return fmt::format("ResourceUsageSnapshot(llm={}, tools={}, tokens={}, secs={})", u.llm_calls, u.tool_calls,
                     u.tokens, u.execution_secs);
}

}  // namespace
}  // namespace verification_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyVerificationConfig> PyClass<pellix::PyVerificationConfig>::define() {
  using namespace pellix;
  using namespace pellix::verification_ops;
  // A function pointer carries no parameter names, so the list given to the constructor supplies
  // them in the order make_config declares them. The text signature is a separate string and does
  // not follow changes to that list.
  return ClassDef<PyVerificationConfig>("VerificationConfig", kVerificationConfigDoc)
      .constructor<&make_config>({arg("flag_threshold", 0.80), arg("hold_threshold", 0.95),
                                  arg("fail_open_on_hold", false)})
      .text_signature("VerificationConfig(flag_threshold=0.80, hold_threshold=0.95, fail_open_on_hold=False)")
      .getter<&config_flag>("flag_threshold")
      .getter<&config_hold>("hold_threshold")
      .getter<&config_fail_open>("fail_open_on_hold")
      .repr<&config_repr>();
}

ClassDef<pellix::PyVerificationResult> PyClass<pellix::PyVerificationResult>::define() {
  using namespace pellix;
  using namespace pellix::verification_ops;
  using K = ::verided::vrix::VerdictKind;
  // No constructor is registered; the static methods are the way to make a value here. Each one is
  // its own instantiation of make_result, so adding a kind needs another instantiation and no new
  // function.
  return ClassDef<PyVerificationResult>("VerificationResult", kVerificationResultDoc)
      .static_method<&make_result<K::AutoApproved>>("auto_approved", "Creates an auto-approved result.",
                                                    {"capability", "reason"})
      .static_method<&make_result<K::Blocked>>("blocked", "Creates a blocked result.", {"capability", "reason"})
      .method<&result_is_allowed>("is_allowed", "Whether the action is allowed (auto_approved or flagged).")
      .getter<&result_variant>("variant", "The variant name: \"auto_approved\", \"flagged\", \"held\", \"blocked\".")
      .getter<&result_capability>("capability", "The capability being verified.")
      .repr<&result_repr>();
}

ClassDef<pellix::PyResourceUsageSnapshot> PyClass<pellix::PyResourceUsageSnapshot>::define() {
  using namespace pellix;
  using namespace pellix::verification_ops;
  // With every count defaulting to 0, a caller names just the counters that matter:
  // ResourceUsageSnapshot(tokens_used=5) leaves the other three at zero.
  return ClassDef<PyResourceUsageSnapshot>("ResourceUsageSnapshot", kUsageDoc)
      .constructor<&make_usage>({arg("llm_calls_used", 0), arg("tool_calls_used", 0), arg("tokens_used", 0),
                                 arg("execution_secs", 0)})
      .getter<&usage_llm>("llm_calls_used")
      .getter<&usage_tools>("tool_calls_used")
      .getter<&usage_tokens>("tokens_used")
      .getter<&usage_secs>("execution_secs")
      .repr<&usage_repr>();
}

}  // namespace verided::py
