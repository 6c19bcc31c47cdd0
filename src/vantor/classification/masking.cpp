/*
 * Turns a classified value into the text shown in its place. A value is first reduced to text and
 * passed to mask_text, which asks fixed_mask_text before anything else, so a strategy with a fixed
 * answer never reads the text. A salted hash is answered ahead of mask_text; the other salted
 * cases fall through to it.
 */
#include "vantor/classification/masking.hpp"

#include "core/digest.hpp"
#include "crypto/hmac.hpp"

namespace verided::vantor::classification {

namespace {

// Characters counted as Unicode scalar values; a byte that starts no sequence counts as one.
std::string last_four(std::string_view text) {
  std::size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  // Also keeps the unsigned subtraction below from wrapping.
  if (chars <= 4) return std::string(text);
  std::size_t hidden = chars - 4;
  std::size_t cut = 0;
  for (std::size_t seen = 0; cut < text.size(); ++cut) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) {
      // Stops on the lead byte of the first kept character, so no sequence is split. "héllo!" has
      // 6 characters in 7 bytes: hidden is 2, cut stops at byte 3, and the result is "**llo!".
      if (seen == hidden) break;
      ++seen;
    }
  }
  std::string out(hidden, '*');
  out.append(text.substr(cut));
  return out;
}

}  // namespace

std::optional<std::string_view> fixed_mask_text(MaskingStrategy strategy) {
  switch (strategy) {
    case MaskingStrategy::None:
    case MaskingStrategy::Hash:
    case MaskingStrategy::LastFour: return std::nullopt;
    case MaskingStrategy::Encrypt: return "[ENCRYPTED]";
    // Leaves the switch to share the return below with codes outside the enum.
    case MaskingStrategy::Redact: break;
  }
  return "[REDACTED]";
}

std::string mask_text(MaskingStrategy strategy, std::string_view text) {
  if (auto fixed = fixed_mask_text(strategy)) return std::string(*fixed);
  if (strategy == MaskingStrategy::Hash) return core::sha256_hex(text);
  if (strategy == MaskingStrategy::LastFour) return last_four(text);
  return std::string(text);
}

std::string mask_text_salted(MaskingStrategy strategy, std::string_view text, const std::optional<std::string>& salt) {
  if (strategy == MaskingStrategy::Hash && salt) return crypto::hmac_sha256_hex(*salt, text);
  return mask_text(strategy, text);
}

std::string mask_value_text(MaskingStrategy strategy, const core::Value& value) {
  if (const auto* s = value.if_string()) return mask_text(strategy, s->view());
  return mask_text(strategy, value.to_text());
}

core::Value mask_value(MaskingStrategy strategy, const core::Value& value) {
  if (strategy == MaskingStrategy::None) return value;
  return core::Value(mask_value_text(strategy, value));
}

}  // namespace verided::vantor::classification
