// Log-safe renderings of values that must be recognisable in logs without being
// written there: an 8-hex-digit BLAKE2b fingerprint, and LogSafeText, whose display
// form is the text itself when it is short and free of control and bidirectional
// override characters, and its length and fingerprint otherwise. Pure functions;
// a LogSafeText is a view and lives no longer than the text it views.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace verided::redact::log_safety {

// Texts longer than this many bytes are never written verbatim.
inline constexpr std::size_t kVerbatimLimit = 256;

// The BLAKE2b digest of `bytes` with a digest length of 4 bytes (no key, salt or
// personalisation) as 8 lowercase hex digits; "00000000" for empty input.
std::string fingerprint(std::string_view bytes);

class LogSafeText {
 public:
  explicit LogSafeText(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }

  // True when the display form is the text itself.
  bool is_verbatim() const;

  // Appends the display form: the text, or "<unsafe:len={bytes}+fp={fingerprint}>".
  void write_to(std::string& out) const;
  std::string to_string() const;

 private:
  std::string_view text_;
};

}  // namespace verided::redact::log_safety

template <>
struct fmt::formatter<verided::redact::log_safety::LogSafeText> : fmt::formatter<std::string_view> {
  auto format(const verided::redact::log_safety::LogSafeText& t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.to_string(), ctx);
  }
};
