/*
 * Holds a server's tools, resources and prompts in registration order and answers the list, read,
 * get and call requests made on them. Registration appends without looking for duplicates, and a
 * lookup takes the first entry whose name or URI matches, so a later duplicate is listed but not
 * reached. Failures inside the server are VelderError values; the methods returning a
 * HandlerAnswer turn them into JSON-RPC codes and build the JSON that clients see. build_core
 * wraps a configured server for the protocol layer.
 */
#include "velder/channels/mcp_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "mcp/protocol.hpp"
#include "velder/routing/value_bridge.hpp"

namespace verided::velder::channels {

namespace {

using core::json::Json;
using core::json::JsonObject;

// Stdio also gets 3000, the same as Sse, so the port field has a value for every transport.
std::uint16_t default_port(McpTransportKind kind) { return kind == McpTransportKind::Http ? 8080 : 3000; }

// The caller picks the JSON-RPC code, since the same VelderError kind can map to different codes;
// the message is whatever mcp_client_error_text makes of the error.
mcp::HandlerError channel_error(std::int32_t code, const VelderError& error) {
  return mcp::HandlerError{code, mcp_client_error_text(error), std::nullopt};
}

// An absent text becomes JSON null, so the key stays present in list entries.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// JSON strings give their text, any other value its JSON text; a non-object gives {}.
std::map<std::string, std::string> prompt_arguments(const Json& arguments) {
  std::map<std::string, std::string> out;
  const auto* object = arguments.if_object();
  if (object == nullptr) return out;
  // {"n": 3, "s": "x"} gives n as "3" and s as "x" without quotes. A null value becomes the text
  // "null", so run_prompt counts that argument as supplied.
  for (const auto& [key, value] : *object) out[key] = value.is_string() ? value.as_string() : value.dump();
  return out;
}

}  // namespace

std::string_view transport_name(McpTransportKind kind) {
  switch (kind) {
    case McpTransportKind::Stdio: return "stdio";
    case McpTransportKind::Sse: return "sse";
    case McpTransportKind::Http: return "http";
  }
  // Reached only by a value outside the three enumerators; the switch has no default, which lets a
  // compiler warn when a new transport is not handled.
  return "stdio";
}

// Matching ignores case but does not trim: "HTTP" is accepted, " http" is refused. The error
// quotes the lower-cased name, not the caller's spelling.
Result<McpTransportKind, VelderError> parse_transport(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "stdio") return McpTransportKind::Stdio;
  if (lower == "sse") return McpTransportKind::Sse;
  if (lower == "http") return McpTransportKind::Http;
  return std::unexpected(VelderError::invalid_input(
      fmt::format("unknown transport: {}, expected one of: stdio, sse, http", core::text_forms::string_debug(lower))));
}

McpServer::McpServer(std::string name, std::string version, McpTransportKind transport)
    : name_(std::move(name)), version_(std::move(version)), transport_(transport), port_(default_port(transport)) {}

void McpServer::set_host_port(std::string host, std::uint16_t port) {
  host_ = std::move(host);
  port_ = port;
}

void McpServer::set_transport(McpTransportKind kind) {
  transport_ = kind;
  host_ = "127.0.0.1";
  port_ = default_port(kind);
}

void McpServer::register_tool(McpTool tool) { tools_.push_back(std::move(tool)); }

void McpServer::register_resource(std::string uri, std::string name, std::string content,
                                  std::optional<std::string> description, std::optional<std::string> mime_type) {
  // Fixed text is stored directly in the entry, while a dynamic resource stores a shared function;
  // read_resource_content tells the two apart by which alternative is held.
  resources_.push_back(
      McpResource{std::move(uri), std::move(name), std::move(description), std::move(mime_type), std::move(content)});
}

void McpServer::register_dynamic_resource(std::string uri, std::string name, ResourceFn handler,
                                          std::optional<std::string> description, std::optional<std::string> mime_type) {
  resources_.push_back(McpResource{std::move(uri), std::move(name), std::move(description), std::move(mime_type),
                                   std::make_shared<const ResourceFn>(std::move(handler))});
}

void McpServer::register_prompt(std::string name, PromptFn handler, std::optional<std::string> description,
                                std::vector<McpPromptArgument> arguments) {
  prompts_.push_back(McpPrompt{std::move(name), std::move(description), std::move(arguments),
                               std::make_shared<const PromptFn>(std::move(handler))});
}

// Removes every entry with this URI, duplicates included, and returns false when there was none.
bool McpServer::remove_resource(std::string_view uri) {
  return std::erase_if(resources_, [&](const McpResource& r) { return r.uri == uri; }) > 0;
}

bool McpServer::remove_prompt(std::string_view name) {
  return std::erase_if(prompts_, [&](const McpPrompt& p) { return p.name == name; }) > 0;
}

async::Task<Result<ResourceContent, VelderError>> McpServer::read_resource_content(std::string uri) const {
  auto it = std::find_if(resources_.begin(), resources_.end(), [&](const McpResource& r) { return r.uri == uri; });
  if (it == resources_.end())
    co_return std::unexpected(VelderError::handler_not_found(fmt::format("resource not found: {}", uri)));
  // Copied before the handler is awaited, so the answer does not depend on the registry entry once
  // the read has suspended.
  const std::optional<std::string> mime = it->mime_type;
  if (const auto* text = std::get_if<std::string>(&it->content)) co_return ResourceContent{uri, mime, *text};
  // This copy of the shared pointer keeps the function alive until its task has finished, even if
  // the resource is removed meanwhile.
  auto handler = std::get<std::shared_ptr<const ResourceFn>>(it->content);
  auto reading = (*handler)(uri);
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return ResourceContent{uri, mime, std::move(*text)};
}

async::Task<Result<std::vector<PromptMessage>, VelderError>> McpServer::run_prompt(
    std::string name, std::map<std::string, std::string> args) const {
  auto it = std::find_if(prompts_.begin(), prompts_.end(), [&](const McpPrompt& p) { return p.name == name; });
  if (it == prompts_.end())
    co_return std::unexpected(VelderError::handler_not_found(fmt::format("prompt not found: {}", name)));
  // Only presence is checked: an empty string satisfies a required argument, and arguments the
  // prompt never declared are passed on to the handler.
  for (const McpPromptArgument& argument : it->arguments) {
    if (argument.required && !args.contains(argument.name))
      co_return std::unexpected(
          VelderError::missing_param(fmt::format("required argument '{}' for prompt '{}'", argument.name, name)));
  }
  auto handler = it->handler;
  auto running = (*handler)(std::move(args));
  co_return co_await std::move(running);
}

async::Task<mcp::HandlerAnswer> McpServer::list_tools() const {
  Json::Array tools;
  for (const McpTool& t : tools_)
    tools.emplace_back(JsonObject{{"description", Json(t.description)}, {"inputSchema", t.input_schema}, {"name", Json(t.name)}});
  co_return Json(JsonObject{{"tools", Json(std::move(tools))}});
}

// Runs the same path as call_tool_until with a fresh token that nothing here cancels.
async::Task<mcp::HandlerAnswer> McpServer::call_tool(std::string name, Json arguments) const {
  auto calling = call_tool_until(std::move(name), std::move(arguments), async::CancellationToken());
  co_return co_await std::move(calling);
}

async::Task<mcp::HandlerAnswer> McpServer::call_tool_until(std::string name, Json arguments,
                                                          async::CancellationToken cancelled) const {
  // The iterator is used again after the argument check suspends, so the tool list must not change
  // while a call is in progress.
  auto it = std::find_if(tools_.begin(), tools_.end(), [&](const McpTool& t) { return t.name == name; });
  if (it == tools_.end()) co_return std::unexpected(mcp::HandlerError::unknown_tool(std::move(name)));
  // Runs before the schema check, so a reserved key is reported as such even when the schema would
  // refuse it too.
  if (auto key = reserved_inputs::refuse_client_keys("mcp.server", arguments))
    co_return std::unexpected(channel_error(-32602, VelderError::reserved_input_key(std::move(*key))));
  // Arguments the tool's own schema refuses are the caller's fault, told before the tool runs;
  // the check runs off the session's reader and stops when the client cancels the call.
  mcp::ArgumentCheckLimits limits;
  // A tool's own step count replaces the default base; without one the default limits stand.
  if (it->check_steps) limits.base_steps = static_cast<std::size_t>(*it->check_steps);
  auto checking = mcp::check_tool_arguments(
      it->input_schema, arguments, [cancelled] { return cancelled.is_cancelled(); }, limits, cancelled);
  if (auto fault = co_await std::move(checking))
    co_return std::unexpected(
        mcp::HandlerError{-32602, fmt::format("invalid arguments for tool {}: {}", name, *fault), std::nullopt});
  // A call cancelled before its tool starts never starts it.
  if (cancelled.is_cancelled())
    co_return std::unexpected(mcp::HandlerError{-32800, "Request cancelled", std::nullopt});
  // From here on the token is not consulted again, and the handler receives only the arguments.
  // The local shared pointer keeps the function alive while it runs.
  auto handler = it->handler;
  auto running = (*handler)(std::move(arguments));
  auto result = co_await std::move(running);
  if (!result) {
    const auto kind = result.error().kind();
    // Exceeding depth or fan-out is answered as invalid parameters (-32602); every other failure
    // of the tool is an internal error (-32603).
    const bool limits = kind == VelderError::Kind::DepthExceeded || kind == VelderError::Kind::FanoutExceeded;
    co_return std::unexpected(channel_error(limits ? -32602 : -32603, result.error()));
  }
  // The result is sent as one text block holding its dumped form, not as nested JSON, so a client
  // has to parse the text to get the structure back.
  co_return Json(JsonObject{{"content", Json(Json::Array{Json(JsonObject{{"text", Json(result->dump())},
                                                                        {"type", Json("text")}})})}});
}

async::Task<mcp::HandlerAnswer> McpServer::list_resources() const {
  Json::Array resources;
  for (const McpResource& r : resources_)
    resources.emplace_back(JsonObject{{"description", optional_text(r.description)},
                                      {"mimeType", optional_text(r.mime_type)},
                                      {"name", Json(r.name)},
                                      {"uri", Json(r.uri)}});
  co_return Json(JsonObject{{"resources", Json(std::move(resources))}});
}

async::Task<mcp::HandlerAnswer> McpServer::read_resource(std::string uri) const {
  auto reading = read_resource_content(std::move(uri));
  auto content = co_await std::move(reading);
  // An unknown URI and a failure of the resource's own handler both give -32602, unlike
  // call_tool_until, which separates the kinds.
  if (!content) co_return std::unexpected(channel_error(-32602, content.error()));
  JsonObject entry{{"text", Json(content->text)}, {"uri", Json(content->uri)}};
  // Here an absent MIME type leaves the key out, whereas list_resources sends it as null.
  if (content->mime_type) entry.insert("mimeType", Json(*content->mime_type));
  co_return Json(JsonObject{{"contents", Json(Json::Array{Json(std::move(entry))})}});
}

async::Task<mcp::HandlerAnswer> McpServer::list_prompts() const {
  Json::Array prompts;
  for (const McpPrompt& p : prompts_) {
    Json::Array arguments;
    for (const McpPromptArgument& a : p.arguments)
      arguments.emplace_back(
          JsonObject{{"description", optional_text(a.description)}, {"name", Json(a.name)}, {"required", Json(a.required)}});
    prompts.emplace_back(JsonObject{
        {"arguments", Json(std::move(arguments))}, {"description", optional_text(p.description)}, {"name", Json(p.name)}});
  }
  co_return Json(JsonObject{{"prompts", Json(std::move(prompts))}});
}

// Arguments are flattened to strings first, so anything but an object counts as no arguments and
// fails only if the prompt requires one.
async::Task<mcp::HandlerAnswer> McpServer::get_prompt(std::string name, Json arguments) const {
  auto running = run_prompt(std::move(name), prompt_arguments(arguments));
  auto messages = co_await std::move(running);
  if (!messages) co_return std::unexpected(channel_error(-32602, messages.error()));
  Json::Array out;
  for (PromptMessage& m : *messages)
    out.emplace_back(JsonObject{{"content", Json(JsonObject{{"text", Json(std::move(m.text))}, {"type", Json("text")}})},
                                {"role", Json(std::move(m.role))}});
  co_return Json(JsonObject{{"messages", Json(std::move(out))}});
}

// Governance, permissions and the self-asserted caller setting are read from the server once,
// here, so they must be set before the core is built. The core is also handed the shared server
// itself.
std::shared_ptr<mcp::McpServerCore> build_core(std::shared_ptr<const McpServer> server) {
  auto core = std::make_shared<mcp::McpServerCore>(server);
  core->governance = server->governance();
  core->permissions = server->permissions();
  core->allow_self_asserted_caller = server->allow_self_asserted_caller();
  return core;
}

}  // namespace verided::velder::channels
