/*
 * Replaces an envelope and its signature as a pair and repairs the pair after an interrupted
 * write. The files on disk are the only record of how far a write got: recover_pending_pair infers
 * it from which staged files exist and whether the staged envelope verifies. Recovery has to run
 * before the pair is read, since a write cut short between its two moves leaves the new signature
 * beside the old envelope.
 */
#include "dravel/envelope_pair.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/utf8.hpp"
#include "crypto/ed25519.hpp"
#include "dravel/record_json.hpp"

namespace verided::dravel {

namespace envelope_pair_ops {

namespace fs = std::filesystem;

// Appends to the whole file name, so "a.json" becomes "a.json.pending" in the same directory.
// Writer and recovery must derive the same name, or leftovers go unnoticed.
fs::path pending(const fs::path& path) {
  fs::path staged = path;
  staged += ".pending";
  return staged;
}

// Does not follow links, so a dangling link counts as present; a lookup that fails counts as
// absent.
bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

DravelResult<void> move_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return unexpected(DravelError::io(ec));
  return {};
}

DravelError vrix_error(std::string detail) { return DravelError::text(DravelError::Kind::Vrix, std::move(detail)); }

// Whether the staged envelope verifies under the signature now in place.
bool staged_envelope_verifies(const fs::path& staged, const fs::path& signature_path, const vrix::PublicKey& key) {
  // Each failure, an unreadable or unparsable file included, gives false, which makes recovery
  // drop the staged envelope instead of reporting an error.
  auto envelope_text = read_file_bytes(staged);
  auto signature_text = read_file_bytes(signature_path);
  if (!envelope_text || !signature_text) return false;
  auto envelope = parse_record<ConstraintEnvelope>(*envelope_text);
  if (!envelope) return false;
  if (!core::utf8::is_valid(*signature_text)) return false;
  return verify_envelope_signature(*envelope, key, core::utf8::trim_white_space(*signature_text)).has_value();
}

}  // namespace envelope_pair_ops

DravelResult<void> verify_envelope_signature(const ConstraintEnvelope& envelope, const vrix::PublicKey& key,
                                             std::string_view signature) {
  using namespace envelope_pair_ops;
  auto parsed = vrix::Signature::from_hex(core::utf8::trim_white_space(signature));
  if (!parsed) return unexpected(vrix_error(fmt::format("constraint envelope signature is malformed: {}", parsed.error())));
  // The hash is recomputed from the parsed record, so the signature is checked against the
  // envelope's content and not the file's bytes.
  const std::string hash = envelope.envelope_hash();
  if (auto verified = vrix::keys::verify_signature(*parsed, key, hash); !verified) {
    return unexpected(vrix_error(fmt::format("constraint envelope signature verification failed (store tamper?): {}",
                                             verified.error().message())));
  }
  return {};
}

DravelResult<void> write_signed_pair(const std::filesystem::path& envelope_path, std::string_view envelope_bytes,
                                     const std::filesystem::path& signature_path, std::string_view signature_bytes) {
  using namespace envelope_pair_ops;
  const fs::path staged_envelope = pending(envelope_path);
  const fs::path staged_signature = pending(signature_path);
  if (auto w = atomic_write(staged_envelope, envelope_bytes); !w) return w;
  if (auto w = atomic_write(staged_signature, signature_bytes); !w) {
    remove_quietly(staged_envelope);
    return w;
  }
  // With the opposite order, a crash between the moves would leave a new envelope under the old
  // signature and only a staged signature, which recovery discards.
  if (auto m = move_over(staged_signature, signature_path); !m) {
    remove_quietly(staged_envelope);
    remove_quietly(staged_signature);
    return m;
  }
  // If this move fails, the staged envelope stays on disk, where recovery can check it against the
  // signature already moved.
  return move_over(staged_envelope, envelope_path);
}

DravelResult<void> recover_pending_pair(const std::filesystem::path& envelope_path,
                                        const std::filesystem::path& signature_path, const vrix::PublicKey& authority) {
  using namespace envelope_pair_ops;
  const fs::path staged_envelope = pending(envelope_path);
  const fs::path staged_signature = pending(signature_path);
  if (!exists_here(staged_envelope)) {
    // Left when a cleanup stops between its two removals, as the envelope is deleted first.
    if (exists_here(staged_signature)) remove_quietly(staged_signature);
    return {};
  }
  if (exists_here(staged_signature)) {
    // Interrupted before either move: the previous pair is still whole.
    remove_quietly(staged_envelope);
    remove_quietly(staged_signature);
    return {};
  }
  // A staged envelope alone means the writer stopped either before staging the signature or after
  // moving it. In the first case the old signature does not cover the new hash, so the check fails
  // and the old pair stays.
  if (!exists_here(envelope_path) || !exists_here(signature_path) ||
      !staged_envelope_verifies(staged_envelope, signature_path, authority)) {
    remove_quietly(staged_envelope);
    return {};
  }
  return move_over(staged_envelope, envelope_path);
}

DravelResult<std::optional<vrix::PublicKey>> resolve_authority_key(const AuthorityKeySource& source) {
  using namespace envelope_pair_ops;
  if (const auto* key = std::get_if<vrix::PublicKey>(&source)) return std::optional<vrix::PublicKey>(*key);
  const char* raw = std::getenv(std::get<AuthorityKeyFromEnv>(source).variable.c_str());
  // Unset, non-UTF-8 and blank values all yield success without a key; other text that fails to
  // decode is an error.
  if (raw == nullptr || !core::utf8::is_valid(raw)) return std::optional<vrix::PublicKey>();
  const std::string_view text = core::utf8::trim_white_space(raw);
  if (text.empty()) return std::optional<vrix::PublicKey>();
  auto bytes = core::hex_decode(text);
  if (!bytes) return unexpected(vrix_error(fmt::format("authority public key is not valid hex: {}", bytes.error())));
  // 62 hex digits decode to 31 bytes and stop here. The copy below has no bound of its own and
  // relies on this check.
  if (bytes->size() != 32) {
    return unexpected(vrix_error(fmt::format("authority public key has wrong length: expected 32 bytes, got {}", bytes->size())));
  }
  vrix::PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  const std::array<std::uint8_t, 64> probe{};
  // Run only to have the key decoded: any result other than KeyNotAPoint, a failed signature
  // included, accepts the key.
  if (crypto::ed25519_verify(key, probe, {}) == crypto::Ed25519Check::KeyNotAPoint) {
    return unexpected(vrix_error("authority public key is not a valid Ed25519 point: signature error"));
  }
  return std::optional<vrix::PublicKey>(key);
}

}  // namespace verided::dravel
