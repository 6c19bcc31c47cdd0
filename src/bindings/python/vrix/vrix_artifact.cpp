/*
 * Binds signed artifacts to Python: signing wraps a native record, and checking turns a hex key
 * into bytes before handing over to the native verification. The getters read the stored record,
 * and none of the methods changes it. Failures from key parsing, algorithm parsing and
 * verification all surface as ValueError. The class definition at the end ties these functions to
 * their Python names and declares no constructor, so Python code obtains an artifact through the
 * static signing method.
 */
#include "bindings/python/vrix/vrix_artifact.hpp"

#include <cstring>

#include <fmt/format.h>

#include "bindings/python/frame/bytes_arg.hpp"
#include "bindings/python/vrix/vrix_authority.hpp"
#include "bindings/python/vrix/vrix_chain.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "bindings/python/vrix/vrix_keys.hpp"
#include "core/text_forms.hpp"
#include "crypto/ed25519.hpp"

namespace verided::py::vrix {

namespace vrix_artifact_ops {

// Accepts ASCII digits and letters of either case by explicit range, so the answer doesn't depend
// on the locale.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that `is_hex_digit` has accepted, since it makes no check of its own. Setting
// bit 0x20 folds upper case to lower: 'F' is 0x46, becomes 0x66, and 0x66 - 0x61 + 10 gives 15.
int nibble(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The payload is only viewed for the call, while the key id is moved into the record. The signing
// time is read here, so the caller can't choose it.
PySignedArtifact sign(BytesArg payload, const PyKeyPair& keypair, const PyAlgorithmId& alg_id, std::string key_id) {
  return PySignedArtifact{
      native::SignedArtifact::sign(payload.view(), *keypair.key, alg_id.id, std::move(key_id), utc_now())};
}

// The key checks this class makes itself: length, hex, a curve point (a small-order key is
// left to the signature check, which refuses it).
std::expected<native::PublicKey, ErrorValue> artifact_key(std::string_view text) {
  // The length test must come first: the loop below reads pairs up to index 63 and fills the key
  // from them without further bounds checks.
  if (text.size() != 64)
    return std::unexpected(value_error(fmt::format("public key hex must be 64 chars, got {}", text.size())));
  native::PublicKey key{};
  for (std::size_t i = 0; i < 64; i += 2) {
    if (!is_hex_digit(text[i]) || !is_hex_digit(text[i + 1]))
      return std::unexpected(value_error("invalid hex: invalid digit found in string"));
    // Each pair gives one byte, high digit first: "3d" becomes 3 << 4 | 13, which is 61. The pair
    // at index 2 lands in key[1].
    key[i / 2] = static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1]));
  }
  if (crypto::ed25519_key_shape(key) == crypto::Ed25519KeyShape::NotAPoint)
    return std::unexpected(value_error("invalid public key: signature error: Cannot decompress Edwards point"));
  return key;
}

// The key text is checked before the artifact is looked at, so a malformed key is reported even
// when the artifact would fail too. An omitted algorithm reaches the native check as an empty
// optional.
std::expected<void, ErrorValue> verify(const PySignedArtifact& self, std::string_view public_key_hex,
                                       std::optional<PyAlgorithmId> expected_alg_id) {
  auto key = artifact_key(public_key_hex);
  if (!key) return std::unexpected(std::move(key.error()));
  std::optional<native::AlgorithmId> expected;
  if (expected_alg_id) expected = expected_alg_id->id;
  auto verified = self.artifact.verify(*key, expected);
  if (!verified) return std::unexpected(value_error(verified.error().message()));
  return {};
}

std::uint64_t version(const PySignedArtifact& self) { return self.artifact.version; }
std::expected<PyAlgorithmId, ErrorValue> alg_id(const PySignedArtifact& self) {
  // The record keeps its algorithm as text, so this getter parses it again and can raise
  // ValueError, unlike the getters that just copy a field.
  auto id = native::AlgorithmId::from_text(self.artifact.alg_id);
  if (!id) return std::unexpected(value_error(id.error().message()));
  return PyAlgorithmId{std::move(*id)};
}
std::string key_id(const PySignedArtifact& self) { return self.artifact.key_id; }
std::string timestamp(const PySignedArtifact& self) {
  return core::iso8601_nanos_z(core::UtcTime::from(self.artifact.timestamp));
}
std::string payload(const PySignedArtifact& self) { return self.artifact.payload; }
std::string signature(const PySignedArtifact& self) { return self.artifact.signature; }
// Shows only the version, algorithm and key id. Payload and signature are left out.
std::string artifact_repr(const PySignedArtifact& self) {
  return fmt::format("SignedArtifact(version={}, alg_id={}, key_id={})", self.artifact.version,
                     core::text_forms::string_debug(self.artifact.alg_id),
                     core::text_forms::string_debug(self.artifact.key_id));
}

}  // namespace vrix_artifact_ops

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PySignedArtifact> PyClass<vrix::PySignedArtifact>::define() {
  using namespace vrix::vrix_artifact_ops;
  return ClassDef<vrix::PySignedArtifact>(
             "SignedArtifact",
             "Versioned signed-artifact wrapper.\n"
             "\n"
             "Made only by `sign` and checked by `verify`, which rejects an unknown `version` or\n"
             "`alg_id` before any cryptographic check (the algorithm-substitution attack defence).")
      .static_method<&sign>("sign",
                            "Sign a payload under the given keypair and algorithm.\n\n"
                            "Returns a fully populated `SignedArtifact`.",
                            {"payload", "keypair", "alg_id", "key_id"})
      .method<&verify>("verify",
                       "Verify a previously-signed artifact against a hex public key.\n\n"
                       "Returns None on success and raises ValueError on any failure (envelope, mismatch,\n"
                       "signature). Passing `expected_alg_id` enforces a caller-side algorithm match\n"
                       "(cross-record confusion defence).",
                       {"public_key_hex", arg("expected_alg_id", none)})
      .getter<&version>("version")
      .getter<&alg_id>("alg_id")
      .getter<&key_id>("key_id")
      .getter<&timestamp>("timestamp")
      .getter<&payload>("payload")
      .getter<&signature>("signature")
      .repr<&artifact_repr>();
}

}  // namespace verided::py
