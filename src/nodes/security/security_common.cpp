#include "nodes/security/security_common.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "nodes/function_node.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::security {

namespace {

using workflow::NodeError;

std::string base64_with(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t n = byte(i) << 16;
  if (rest == 2) n |= byte(i + 1) << 8;
  out.push_back(alphabet[(n >> 18) & 63]);
  out.push_back(alphabet[(n >> 12) & 63]);
  if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

// A uniform index below `n` from draws of `bits` random bits.
Result<std::size_t, NodeError> uniform_index(std::uint64_t n, int bits) {
  const std::uint64_t range_max = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : 0xffffffffULL;
  // Values at or above `limit` would favour the lowest indices; they are drawn again.
  const std::uint64_t limit = range_max - (range_max % n + 1) % n;
  for (;;) {
    std::uint8_t raw[8] = {};
    auto filled = os_random(std::span<std::uint8_t>(raw, bits / 8));
    if (!filled) return std::unexpected(std::move(filled.error()));
    std::uint64_t value = 0;
    std::memcpy(&value, raw, bits / 8);
    if (value <= limit) return static_cast<std::size_t>(value % n);
  }
}

}  // namespace

const catalogue::Row& security_row(std::string_view type_name) { return catalogue::row(type_name, kCategory); }

std::vector<workflow::ParamDef> catalogue_params(std::vector<workflow::ParamDef> params) {
  for (workflow::ParamDef& param : params) {
    param.description.reset();
    param.default_value.reset();
  }
  return params;
}

std::unique_ptr<workflow::NodeFactory> stateless_factory(std::string_view type_name, PortList inputs,
                                                         PortList outputs, Body body) {
  return stateless_factory(type_name, inputs, outputs, catalogue_params(inputs(builtin::Describe::No)),
                           catalogue_params(outputs(builtin::Describe::No)), body);
}

std::unique_ptr<workflow::NodeFactory> stateless_factory(std::string_view type_name, PortList inputs,
                                                         PortList outputs,
                                                         std::vector<workflow::ParamDef> registered_inputs,
                                                         std::vector<workflow::ParamDef> registered_outputs,
                                                         Body body) {
  return builtin::function_node_factory(
      security_row(type_name), {std::move(registered_inputs), std::move(registered_outputs)},
      {inputs(builtin::Describe::Yes), outputs(builtin::Describe::Yes)}, body);
}

Result<core::SharedBytes, NodeError> required_bytes(const core::ValueMap& in, std::string_view name, bool secret) {
  const core::Value* value = in.find(name);
  if (value == nullptr) return std::unexpected(NodeError::missing_input(std::string(name)));
  if (secret && !value->is_bytes() && !value->is_string())
    return std::unexpected(NodeError::invalid_input(std::string(name), "Bytes or String",
                                                    fmt::format("{} (value not shown)", value->type_name())));
  return node_util::value_to_bytes(*value, name);
}

Result<void, NodeError> os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(NodeError::execution_failed(fmt::format("random source failed: {}", std::strerror(errno))));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::string, NodeError> os_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  auto filled = os_random(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  if (!filled) return std::unexpected(std::move(filled.error()));
  return bytes;
}

Result<std::string, NodeError> os_random_chars(std::size_t count, std::string_view alphabet, int draw_bits) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto index = uniform_index(alphabet.size(), draw_bits);
    if (!index) return std::unexpected(std::move(index.error()));
    out.push_back(alphabet[*index]);
  }
  return out;
}

std::int64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  return nodes::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string base64_standard(std::string_view bytes) {
  return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64url_unpadded(std::string_view bytes) {
  return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::optional<std::string> base64_decode_canonical_unpadded(std::string_view text) {
  const auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // The bits left over belong to no byte; a canonical text leaves them zero.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> base64_decode_padded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return base64_decode_canonical_unpadded(text.substr(0, text.size() - pad));
}

std::string percent_encode_all(std::string_view text) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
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

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace verided::nodes::security
