// The per-request side of the protocol: how a request declares its revision in `_meta`,
// how its results are annotated, the shape test that tells an inbound response from a
// request, the subscription URI check and the shallow schema check of elicitation
// answers (tool arguments are checked by tool_arguments.hpp). Pure functions over JSON
// values, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/mcp_error.hpp"
#include "mcp/tool_arguments.hpp"

namespace verided::mcp {

inline constexpr std::string_view kMetaKeyPrefix = "io.modelcontextprotocol/";
inline constexpr std::string_view kMetaVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfoKey = "io.modelcontextprotocol/serverInfo";

struct RequestMetaForm {
  enum class Kind { Legacy, Versioned, MissingKey };
  Kind kind = Kind::Legacy;
  // The declared version (Versioned) or the full name of the absent key (MissingKey).
  std::string text;
};

RequestMetaForm classify_request_meta(const JsonRpcRequest& request);
// The error the dispatch answers a request of this form with; none for Legacy and for
// the served per-request revision.
std::optional<McpError> meta_form_error(const RequestMetaForm& form);
bool request_has_meta_protocol_version(const JsonRpcRequest& request);
// Marks a per-request result as complete and, for the list and read methods, as cacheable
// privately for no time; existing members are never replaced.
void annotate_cacheable_result(std::string_view method, core::json::Json& result);
// {"io.modelcontextprotocol/serverInfo":{"name":...,"version":...}}.
core::json::Json server_info_meta(std::string_view name, std::string_view version);

// An object without "method" that has "result" or "error".
bool message_is_response(const core::json::Json& message);
// params.uri when it is a string that is not blank; else Protocol
// "{method} requires a non-empty params.uri".
Result<std::string, McpError> require_params_uri(const JsonRpcRequest& request, std::string_view method);
// The shallow check of an answer: the schema's "type" word and its "required" names only.
Result<void, std::string> check_against_schema(const core::json::Json& value, const core::json::Json& schema);

// The fault of a list request that carries a cursor: a server that lists everything on one
// page has issued none. None when params hold no cursor (or a null one).
std::optional<std::string> unissued_cursor_fault(const std::optional<core::json::Json>& params,
                                                 std::string_view method);

}  // namespace verided::mcp
