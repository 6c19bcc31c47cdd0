/*
 * Instants, digests, keys and signatures are turned into JSON forms here and read back from a
 * Reader. The readers share one pattern: look at the next character to tell end of input from a
 * wrong type, consume the value, then convert it. A failure is reported through the Reader and the
 * function returns false.
 */
#include "vrix/record_fields.hpp"

#include "core/digest.hpp"
#include "core/json/record.hpp"

namespace verided::vrix {

constexpr std::string_view kDigestExpectation = "an array of length 32";

namespace {

using core::json::Reader;
namespace msg = core::json::msg;

}  // namespace

std::string json_instant(core::UtcNanos t) { return core::iso8601_z(core::UtcTime::from(t)); }

core::json::Json text_list_value(const std::vector<std::string>& items) {
  core::json::Json::Array out;
  out.reserve(items.size());
  for (const auto& item : items) out.emplace_back(item);
  return core::json::Json(std::move(out));
}

// Built from json_instant, so both forms show the same fraction digits. The unconditional pop_back
// relies on that text ending in a one-character zone letter.
std::string human_instant(core::UtcNanos t) {
  std::string text = json_instant(t);
  const auto separator = text.find('T');
  if (separator != std::string::npos) text[separator] = ' ';
  text.pop_back();  // the Z
  text += " UTC";
  return text;
}

// Each byte becomes a number of its own, 0xff as 255, in the array form that FieldReader<Digest>
// reads back.
core::json::Json digest_value(const Digest& digest) {
  core::json::Json::Array out;
  out.reserve(digest.size());
  for (std::uint8_t b : digest) out.emplace_back(static_cast<std::uint64_t>(b));
  return core::json::Json(std::move(out));
}

namespace fields {

bool read_instant(Reader& r, core::UtcNanos& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '"') return r.invalid_type("an RFC 3339 formatted date and time string");
  // The opening quote is consumed first because parse_string starts at the character after it.
  r.bump();
  std::string_view text;
  if (!r.parse_string(text)) return false;
  auto parsed = core::parse_rfc3339(text, core::LeapSecond::LastInstantOfMinute, core::OutOfRange::Refuse,
                                    core::UtcDesignator::LetterOrName);
  if (!parsed) return r.fail_here(parsed.error());
  out = *parsed;
  return true;
}

bool read_optional_instant(Reader& r, std::optional<core::UtcNanos>& out) {
  return core::json::read_nullable(r, out, &read_instant);
}

bool read_key_hex(Reader& r, PublicKey& out) {
  std::string_view text;
  if (!core::json::detail::read_text(r, text)) return false;
  auto bytes = core::hex_decode(text);
  if (!bytes) return r.fail_here(bytes.error());
  // This check guards the copy below: 66 hex digits decode to 33 bytes, one more than `out` can
  // hold.
  if (bytes->size() != out.size()) return r.fail_here("expected 32 bytes, got " + std::to_string(bytes->size()));
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

// The next character picks the form: a quote leads to the hex reader, and everything else goes to
// the array reader, which also words the error for a wrong type. The same `key` is handed to both,
// so PublicKey and Digest must remain the same type.
bool read_optional_key(Reader& r, std::optional<PublicKey>& out) {
  return core::json::read_nullable<PublicKey>(r, out, [](Reader& reader, PublicKey& key) {
    if (reader.peek() == '"') return read_key_hex(reader, key);
    return core::json::FieldReader<Digest>::read(reader, key);
  });
}

}  // namespace fields

}  // namespace verided::vrix

namespace verided::core::json {

bool FieldReader<vrix::Digest>::read(Reader& r, vrix::Digest& out) {
  using vrix::kDigestExpectation;
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '[') return r.invalid_type(kDigestExpectation);
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!r.seq_next(first, more)) return false;
    if (!more) {
      (void)r.seq_end();
      // At this point `i` is the count of numbers already read: an array of 31 gives "invalid
      // length 31". Bytes are stored as they arrive, so a failed read can leave `out` partly
      // overwritten.
      return r.fail_here("invalid length " + std::to_string(i) + ", expected " + std::string(kDigestExpectation));
    }
    if (!detail::read_integer(r, out[i], "u8")) return false;
  }
  if (!detail::end_record_array(r, out.size())) return false;
  r.leave_nested();
  return true;
}

bool FieldReader<vrix::Signature>::read(Reader& r, vrix::Signature& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '"') return r.invalid_type("a string");
  r.bump();
  std::string_view text;
  if (!r.parse_string(text)) return false;
  auto parsed = vrix::Signature::from_hex(text);
  if (!parsed) return r.fail_here(parsed.error());
  out = *parsed;
  return true;
}

}  // namespace verided::core::json
