/*
 * Judges names by a byte table filled at compile time and builds the texts that messages use for
 * them. The shape test reads the table, the full test adds the length limit, and the two checks
 * returning a Result rest on these: one reports the first rule broken, the other gives one fixed
 * wording around a fingerprint of the name. Quoting a name for display is separate and applies no
 * identifier rule.
 */
#include "vantor/model/sql_identifier.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "core/siphash.hpp"
#include "core/text_forms.hpp"

namespace verided::vantor::model {

namespace {

// Per byte: 1 for a letter or '_' (may start a name), 2 for a digit (may follow).
constexpr std::array<std::uint8_t, 256> kIdentifierBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 1;
  t['_'] = 1;
  for (int c = '0'; c <= '9'; ++c) t[c] = 2;
  return t;
}();

// The cast matters where plain char is signed: byte 0xC3 would otherwise index the table at -61.
// Bytes from 0x80 up stay 0, so no non-ASCII letter passes.
std::uint8_t identifier_byte(char c) { return kIdentifierBytes[static_cast<unsigned char>(c)]; }

}  // namespace

bool is_sql_identifier(std::string_view text) {
  // The empty test must come first, as text[0] is read next. The first byte needs class 1, the
  // rest anything but 0: "a1" passes, "1a" does not.
  if (text.empty() || identifier_byte(text[0]) != 1) return false;
  for (char c : text.substr(1))
    if (identifier_byte(c) == 0) return false;
  return true;
}

bool is_valid_sql_identifier(std::string_view text) {
  return is_sql_identifier(text) && text.size() <= kMaxIdentifierLength;
}

Result<void, VantorError> validate_sql_identifier(std::string_view identifier) {
  if (identifier.empty()) return unexpected(VantorError::InvalidIdentifier{"SQL identifier must not be empty"});
  if (identifier.size() > kMaxIdentifierLength)
    return unexpected(VantorError::InvalidIdentifier{
        fmt::format("SQL identifier exceeds maximum length of {} characters (got {} characters)",
                    kMaxIdentifierLength, identifier.size())});
  if (!is_sql_identifier(identifier))
    return unexpected(VantorError::InvalidIdentifier{
        "SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"});
  return {};
}

Result<void, VantorError> check_named_identifier(std::string_view what, std::string_view name) {
  if (is_valid_sql_identifier(name)) return {};
  return std::unexpected(VantorError::InvalidIdentifier{named_identifier_refusal(what, name)});
}

std::string named_identifier_refusal(std::string_view what, std::string_view name) {
  return fmt::format("{} must be a valid SQL identifier ({}, must match [a-zA-Z_][a-zA-Z0-9_]* and be <= 63 chars)",
                     what, identifier_fingerprint(name));
}

std::string identifier_fingerprint(std::string_view identifier) {
  std::string bytes;
  bytes.reserve(identifier.size() + 1);
  bytes.append(identifier);
  bytes.push_back(static_cast<char>(0xFF));
  const auto hash = static_cast<std::uint32_t>(core::siphash13(bytes));
  return fmt::format("len={}+h={:08x}", identifier.size(), hash);
}

std::string shown_name(std::string_view name) {
  constexpr std::size_t kShownBytes = 128;
  const std::string debug = core::text_forms::string_debug(name.substr(0, kShownBytes));
  // Drops the first and last character of the debug form and puts single quotes in their place.
  std::string out = "'" + debug.substr(1, debug.size() - 2) + "'";
  if (name.size() > kShownBytes) out += fmt::format("... ({} bytes)", name.size());
  return out;
}

}  // namespace verided::vantor::model
