// The records through which the client describes a server: the capability set of its
// handshake answer, its identity, and the tool and resource entries of its list answers,
// read from parsed JSON values. Plain values and pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::mcp {

struct ListChanged {
  bool list_changed = false;
  friend bool operator==(const ListChanged&, const ListChanged&) = default;
};
struct ResourcesCapability {
  bool list_changed = false;
  bool subscribe = false;
  friend bool operator==(const ResourcesCapability&, const ResourcesCapability&) = default;
};

struct ServerCapabilities {
  std::optional<ListChanged> tools;
  std::optional<ResourcesCapability> resources;
  std::optional<ListChanged> prompts;
  bool logging = false;
  bool completions = false;
  bool elicitation = false;

  // The value form: {"tools":{"listChanged":b},...}, absent members left out.
  core::json::Json to_json() const;
  // The text form: no white space, members in declaration order (tools, resources,
  // prompts, logging, completions, elicitation), absent ones left out; "{}" when empty.
  std::string to_json_text() const;
  // Unknown keys and null members are skipped; "list_changed" is read as "listChanged"
  // (both in one object is a duplicate); a member of the wrong shape fails. The
  // positional array form (members in declaration order, fewer leaving the rest absent)
  // is read too, for the set and each sub-record.
  static Result<ServerCapabilities, std::string> from_json(const core::json::Json& value);
  // The text form: the same rules, and a member named twice in one object is refused.
  static Result<ServerCapabilities, std::string> from_json_text(std::string_view text);

  friend bool operator==(const ServerCapabilities&, const ServerCapabilities&) = default;
};

struct ServerInfo {
  std::string name;
  std::string version;
  ServerCapabilities capabilities;

  // {"name":..,"version":..,"capabilities":{..}}: the capabilities always written.
  std::string to_json_text() const;
  // "capabilities" may be missing (no entry present) but not null.
  static Result<ServerInfo, std::string> from_json(const core::json::Json& value);
  static Result<ServerInfo, std::string> from_json_text(std::string_view text);

  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

struct McpToolInfo {
  std::string name;
  std::string description;
  core::json::Json input_schema;  // null when the entry gives none

  // {"name":..,"description":..,"inputSchema":..}: the description only when not empty,
  // the schema always (null included).
  std::string to_json_text() const;
  static Result<McpToolInfo, std::string> from_json(const core::json::Json& value);
  static Result<McpToolInfo, std::string> from_json_text(std::string_view text);

  friend bool operator==(const McpToolInfo&, const McpToolInfo&) = default;
};

struct McpResourceInfo {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;

  // {"uri":..,"name":..,"description":..,"mimeType":..}: the optional texts when present.
  std::string to_json_text() const;
  static Result<McpResourceInfo, std::string> from_json(const core::json::Json& value);
  static Result<McpResourceInfo, std::string> from_json_text(std::string_view text);

  friend bool operator==(const McpResourceInfo&, const McpResourceInfo&) = default;
};

}  // namespace verided::mcp
