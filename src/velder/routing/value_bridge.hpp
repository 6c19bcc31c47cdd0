// The value bridge between JSON and workflow values, with its limits (depth 256, inbound
// fan-out 1024 below the body object, a caller-given outbound fan-out), the refusal of
// server-reserved input keys, and the completion of handler inputs from declared
// parameters. Pure functions (apart from their log events); any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "velder/error.hpp"

namespace verided::velder {

using core::Array;
using core::SharedText;
using core::Value;
using core::ValueMap;

struct HandlerParam;

namespace value_bridge {

inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::size_t kInboundFanout = 1024;
inline constexpr std::string_view kInboundContext = "MCP/HTTP arguments";
inline constexpr std::string_view kOutboundContext = "handler response";

// A request body: null -> empty map, an object -> its members at depth 1, else InvalidInput.
Result<ValueMap, VelderError> json_to_value_map(const core::json::Json& body);
Result<Value, VelderError> json_value_to_value(const core::json::Json& json, std::size_t depth);
Result<core::json::Json, VelderError> value_to_json_with_fanout(const Value& value, std::size_t depth,
                                                                std::size_t max_fanout);
// The same walk, written straight to JSON text (the response path's form).
Result<std::string, VelderError> value_to_json_text(const Value& value, std::size_t max_fanout);

}  // namespace value_bridge

namespace reserved_inputs {

// Whether a key has the server-reserved shape: longer than 4 bytes, "__" at both ends,
// only ASCII letters, digits and "_".
bool is_reserved_key(std::string_view key);
// The first reserved key of an object (cut to 64 characters), logged; none otherwise.
std::optional<std::string> refuse_client_keys(std::string_view ingress, const core::json::Json& inputs);
std::optional<std::string> refuse_client_keys(std::string_view ingress, const ValueMap& inputs);

}  // namespace reserved_inputs

// Declared defaults fill absent names; an absent required parameter is MissingParam.
Result<void, VelderError> fill_declared_params(const std::vector<HandlerParam>& params, ValueMap& inputs);

// Reports the registration of a legacy map-in, value-out handler: one notice on standard
// error per process, one WARN event per call. `kind` is "handler" or "endpoint".
void warn_legacy_registration(std::string_view handler_name, std::string_view kind);

}  // namespace verided::velder
