// Member forms the trust records share: instants (written with "Z", read with any offset),
// 32-byte digests as arrays of 32 numbers, and signatures as 128 hex digits. The readers
// plug into the record toolkit through `with_reader`. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"
#include "vrix/keys.hpp"

namespace verided::vrix {

// "2024-01-31T08:00:00.250Z": a fraction of 3, 6 or 9 digits only when needed.
std::string json_instant(core::UtcNanos t);
// "2024-01-31 08:00:00.250 UTC", for texts people read.
std::string human_instant(core::UtcNanos t);

core::json::Json digest_value(const Digest& digest);
// An array of the texts, in order.
core::json::Json text_list_value(const std::vector<std::string>& items);

namespace fields {

// An RFC 3339 string with "T", "t" or a blank between date and time and any offset ("Z",
// "UTC", "+02:00"), held in UTC.
bool read_instant(core::json::Reader& r, core::UtcNanos& out);
bool read_optional_instant(core::json::Reader& r, std::optional<core::UtcNanos>& out);
// A 32-byte key or digest as 64 hex digits, either case: "Odd number of digits",
// "Invalid character 'g' at position 10" or "expected 32 bytes, got 31".
bool read_key_hex(core::json::Reader& r, PublicKey& out);
// An optional 32-byte key written as hex (the form keys have everywhere else) or, as
// records written before carry it, as an array of 32 numbers; null is absent. Either form
// reads the same key, and the key is no part of any signed pre-image, so both verify alike.
bool read_optional_key(core::json::Reader& r, std::optional<PublicKey>& out);

}  // namespace fields

// 64 lower-case hex digits.
inline std::string write_key_hex(const PublicKey& key) { return keys::to_hex(key); }

namespace fields {

}  // namespace fields

}  // namespace verided::vrix

namespace verided::core::json {

// A digest or key: exactly 32 numbers from 0 to 255.
template <>
struct FieldReader<vrix::Digest> {
  static bool read(Reader& r, vrix::Digest& out);
};
// 128 hex digits.
template <>
struct FieldReader<vrix::Signature> {
  static bool read(Reader& r, vrix::Signature& out);
};

}  // namespace verided::core::json
