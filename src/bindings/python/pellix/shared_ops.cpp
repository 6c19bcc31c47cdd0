/*
 * Holds the argument checks and result conversions that the agent classes have in common. The
 * checks run before a client or agent is built: they turn the governance pair into an interceptor,
 * decide whether a client without governance may exist, and bound temperature and iteration count,
 * reporting a refusal as an ErrorValue for the caller to raise. After a run, two converters map
 * the different native results onto one dict builder, so Python sees the same keys from both.
 * Apart from the process-wide governance posture, the functions share no state.
 */
#include "bindings/python/pellix/shared_ops.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/limit_arg.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "governance/posture/posture.hpp"
#include "pellix/agents/agent_engine/governance_interceptor.hpp"

namespace verided::py::pellix {

namespace posture = governance::posture;

std::expected<executor::InterceptorHandle, ErrorValue> parse_governance_args(
    std::shared_ptr<governance::GovernanceEngine> engine, const std::optional<std::string>& role_address) {
  // Neither argument given is a valid choice and yields an empty handle. Only after this test can
  // the next one treat a single missing argument as an error.
  if (!engine && !role_address) return executor::InterceptorHandle();
  if (!engine || !role_address)
    return std::unexpected(value_error("governance and role_address must be provided together (or both omitted)"));
  // The trimmed view points into role_address, so it is copied into an owned string when the
  // interceptor is made. An address of blanks alone trims to nothing and is refused.
  const std::string_view trimmed = core::utf8::trim_white_space(*role_address);
  if (trimmed.empty())
    return std::unexpected(value_error("role_address must be a non-empty D/T/R address when governance is provided"));
  return executor::InterceptorHandle(
      std::make_shared<const agents::GovernanceInterceptor>(std::move(engine), std::string(trimmed)));
}

// The remedies follow kRefusalText directly, so any separator has to be part of that text.
std::string bare_client_refusal(std::string_view site) {
  return fmt::format(
      "{}Remedies on the constructor you called ({}): (1) attach\n"
      "governance via the (governance, role_address) pair; or (2) pass {} to opt this\n"
      "latency/cost-sensitive path out of governance.",
      posture::kRefusalText, site, "ungoverned=True");
}

std::expected<void, ErrorValue> refuse_bare_client(bool opted_out, bool governed, bool no_egress,
                                                   std::string_view site) {
  // This test comes first so that a governed client that also sets the opt-out is allowed without
  // an opt-out warning.
  if (governed || no_egress) return {};
  // The opt-out is looked at before the posture, so it lets the client through even while
  // governance is required, but not without being reported.
  if (opted_out) {
    posture::warn_explicit_opt_out(true, site);
    return {};
  }
  if (posture::is_governance_required()) return std::unexpected(value_error(bare_client_refusal(site)));
  return {};
}

// With governed and no_egress both false, only the opt-out or an inactive posture lets the client
// through.
std::expected<void, ErrorValue> refuse_ungoverned_egress(bool opted_out) {
  return refuse_bare_client(opted_out, false, false, kClientSite);
}


std::optional<core::json::Json> json_schema_from_py(PyObject* object) { return py_to_json(object); }

namespace {

// The one place that names the result keys. Four neighbouring parameters are 64-bit counts, so
// callers must keep the order total, prompt, completion, duration: a swap would compile.
PyRef result_dict(std::string response, std::uint32_t iterations, std::uint32_t tool_calls, std::uint64_t total,
                  std::uint64_t prompt, std::uint64_t completion, std::uint64_t duration_ms, const core::Uuid& session,
                  std::vector<std::string> tool_names, llm::FinishReason finish) {
  return DictBuilder()
      .add("response", std::move(response))
      .add("iterations", static_cast<std::uint64_t>(iterations))
      .add("tool_calls_made", static_cast<std::uint64_t>(tool_calls))
      .add("total_tokens", total)
      .add("prompt_tokens", prompt)
      .add("completion_tokens", completion)
      .add("duration_ms", duration_ms)
      .add("session_id", session.to_string())
      .add("tool_names_invoked", std::move(tool_names))
      .add("finish_reason", std::string(llm::to_string(finish)))
      .finish();
}

}  // namespace

PyRef agent_result_to_py(const agents::AgentResult& r) {
  return result_dict(r.response, r.iterations, r.tool_calls_made, r.total_tokens, r.prompt_tokens,
                     r.completion_tokens, r.duration_ms, r.session_id, r.tool_names_invoked, r.finish_reason);
}

PyRef tool_loop_result_to_py(const executor::TaodResult& r) {
  // A negative elapsed time counts as 0, since the casts to unsigned below would turn it into a
  // huge duration.
  const auto elapsed = r.elapsed.count() < 0 ? 0 : r.elapsed.count();
  // Whole seconds and the remainder are converted separately, and fractions of a millisecond are
  // dropped: 1,234,567,890 ns gives 1 * 1000 + 234 = 1234 ms.
  const auto duration_ms = static_cast<std::uint64_t>(elapsed / 1'000'000'000) * 1000 +
                           static_cast<std::uint64_t>(elapsed % 1'000'000'000) / 1'000'000;
  // The session id is generated here, so converting the same result twice gives two different ids.
  // The call count is the length of the same list that supplies the tool names.
  return result_dict(r.final_response, r.iterations, static_cast<std::uint32_t>(r.tool_calls.size()),
                     r.total_tokens, r.prompt_tokens, r.completion_tokens, duration_ms, core::Uuid::new_v4(),
                     r.tool_calls, r.finish_reason);
}

// The range every provider's wire takes a temperature in (the narrowest, Anthropic's [0, 1],
// is the provider's own refusal to make).
constexpr double kMinTemperature = 0.0;
constexpr double kMaxTemperature = 2.0;

std::expected<std::optional<double>, ErrorValue> temperature_arg(const std::optional<AmountArg>& given) {
  // An empty optional inside a successful result means that no temperature was given, which
  // callers must keep apart from a given 0.0.
  if (!given) return std::optional<double>{};
  auto checked = ranged_number_arg("temperature", given->value, kMinTemperature, kMaxTemperature);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::optional<double>(*checked);
}

std::expected<std::uint32_t, ErrorValue> iteration_limit_arg(std::uint32_t given) {
  // The parameter is unsigned, so 0 is the only value below the minimum.
  if (given == 0) return std::unexpected(value_error("max_iterations must be at least 1"));
  return given;
}

}  // namespace verided::py::pellix
