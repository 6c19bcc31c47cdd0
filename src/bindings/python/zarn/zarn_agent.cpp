#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/zarn/zarn_agent.hpp"

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine.hpp"
#include "bindings/python/zarn/zarn_verdict.hpp"

namespace verided::py {

namespace zarn_agent_ops {

using ::verided::zarn::GovernanceRecorder;
using ::verided::zarn::GovernedAgent;
using zarn::PyGovernanceContext;
using zarn::PyGovernanceEngine;
using zarn::PyGovernanceVerdict;
using zarn::PyGovernedAgent;
using zarn::PyRecorder;

constexpr const char* kRecorderDoc =
    "The audit and evidence pipeline of governed agents: one engine, a tiered audit router and\n"
    "an evidence sink.\n"
    "\n"
    "`file_backed` writes append-only JSON-lines files (owner read and write only) and has no\n"
    "store for the delegated tier, whose rows must be signed, so a delegated agent's decisions\n"
    "are refused; `in_memory` keeps everything in memory, for tests and short-lived processes.";
constexpr const char* kAgentDoc =
    "An agent acting as one role address at one trust posture, deciding every tool call\n"
    "through the governance engine.\n"
    "\n"
    "Tools must be registered before use; an unregistered tool is blocked (default-deny). A\n"
    "registration can only be replaced by one that is no looser. An agent built with\n"
    "`with_recorder` records every decision before returning it and refuses one it cannot\n"
    "record.";

ErrorValue os_error(std::string message) { return ErrorValue{ErrorType{&PyExc_OSError}, std::move(message), {}, {}}; }

// ---- ZarnRecorder ----

Result<PyRecorder, ErrorValue> recorder_file_backed(const PyGovernanceEngine& engine, PathArg audit_dir) {
  auto recorder = GovernanceRecorder::file_backed(engine.engine, std::move(audit_dir.value));
  if (!recorder) return unexpected(os_error(recorder.error().message()));
  return PyRecorder{std::move(*recorder)};
}

PyRecorder recorder_in_memory(const PyGovernanceEngine& engine) {
  return PyRecorder{GovernanceRecorder::in_memory(engine.engine)};
}

Result<std::uint64_t, ErrorValue> recorder_evidence_count(const PyRecorder& self) {
  auto count = self.recorder.sink->evidence_count();
  if (!count) return unexpected(runtime_error(count.error().message()));
  return *count;
}

std::uint64_t recorder_dropped_count(const PyRecorder& self) { return self.recorder.router->dropped_count(); }
std::string recorder_repr(const PyRecorder&) { return "ZarnRecorder()"; }

// ---- ZarnGovernedAgent ----

Result<PyGovernedAgent, ErrorValue> agent_wrap(Result<std::shared_ptr<GovernedAgent>, governance::ZarnError> made) {
  if (!made) return unexpected(value_error(made.error().message()));
  return PyGovernedAgent{std::move(*made)};
}

Result<PyGovernedAgent, ErrorValue> make_agent(const PyGovernanceEngine& engine, std::string_view role_address,
                                               std::string_view posture) {
  auto level = zarn::parse_posture_level(posture);
  if (!level) return unexpected(std::move(level.error()));
  return agent_wrap(GovernedAgent::create(engine.engine, role_address, *level));
}

Result<PyGovernedAgent, ErrorValue> agent_with_recorder(const PyRecorder& recorder, std::string_view role_address,
                                                        std::string_view posture) {
  auto level = zarn::parse_posture_level(posture);
  if (!level) return unexpected(std::move(level.error()));
  return agent_wrap(GovernedAgent::with_recorder(recorder.recorder, role_address, *level));
}

Result<void, ErrorValue> agent_registered(Result<void, governance::ZarnError> done) {
  if (!done) return unexpected(value_error(done.error().message()));
  return {};
}

// A declared cost is measured against the financial limits: a bool is refused, not taken for 1.0.
std::optional<double> plain_cost(const std::optional<AmountArg>& cost) {
  return cost ? std::optional<double>(cost->value) : std::nullopt;
}

Result<void, ErrorValue> agent_register(const PyGovernedAgent& self, std::string action,
                                        std::optional<AmountArg> estimated_cost, std::optional<std::string> resource) {
  return agent_registered(
      self.agent->register_tool(std::move(action), plain_cost(estimated_cost), std::move(resource)));
}

Result<void, ErrorValue> agent_register_described(const PyGovernedAgent& self, std::string action,
                                                  std::optional<AmountArg> estimated_cost,
                                                  std::optional<std::string> resource, std::string description) {
  return agent_registered(self.agent->register_tool_with_description(std::move(action), plain_cost(estimated_cost),
                                                                     std::move(resource), std::move(description)));
}

bool agent_unregister(const PyGovernedAgent& self, std::string_view action) {
  return self.agent->unregister_tool(action);
}
bool agent_is_registered(const PyGovernedAgent& self, std::string_view action) {
  return self.agent->is_tool_registered(action);
}
std::vector<std::string> agent_tools(const PyGovernedAgent& self) { return self.agent->registered_tools(); }

Result<PyGovernanceVerdict, ErrorValue> agent_check(const PyGovernedAgent& self, std::string_view action) {
  auto verdict = self.agent->check_tool(action);
  if (!verdict) return unexpected(zarn::engine_error(verdict.error()));
  return PyGovernanceVerdict{std::move(*verdict)};
}

// Exclusive: a refresh replaces what the object holds.
Result<void, ErrorValue> agent_refresh(PyGovernedAgent& self) {
  auto done = self.agent->refresh_context();
  if (!done) return unexpected(zarn::engine_error(done.error()));
  return {};
}

PyGovernanceContext agent_context(const PyGovernedAgent& self) { return PyGovernanceContext{*self.agent->context()}; }
std::string agent_role(const PyGovernedAgent& self) { return self.agent->role_address(); }
std::string agent_posture(const PyGovernedAgent& self) { return std::string(self.agent->posture()); }
bool agent_recording(const PyGovernedAgent& self) { return self.agent->is_recording(); }
std::string agent_repr(const PyGovernedAgent& self) {
  return fmt::format("ZarnGovernedAgent(role='{}', posture='{}', tools={})", self.agent->role_address(),
                     self.agent->posture(), self.agent->registered_tools().size());
}

}  // namespace zarn_agent_ops

ClassDef<zarn::PyRecorder> PyClass<zarn::PyRecorder>::define() {
  using namespace zarn_agent_ops;
  return ClassDef<zarn::PyRecorder>("ZarnRecorder", kRecorderDoc)
      .static_method<&recorder_file_backed>(
          "file_backed",
          "A recorder writing zone1-pseudo.jsonl, zone2-guardian.jsonl, zone3-cognate.jsonl and evidence.jsonl "
          "under `audit_dir`, created when missing.",
          {"engine", "audit_dir"})
      .static_method<&recorder_in_memory>("in_memory", "A recorder keeping every row in memory, all four tiers.",
                                          {"engine"})
      .method<&recorder_evidence_count>("evidence_count", "The number of evidence records the sink holds.")
      .method<&recorder_dropped_count>("dropped_count",
                                       "The number of audit events refused because their tier has no store.")
      .repr<&recorder_repr>();
}

ClassDef<zarn::PyGovernedAgent> PyClass<zarn::PyGovernedAgent>::define() {
  using namespace zarn_agent_ops;
  return ClassDef<zarn::PyGovernedAgent>("ZarnGovernedAgent", kAgentDoc)
      .constructor<&make_agent>({"engine", "role_address", "posture"})
      .static_method<&agent_with_recorder>("with_recorder",
                                           "An agent whose every decision is recorded through the recorder.",
                                           {"recorder", "role_address", "posture"})
      .method<&agent_register>("register_tool", "Registers a tool, refused when it would loosen a registration.",
                               {"action", arg("estimated_cost", none), arg("resource", none)})
      .method<&agent_register_described>("register_tool_with_description",
                                         "Registers a tool with a description, under the same rule.",
                                         {"action", arg("estimated_cost", none), arg("resource", none),
                                          arg("description", "")})
      .method<&agent_unregister>("unregister_tool", "Removes the registration; True when there was one.", {"action"})
      .method<&agent_check>("check_tool", "The governance verdict on using the tool; never runs it.", {"action"})
      .method<&agent_is_registered>("is_tool_registered", "Whether a tool of exactly that name is registered.",
                                    {"action"})
      .method<&agent_tools>("registered_tools", "The registered tool names, in ascending byte order.")
      .method<&agent_refresh>("refresh_context", "Takes a fresh governance context from the engine.")
      .method<&agent_context>("context", "A copy of the frozen governance context.")
      .getter<&agent_role>("role_address", "The role address the agent acts as.")
      .getter<&agent_posture>("posture", "The agent's trust posture.")
      .getter<&agent_recording>("is_recording", "Whether the agent records its decisions.")
      .repr<&agent_repr>();
}

}  // namespace verided::py
