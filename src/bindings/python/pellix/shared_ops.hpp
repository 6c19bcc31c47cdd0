// The small operations the agent classes share: the check of the (governance, role address)
// pair, the governance-required refusal of bare clients, the conversion of a Python value
// into a JSON schema value, and the run result dictionary.
//
// Thread safety: everything here runs with the interpreter lock held.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/pellix/llm_deployment.hpp"
#include "bindings/python/zarn/zarn_engine.hpp"
#include "core/json/json.hpp"
#include "governance/engine.hpp"
#include "pellix/agents/agent_engine/agent_records.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/executor/taod_result.hpp"
#include "pellix/llm/deployment_slot.hpp"

namespace verided::py::pellix {

namespace agents = ::verided::pellix::agents;
namespace executor = ::verided::pellix::executor;
namespace llm = ::verided::pellix::llm;

// The one constructor site every LlmClient and Agent construction reports under.
inline constexpr std::string_view kClientSite = "LlmClient(...) or Agent(...)";

// The `governance` argument of the agent-layer constructors: the engine a
// `ZarnGovernanceEngine` wraps (shared); any other object is refused with the argument's
// TypeError.
struct GovernanceArg {
  std::shared_ptr<governance::GovernanceEngine> engine;
};

// The `deployment` argument of `LlmClient.from_deployment`: the slot an `LlmDeployment`
// holds its record in; any other object is refused with the argument's TypeError.
struct DeploymentArg {
  std::shared_ptr<llm::DeploymentSlot> slot;
};

// No interceptor when neither is given; ValueError when only one is, or when the address
// is blank after trimming; otherwise a governance interceptor over the engine and the
// trimmed address.
std::expected<executor::InterceptorHandle, ErrorValue> parse_governance_args(
    std::shared_ptr<governance::GovernanceEngine> engine, const std::optional<std::string>& role_address);

// The refusal text for a bare client built at `site`.
std::string bare_client_refusal(std::string_view site);

// Allows a governed or no-egress client at once; reports an explicit opt-out (once per
// site and process) and allows it; otherwise refuses while the posture is active.
std::expected<void, ErrorValue> refuse_bare_client(bool opted_out, bool governed, bool no_egress,
                                                   std::string_view site);
// The check of the constructors whose client always has real egress and no pair.
std::expected<void, ErrorValue> refuse_ungoverned_egress(bool opted_out);

// A schema, tool arguments or a value by the frame's one JSON conversion (json_values.hpp):
// integers exact at any size, what JSON cannot carry (NaN, a complex number, a set) refused
// naming its field. The value, or nothing with the TypeError / ValueError / RecursionError
// pending.
std::optional<core::json::Json> json_schema_from_py(PyObject* object);

// A sampling temperature given from Python: None is the provider's default; a bool is no
// temperature (refused as AmountArg refuses it); NaN, an infinity or a number outside the
// providers' range [0, 2] is refused with a ValueError naming `temperature`.
std::expected<std::optional<double>, ErrorValue> temperature_arg(const std::optional<AmountArg>& given);

// An iteration limit given from Python: 0 would run no loop at all, so it is refused with a
// ValueError "max_iterations must be at least 1", as the loop's own configuration refuses it.
std::expected<std::uint32_t, ErrorValue> iteration_limit_arg(std::uint32_t given);

// The nine-key run result dictionary of a single-shot run and of a tool loop.
PyRef agent_result_to_py(const agents::AgentResult& result);
PyRef tool_loop_result_to_py(const executor::TaodResult& result);

}  // namespace verided::py::pellix

namespace verided::py {

template <>
struct Loader<pellix::GovernanceArg> {
  bool load(PyObject* o) {
    SharedRefLoader<zarn::PyGovernanceEngine> engine;
    if (!engine.load(o)) return false;
    value.engine = engine.get().engine;
    return true;
  }
  pellix::GovernanceArg&& get() { return std::move(value); }
  pellix::GovernanceArg value;
};

// The handle's slot, shared: the take empties it for the handle too.
template <>
struct Loader<pellix::DeploymentArg> {
  bool load(PyObject* o) {
    SharedRefLoader<pellix::PyLlmDeployment> handle;
    if (!handle.load(o)) return false;
    value.slot = handle.get().slot;
    return true;
  }
  pellix::DeploymentArg&& get() { return std::move(value); }
  pellix::DeploymentArg value;
};

}  // namespace verided::py
