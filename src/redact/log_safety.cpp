#include "redact/log_safety.hpp"

#include "core/utf8.hpp"

#include <blake2.h>

#include <array>
#include <cstdint>

#include "redact/internal/common.hpp"

namespace verided::redact::log_safety {
namespace {

constexpr std::size_t kDigestBytes = 4;

// C0 controls, DEL and C1 controls, the line and paragraph separators, the
// bidirectional embeddings and overrides, and the bidirectional isolates.
bool is_unsafe(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string fingerprint(std::string_view bytes) {
  if (bytes.empty()) return "00000000";
  // blake2b_init with an output length of 4 writes that length into the
  // parameter block, so this is a true 4-byte digest, not a cut longer one.
  blake2b_state state;
  std::array<std::uint8_t, kDigestBytes> digest{};
  if (blake2b_init(&state, kDigestBytes) != 0 ||
      blake2b_update(&state, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) != 0 ||
      blake2b_final(&state, digest.data(), digest.size()) != 0) {
    detail::internal_fault("buf is exactly 4 bytes, matching the configured output length");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * kDigestBytes, '0');
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

bool LogSafeText::is_verbatim() const {
  if (text_.size() > kVerbatimLimit) return false;
  std::size_t i = 0;
  while (i < text_.size()) {
    const core::utf8::Sequence seq = core::utf8::next(text_, i);
    // Bytes that are not UTF-8 cannot be shown as what they are: never verbatim.
    if (!seq.valid || is_unsafe(seq.scalar)) return false;
    i += seq.length;
  }
  return true;
}

void LogSafeText::write_to(std::string& out) const {
  if (is_verbatim()) {
    out += text_;
    return;
  }
  fmt::format_to(std::back_inserter(out), "<unsafe:len={}+fp={}>", text_.size(), fingerprint(text_));
}

std::string LogSafeText::to_string() const {
  std::string out;
  write_to(out);
  return out;
}

}  // namespace verided::redact::log_safety
