// `VrixKeyPair` and `VrixSignature`: the trust protocol's Ed25519 key pair (shared by
// reference with every object that signs with it, never copied) and the 64-byte signature
// with its two verifications, the generic domain of `VrixKeyPair.sign` and the protocol
// domain of pre-images that carry their own tag.
//
// A binding that signs takes its key pair as a `const PyKeyPair&` parameter named
// "keypair": the frame then holds a shared borrow of the object for the call and raises the
// type-mismatch TypeError naming the argument and `VrixKeyPair` for anything else; a holder
// keeps `key` (the shared handle) to sign later with the very same key.
//
// Thread safety: requires the interpreter lock; the key pair itself is immutable and may be
// used from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "vrix/keys.hpp"

namespace verided::py::vrix {

struct PyKeyPair {
  std::shared_ptr<const ::verided::vrix::KeyPair> key;
};

struct PySignature {
  ::verided::vrix::Signature signature;
};

// The tag the generic domain puts before every message: 19 ASCII characters and one zero byte.
inline constexpr std::string_view kGenericSignatureTag{"VRIX-GENERIC-SIG-v1\0", 20};

// The bytes `VrixKeyPair.sign` signs: the tag, then the message unchanged.
std::string generic_preimage(std::string_view message);

// A public key given as text, checked so that a verdict can be reached with it: hex of 32
// bytes, a point of the curve, not of small order. ValueError otherwise.
std::expected<::verided::vrix::PublicKey, ErrorValue> verifying_key_or_raise(std::string_view public_key_hex);

// Whether the signature verifies over the generic-domain bytes of `message`: False only for
// a determined failure; an unusable key raises (verifying_key_or_raise).
std::expected<bool, ErrorValue> verify_generic_signature(const ::verided::vrix::Signature& signature,
                                                         std::string_view public_key_hex, std::string_view message);

// A new `VrixSignature` holding `signature`.
PyRef signature_object(const ::verided::vrix::Signature& signature);

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyKeyPair);
VERIDED_PY_CLASS(verided::py::vrix::PySignature);
