/*
 * Adapts shared services (catalogue rows, setting words, byte inputs, random source, clock, text
 * encodings) to the forms the security nodes use. Both kinds of factory take their catalogue row
 * from `security_row`; the short `stateless_factory` derives the registered lists and hands on to
 * the long one. Random text flows from `os_random` through `uniform_index` into `os_random_chars`,
 * and a failed draw at the bottom comes back to the caller as a node error. Nothing here keeps
 * state between calls.
 */
#include "nodes/security/security_common.hpp"
#include "core/base64.hpp"

#include <chrono>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/result_try.hpp"
#include "core/setting_words.hpp"
#include "crypto/random.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::security {

namespace {

using workflow::NodeError;

// A uniform index below `n` from draws of `bits` random bits.
Result<std::size_t, NodeError> uniform_index(std::uint64_t n, int bits) {
  // `n` must be above zero, since it divides, and `bits` must be 32 or 64 to match the range
  // chosen here. For n = 62 and 32 bits, 2^32 leaves a remainder of 4, so `limit` is 4294967291:
  // the values 0 to 4294967291 are whole cycles of 62, and the last four are redrawn. `limit`
  // itself is accepted. A power of two leaves no remainder and redraws nothing.
  const std::uint64_t range_max = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : 0xffffffffULL;
  // Values at or above `limit` would favour the lowest indices; they are drawn again.
  const std::uint64_t limit = range_max - (range_max % n + 1) % n;
  for (;;) {
    std::uint8_t raw[8] = {};
    VERIDED_TRY(filled, os_random(std::span<std::uint8_t>(raw, bits / 8)));
    // Starts at zero because a 32-bit draw copies in four bytes and leaves the other four as they
    // are.
    std::uint64_t value = 0;
    std::memcpy(&value, raw, bits / 8);
    if (value <= limit) return static_cast<std::size_t>(value % n);
  }
}

}  // namespace

const catalogue::Row& security_row(std::string_view type_name) { return catalogue::row(type_name, kCategory); }

// Works on its own copy of the list, so the ports a node shows keep their texts and defaults.
std::vector<workflow::ParamDef> catalogue_params(std::vector<workflow::ParamDef> params) {
  for (workflow::ParamDef& param : params) {
    param.description.reset();
    param.default_value.reset();
  }
  return params;
}

// Calls each port function without descriptions for the record; the longer overload calls it again
// with them for the node.
std::unique_ptr<workflow::NodeFactory> stateless_factory(std::string_view type_name, PortList inputs,
                                                         PortList outputs, Body body) {
  return stateless_factory(type_name, inputs, outputs, catalogue_params(inputs(builtin::Describe::No)),
                           catalogue_params(outputs(builtin::Describe::No)), body);
}

// The registered lists go in as given: a caller who wants them bare passes them through
// `catalogue_params` first.
std::unique_ptr<workflow::NodeFactory> stateless_factory(std::string_view type_name, PortList inputs,
                                                         PortList outputs,
                                                         std::vector<workflow::ParamDef> registered_inputs,
                                                         std::vector<workflow::ParamDef> registered_outputs,
                                                         Body body) {
  return builtin::function_node_factory(
      security_row(type_name), {std::move(registered_inputs), std::move(registered_outputs)},
      {inputs(builtin::Describe::Yes), outputs(builtin::Describe::Yes)}, body);
}

std::unique_ptr<workflow::NodeFactory> declared_factory(std::string_view type_name,
                                                       const workflow::NodeSettings& declared, PortList outputs,
                                                       builtin::DeclaredFunctionNode::Body body) {
  return builtin::declared_function_factory(security_row(type_name), declared, outputs, body);
}

// `known` must hold every word the declaration allows under `key`, because the result of the
// search is used unchecked.
std::optional<std::vector<std::size_t>> word_positions(const settings::Values& read, std::string_view key,
                                                       std::span<const std::string_view> known) {
  if (!read.has(key)) return std::nullopt;
  std::vector<std::size_t> positions;
  // Each element is the known word it read as, so every one is found.
  for (const core::Value& word : read.array(key))
    positions.push_back(*core::setting_words::find(word.as_string().view(), known));
  return positions;
}

// The kind of a secret is checked before `value_to_bytes` sees it, so that a refusal is worded
// here, without the value.
Result<core::SharedBytes, NodeError> required_bytes(const core::ValueMap& in, std::string_view name, bool secret) {
  const core::Value* value = in.find(name);
  if (value == nullptr) return std::unexpected(NodeError::missing_input(std::string(name)));
  if (secret && !value->is_bytes() && !value->is_string())
    return std::unexpected(NodeError::invalid_input(std::string(name), "Bytes or String",
                                                    fmt::format("{} (value not shown)", value->type_name())));
  return node_util::value_to_bytes(*value, name);
}

namespace {

// The one conversion of the random source's failure into the nodes' error.
NodeError random_error(crypto::CryptoError error) { return NodeError::execution_failed(std::move(error.message)); }

}  // namespace

Result<void, NodeError> os_random(std::span<std::uint8_t> out) {
  auto filled = crypto::os_random(out);
  if (!filled) return std::unexpected(random_error(std::move(filled.error())));
  return {};
}

Result<std::string, NodeError> os_random_bytes(std::size_t count) {
  auto bytes = crypto::os_random_bytes(count);
  if (!bytes) return std::unexpected(random_error(std::move(bytes.error())));
  return std::move(*bytes);
}

// Each character costs at least one call to the random source. A failed draw drops the text built
// so far, so no short secret gets out. The alphabet must not be empty unless `count` is 0, and it
// is indexed by byte, so its characters must be single bytes.
Result<std::string, NodeError> os_random_chars(std::size_t count, std::string_view alphabet, int draw_bits) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    VERIDED_TRY(index, uniform_index(alphabet.size(), draw_bits));
    out.push_back(alphabet[*index]);
  }
  return out;
}

// The fraction is cut off, not rounded: 1.9 seconds after the epoch gives 1.
std::int64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  return nodes::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// "a b" becomes "a%20b", and "-" becomes "%2D" although URLs allow it bare. A UTF-8 "é" is two
// bytes and becomes "%C3%A9".
std::string percent_encode_all(std::string_view text) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // A plain char may be signed; without the cast a byte above 127 could give a negative index
    // into `kUpperHex`.
    const auto b = static_cast<unsigned char>(c);
    const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
    if (alnum) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[b >> 4]);
      out.push_back(kUpperHex[b & 15]);
    }
  }
  return out;
}

}  // namespace verided::nodes::security
