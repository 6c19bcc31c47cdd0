/*
 * Reads a JSON string as a timestamp, or null as an absent one, straight from the reader. The
 * optional form handles null itself and hands everything else to the plain one; both return false
 * on failure and leave the output untouched.
 */
#include "dravel/record_time.hpp"

#include "core/json/error.hpp"

namespace verided::dravel {

bool read_record_time(core::json::Reader& r, core::UtcNanos& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
  if (c != '"') return r.invalid_type("an RFC 3339 formatted date and time string");
  // Steps over the opening quote, because parse_string starts with the first character inside the
  // string.
  r.bump();
  std::string_view text;
  if (!r.parse_string(text)) return false;
  auto parsed = core::parse_rfc3339(text, core::LeapSecond::LastInstantOfMinute, core::OutOfRange::Refuse,
                                    core::UtcDesignator::LetterOrName);
  if (!parsed) return r.fail_here(parsed.error());
  out = *parsed;
  return true;
}

bool read_optional_record_time(core::json::Reader& r, std::optional<core::UtcNanos>& out) {
  if (r.peek() == 'n') {
    r.bump();
    if (!r.parse_ident("ull")) return false;
    out.reset();
    return true;
  }
  core::UtcNanos value{};
  if (!read_record_time(r, value)) return false;
  out = value;
  return true;
}

}  // namespace verided::dravel
