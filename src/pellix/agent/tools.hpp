// Tools the model may call: a tool's definition with its handler, the registry that maps a
// tool name to it, and the executor that runs the model's tool calls against the registry.
//
// A failure of a call never escapes the executor: a missing tool, a failing handler or a
// crashed task each become a ToolResult with `is_error` set, so the model sees the failure
// in the conversation and can adapt. Results come back in request order.
//
// Thread safety: a registry is filled first and then shared read-only (lookups take no
// lock); an executor holds such a registry and may be used by several callers at once.
// Handlers run concurrently under `execute_parallel` and must be safe to do so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::pellix::agent {

using ToolOutcome = Result<core::Value, llm::AgentError>;
// Takes the call's arguments as a map; gives the tool's value or its failure.
using ToolHandler = std::function<async::Task<ToolOutcome>(core::ValueMap)>;

// The kinds a tool parameter may have, in this order.
enum class ToolParamKind : std::uint8_t { String, Integer, Number, Boolean, Object, Array };
// The JSON schema type name: "string", "integer", "number", "boolean", "object", "array".
std::string_view schema_type(ToolParamKind kind);

// One named parameter of a tool, as its JSON schema describes it.
struct ToolParameter {
  std::string name;
  std::string type;  // a JSON schema type name (`schema_type` of the parameter's kind)
  std::optional<std::string> description;
  bool required = true;
  // The values the parameter may take; the OpenAI form lists them as its "enum".
  std::optional<std::vector<std::string>> allowed_values;
};

struct ToolDef {
  std::string name;
  std::string description;
  std::vector<ToolParameter> parameters;
  ToolHandler handler;

  // Runs the handler. Arguments that are a JSON object are its input map; any other value
  // (null, a number, a string, a list) is handed over as the map {"input": value}. The
  // handler's value or error is returned unchanged.
  // REQUIRES: this definition outlives the returned task.
  async::Task<ToolOutcome> invoke(core::json::Json arguments) const;

  // {"type":"function","function":{"name":..,"description":..,"parameters":{"type":"object",
  // "properties":{..},"required":[..]}}}: each property its "type", its "description" when
  // it has one and its "enum" when it has allowed values; a later parameter of the same
  // name replaces the earlier one; required names in parameter order, repeats kept.
  core::json::Json to_openai_schema() const;
  // {"name":..,"description":..,"input_schema":{"type":"object","properties":{..},
  // "required":[..]}}, the properties as above but without "enum".
  core::json::Json to_anthropic_schema() const;
  // The definition as the LLM client sends it (name, description, parameters schema).
  llm::ToolDef llm_definition() const;
};

class ToolRegistry {
 public:
  // Registers the tool under its name; a tool registered before under that name is replaced.
  void register_tool(ToolDef tool);
  // The tool named exactly `name`, or nullptr.
  const ToolDef* find(std::string_view name) const;
  std::size_t size() const { return tools_.size(); }
  // The definitions the LLM client sends, in no defined order.
  std::vector<llm::ToolDef> llm_definitions() const;
  // A copy of every registered tool (handlers shared with the registry's), in no defined
  // order: two registries holding the same tools may list them differently.
  std::vector<ToolDef> list_tools() const;

 private:
  std::unordered_map<std::string, ToolDef> tools_;
  // Each tool's definition as sent, built once when the tool is registered: a run offers
  // the tools on every think.
  std::unordered_map<std::string, llm::ToolDef> definitions_;
};

class ToolExecutor {
 public:
  explicit ToolExecutor(std::shared_ptr<const ToolRegistry> registry)
      : registry_(std::move(registry)) {}

  // One call: the tool's value, or an error result holding "tool not found: {name}" or the
  // handler error's display text. Keeps the request's call id and tool name.
  async::Task<llm::ToolResult> execute_one(llm::ToolCallRequest request) const;

  // The calls one after another, each starting when the previous one has finished. An
  // exception thrown by a handler is not caught here: it propagates to the caller.
  async::Task<std::vector<llm::ToolResult>> execute(
      std::vector<llm::ToolCallRequest> requests) const;

  // Every call at once, each a task of its own on the awaiting task's executor (the
  // caller's runtime: nothing here starts threads or a runtime). There is no limit on how
  // many run together: all are started before the first is awaited. A task that ends by
  // an exception gives, at its place, an error result with empty call id and tool name and
  // the content "task panicked: {what}".
  // REQUIRES: awaited inside a running runtime.
  async::Task<std::vector<llm::ToolResult>> execute_parallel(
      std::vector<llm::ToolCallRequest> requests) const;

  const std::shared_ptr<const ToolRegistry>& registry() const { return registry_; }

 private:
  std::shared_ptr<const ToolRegistry> registry_;
};

}  // namespace verided::pellix::agent
