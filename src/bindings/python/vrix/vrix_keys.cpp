/*
 * Binds Ed25519 key pairs and signatures to Python and offers other bindings the same checks.
 * Signing and generic verification both pass the message through `generic_preimage`, so they agree
 * on the bytes covered, while protocol verification takes the message as it stands. Both verify
 * paths first send the public key through `verifying_key_or_raise`, which separates an unusable
 * key, an error, from a signature that does not match, a plain False. A key pair is held through a
 * shared pointer to a constant object, so the wrappers that use it can share one key.
 */
#include "bindings/python/vrix/vrix_keys.hpp"

#include <array>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/bytes_arg.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "core/digest.hpp"
#include "core/secure_wipe.hpp"
#include "crypto/ed25519.hpp"

namespace verided::py::vrix {

namespace vrix_keys_ops {

constexpr const char* kKeyPairDoc =
    "An Ed25519 key pair for trust operations.\n"
    "\n"
    "Generate a new random key pair with `generate()` or restore one from a 32-byte\n"
    "seed with `from_seed(seed)`. The seed never leaves the object: no method returns it\n"
    "and the representation shows only an abbreviated public key.\n"
    "\n"
    "Example:\n"
    "    kp = VrixKeyPair.generate()\n"
    "    sig = kp.sign(b\"hello\")\n"
    "    assert sig.verify(kp.public_key_hex(), b\"hello\")\n";

constexpr const char* kSignDoc =
    "Signs an application message, returning an `VrixSignature`.\n"
    "\n"
    "The signature is made in the generic domain: the signed bytes are the 19 ASCII\n"
    "characters \"VRIX-GENERIC-SIG-v1\", one zero byte, then the message. The same key pair\n"
    "signs trust-chain blocks, and a legacy block signature covers a bare 32-byte payload\n"
    "hash; without the tag any 32 bytes signed here would pass for a block signature, so\n"
    "this method would be a signing oracle for legacy-shaped blocks. With the tag, a\n"
    "signature made here satisfies neither the legacy nor the v2 block rule.\n"
    "\n"
    "Check the result with `VrixSignature.verify`. Signatures that protocol signers make\n"
    "over their own pre-images are checked with `VrixSignature.verify_protocol_message`.";

constexpr const char* kSignatureDoc =
    "A 64-byte Ed25519 signature.\n"
    "\n"
    "The trust protocol makes two kinds of signature, hence two verify methods:\n"
    "`verify` checks a generic-domain signature (what `VrixKeyPair.sign` produces), and\n"
    "`verify_protocol_message` checks a signature that a protocol signer made over its own\n"
    "pre-image (what `VrixReasoningTrace.sign` produces).";

constexpr const char* kVerifyDoc =
    "Verifies a generic-domain signature (made by `VrixKeyPair.sign`) over `message`.\n"
    "\n"
    "The tag \"VRIX-GENERIC-SIG-v1\" and a zero byte are put before the message, as\n"
    "`sign` does. False is a determined verdict: the key is usable and the signature does\n"
    "not verify over these bytes. It never means \"could not tell\": every input defect\n"
    "that would leave the verdict open raises instead. An undecodable signature cannot\n"
    "reach this method, since `from_hex` and `from_bytes` refuse anything that is not\n"
    "exactly 64 bytes.\n"
    "\n"
    "Errors:\n"
    "    ValueError: the public key is not decodable hex, not 32 bytes, not a valid\n"
    "        Ed25519 encoding, or a small-order (weak) point.";

constexpr const char* kVerifyProtocolDoc =
    "Verifies a signature that a protocol signer made over its own pre-image.\n"
    "\n"
    "`message` is the pre-image exactly as signed, with no tag added: for example the\n"
    "signature `VrixReasoningTrace.sign` returns covers \"VRIX-REASONING-v1:\" followed by\n"
    "the trace hash. Such signatures passed to `verify` return False, and generic-domain\n"
    "signatures return False here.\n"
    "\n"
    "Errors:\n"
    "    ValueError: no verdict can be reached with the public key (see `verify`).";

// Worded as "could not verify" because this case is raised as an error and is not a False verdict.
constexpr std::string_view kSmallOrderKey =
    "could not verify: the public key is a small-order (weak) Ed25519 point, so no signature can be verified "
    "against it";

// ---- VrixKeyPair

PyKeyPair generate() {
  // The pointee is const, so holders of the same key, such as a pseudo-agent config, cannot change
  // it for one another.
  return PyKeyPair{std::make_shared<const native::KeyPair>(native::KeyPair::generate())};
}

std::expected<PyKeyPair, ErrorValue> from_seed(BytesArg seed) {
  // This test has to come before the copy below, which reads 32 bytes whatever the length of the
  // input.
  if (seed.size() != 32)
    return std::unexpected(value_error(fmt::format("seed must be exactly 32 bytes, got {}", seed.size())));
  std::array<std::uint8_t, 32> bytes{};
  std::memcpy(bytes.data(), seed.bytes.data(), 32);
  // The key is built before the wipes that follow, since it reads the seed from `bytes`.
  auto key = std::make_shared<const native::KeyPair>(native::KeyPair::from_seed(bytes));
  // The caller's copy of the seed is theirs; ours are wiped.
  core::secure_wipe(bytes.data(), bytes.size());
  // The argument holds a second copy of the seed next to the local array, so wiping just one would
  // leave the other in memory.
  core::secure_wipe(seed.bytes);
  return PyKeyPair{std::move(key)};
}

std::string public_key_hex(const PyKeyPair& self) { return native::keys::to_hex(self.key->public_key()); }

PyRef public_key_bytes(const PyKeyPair& self) {
  const auto& key = self.key->public_key();
  // The length is passed explicitly, so a zero byte inside the key does not cut the result short.
  // Python gets its own copy of the bytes.
  return PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(key.data()), 32));
}

PySignature sign(const PyKeyPair& self, BytesArg message) {
  // The prefix must be the one `verify_generic_signature` adds; changing it on one side only would
  // make signatures from here verify as False.
  return PySignature{native::keys::sign_message(*self.key, generic_preimage(message.view()))};
}

std::string key_pair_repr(const PyKeyPair& self) {
  // Shortens the 64 hex digits of the public key to the first and last 8; the seed is not touched.
  return fmt::format("VrixKeyPair(public_key={})", abbreviated(public_key_hex(self)));
}

// ---- VrixSignature

std::expected<PySignature, ErrorValue> signature_from_hex(std::string_view hex) {
  auto parsed = native::Signature::from_hex(hex);
  // The native parser does the digit and length checks, and its error text becomes the ValueError
  // message.
  if (!parsed) return std::unexpected(value_error(std::move(parsed.error())));
  return PySignature{*parsed};
}

std::expected<PySignature, ErrorValue> signature_from_bytes(BytesArg bytes) {
  // As with the seed, the length is settled before a fixed-size copy. An input of 63 bytes raises
  // and is neither padded nor read past its end.
  if (bytes.size() != 64)
    return std::unexpected(value_error(fmt::format("signature must be exactly 64 bytes, got {}", bytes.size())));
  std::array<std::uint8_t, 64> raw{};
  std::memcpy(raw.data(), bytes.bytes.data(), 64);
  return PySignature{native::Signature(raw)};
}

// Delegates to the function shared with other bindings, so a signature gets the same verdict on
// either route.
std::expected<bool, ErrorValue> verify(const PySignature& self, std::string_view public_key_hex, BytesArg message) {
  return verify_generic_signature(self.signature, public_key_hex, message.view());
}

std::expected<bool, ErrorValue> verify_protocol_message(const PySignature& self, std::string_view public_key_hex,
                                                        BytesArg message) {
  // The key is examined first because the last line turns any native verification failure into
  // False. Without this step a malformed key would look like a signature that does not match.
  auto key = verifying_key_or_raise(public_key_hex);
  if (!key) return std::unexpected(std::move(key.error()));
  // The message goes in without the generic tag, so the caller must supply the full pre-image,
  // including whatever prefix the protocol signer used. The reason for a native failure is dropped
  // and only yes or no remains.
  return native::keys::verify_signature(self.signature, *key, message.view()).has_value();
}

std::string as_hex(const PySignature& self) { return self.signature.to_hex(); }

PyRef as_bytes(const PySignature& self) {
  const auto& raw = self.signature.bytes();
  return PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(raw.data()), 64));
}

std::string signature_repr(const PySignature& self) {
  const std::string hex = self.signature.to_hex();
  // The subtraction cannot wrap, because a 64-byte signature gives 128 hex digits. Only 16 of them
  // are shown.
  return fmt::format("VrixSignature({}...{})", hex.substr(0, 8), hex.substr(hex.size() - 8));
}

}  // namespace vrix_keys_ops

// Both parts are appended by their stored size, so zero bytes in the tag or the message are kept.
// With the 19 characters and the zero byte that the docs of `sign` describe, a 5-byte message
// gives 25 bytes. An empty message still yields the tag, so something is signed even then.
std::string generic_preimage(std::string_view message) {
  std::string bytes;
  bytes.reserve(kGenericSignatureTag.size() + message.size());
  bytes.append(kGenericSignatureTag);
  bytes.append(message);
  return bytes;
}

// Applies three gates in order, each with its own ValueError: hex decoding, length, then the kind
// of curve point. The text "abcd" decodes to two bytes and stops at the second gate with "public
// key must be 32 bytes, got 2". Each later step relies on the earlier ones, as the copy needs
// exactly 32 bytes and the shape test needs a filled key.
std::expected<native::PublicKey, ErrorValue> verifying_key_or_raise(std::string_view public_key_hex) {
  using namespace vrix_keys_ops;
  auto bytes = core::hex_decode(public_key_hex);
  if (!bytes) return std::unexpected(value_error("invalid public key hex: " + bytes.error()));
  if (bytes->size() != 32)
    return std::unexpected(value_error(fmt::format("public key must be 32 bytes, got {}", bytes->size())));
  native::PublicKey key{};
  std::memcpy(key.data(), bytes->data(), 32);
  // Being 32 bytes long does not make a key: some values do not decode to a curve point, and a
  // small-order point, though decodable, cannot tie a signature to one signer. Only Usable leaves
  // the switch and reaches the return.
  switch (crypto::ed25519_key_shape(key)) {
    case crypto::Ed25519KeyShape::NotAPoint:
      return std::unexpected(value_error("invalid Ed25519 key: signature error: Cannot decompress Edwards point"));
    case crypto::Ed25519KeyShape::SmallOrder:
      return std::unexpected(value_error(std::string(kSmallOrderKey)));
    case crypto::Ed25519KeyShape::Usable:
      break;
  }
  return key;
}

// An outer error means the key was unusable and no verdict exists; a contained false means the key
// was usable and the signature does not cover the tagged message. Callers have to test the outer
// result before reading the bool.
std::expected<bool, ErrorValue> verify_generic_signature(const native::Signature& signature,
                                                         std::string_view public_key_hex, std::string_view message) {
  auto key = verifying_key_or_raise(public_key_hex);
  if (!key) return std::unexpected(std::move(key.error()));
  return native::keys::verify_signature(signature, *key, generic_preimage(message)).has_value();
}

// Lets other binding code hand a native signature to Python as a `VrixSignature`. `steal` adopts
// the reference that `convert` returns, so no extra release is needed.
PyRef signature_object(const native::Signature& signature) {
  return PyRef::steal(ToPython<PySignature>::convert(PySignature{signature}));
}

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyKeyPair> PyClass<vrix::PyKeyPair>::define() {
  using namespace vrix::vrix_keys_ops;
  // `generate` and `from_seed` are the ways to obtain a key pair from Python, as no constructor is
  // registered. No method registered here returns the seed; adding one would break the promise in
  // the class's doc text.
  return ClassDef<vrix::PyKeyPair>("VrixKeyPair", kKeyPairDoc)
      .static_method<&generate>("generate", "Generates a new random Ed25519 key pair.")
      .static_method<&from_seed>("from_seed", "Restores a key pair from a 32-byte private key seed.", {"seed"})
      .method<&public_key_hex>("public_key_hex", "Returns the hex-encoded public key (64 hex chars = 32 bytes).")
      .method<&public_key_bytes>("public_key_bytes", "Returns the raw 32-byte public key.")
      .method<&sign>("sign", kSignDoc, {"message"})
      .repr<&key_pair_repr>();
}

ClassDef<vrix::PySignature> PyClass<vrix::PySignature>::define() {
  using namespace vrix::vrix_keys_ops;
  // The two factories are the Python entry points, and both refuse a wrong length, so the methods
  // can count on 64 bytes.
  return ClassDef<vrix::PySignature>("VrixSignature", kSignatureDoc)
      .static_method<&signature_from_hex>("from_hex", "Creates a signature from a hex string (128 chars).", {"hex"})
      .static_method<&signature_from_bytes>("from_bytes", "Creates a signature from raw 64 bytes.", {"bytes"})
      .method<&verify>("verify", kVerifyDoc, {"public_key_hex", "message"})
      .method<&verify_protocol_message>("verify_protocol_message", kVerifyProtocolDoc, {"public_key_hex", "message"})
      .method<&as_hex>("as_hex", "Returns the hex-encoded signature (128 hex chars = 64 bytes).")
      .method<&as_bytes>("as_bytes", "Returns the raw 64-byte signature.")
      .repr<&signature_repr>();
}

}  // namespace verided::py
