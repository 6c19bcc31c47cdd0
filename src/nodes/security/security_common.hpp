// What the security nodes share: their catalogue rows and registered records, the
// operating system's random source, the digest and text encodings of their outputs and
// the constant-time comparison. Pure functions apart from the random source; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/digest.hpp"
#include "crypto/constant_time.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/text_helpers.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::security {

// Secrets and tags are compared through the one constant-time comparison.
using crypto::constant_time_equal;

using nodes::hex_lower;
using nodes::json_quote;

inline constexpr std::string_view kCategory = "security";

const catalogue::Row& security_row(std::string_view type_name);

// The registered record lists its ports with neither descriptions nor defaults.
std::vector<workflow::ParamDef> catalogue_params(std::vector<workflow::ParamDef> params);

using PortList = std::vector<workflow::ParamDef> (*)(builtin::Describe);
using Body = async::Task<workflow::NodeResult> (*)(core::ValueMap);

// The entry of a type whose nodes run `body` on their inputs and drop the configuration
// unread; the registered record lists `registered_*` when given, else the node's ports.
std::unique_ptr<workflow::NodeFactory> stateless_factory(std::string_view type_name, PortList inputs,
                                                         PortList outputs, Body body);
std::unique_ptr<workflow::NodeFactory> stateless_factory(std::string_view type_name, PortList inputs,
                                                         PortList outputs, std::vector<workflow::ParamDef> registered_inputs,
                                                         std::vector<workflow::ParamDef> registered_outputs, Body body);

// The entry of a type that declares its settings: its nodes read the configuration and
// each run's inputs by `declared` and run `body`; the record lists the node's outputs.
std::unique_ptr<workflow::NodeFactory> declared_factory(std::string_view type_name,
                                                       const workflow::NodeSettings& declared, PortList outputs,
                                                       builtin::DeclaredFunctionNode::Body body);

// The declared words as the declaration lists them.
template <std::size_t N>
std::vector<std::string> words_of(const std::array<std::string_view, N>& words) {
  return std::vector<std::string>(words.begin(), words.end());
}

// The positions in `known` of a list of words the declaration read under `key`, in the
// order given; none when it holds no value.
std::optional<std::vector<std::size_t>> word_positions(const settings::Values& read, std::string_view key,
                                                       std::span<const std::string_view> known);

// A required byte input (MissingInput when absent, then the byte-input rule of
// `node_util::value_to_bytes`). For a key, `secret` keeps the refused value out of the
// error: the got text names only its kind, "integer (value not shown)".
Result<core::SharedBytes, workflow::NodeError> required_bytes(const core::ValueMap& in, std::string_view name,
                                                             bool secret = false);

// Fills the buffer from the operating system's random source (getrandom). Fails only when
// the kernel refuses, with ExecutionFailed "random source failed: {}".
Result<void, workflow::NodeError> os_random(std::span<std::uint8_t> out);
Result<std::string, workflow::NodeError> os_random_bytes(std::size_t count);

// `count` characters, each an independent uniform choice from `alphabet`: a fresh draw of
// `draw_bits` (32 or 64) random bits per attempt, values from the incomplete last cycle
// redrawn, so no character is favoured.
Result<std::string, workflow::NodeError> os_random_chars(std::size_t count, std::string_view alphabet, int draw_bits);

// Whole seconds since the Unix epoch from the system clock; 0 for a clock before it.
std::int64_t unix_seconds_now();

// Two lower-case hex digits per byte (`nodes::hex_lower` over a digest's bytes).
std::string hex_lower(std::span<const std::uint8_t> bytes);
// Every byte that is not an ASCII letter or digit as "%" and two upper-case hex digits.
std::string percent_encode_all(std::string_view text);


}  // namespace verided::nodes::security
