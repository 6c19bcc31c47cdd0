/*
 * Backs three Python classes that sign one payload with several Ed25519 keys and check the result
 * against an M-of-N policy. Arguments pass through the payload Loader or a hex decoder, the vrix
 * core does the signing and validation, and its refusals come back as ValueError. Signatures
 * gather in the bundle, which the policy reads without changing and answers with a separate result
 * object. Private key material is the only data with special handling here: the copies made while
 * signing are wiped on each way out. The define functions at the end tie the free functions to
 * their Python names.
 */
#include "bindings/python/pellix/multisig.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/secure_wipe.hpp"

namespace verided::py::pellix {

namespace vrix = ::verided::vrix;

// A payload argument: a bytes object (or a subclass), copied.
struct MultiSigPayload {
  // Holds raw bytes rather than text, so it may contain NUL bytes or sequences that are not UTF-8.
  std::string bytes;
};

}  // namespace verided::py::pellix

namespace verided::py {

// Lets a bound function take a MultiSigPayload parameter: load checks and copies the Python
// object, then get hands the copy over. A false return from load means a Python exception is
// already set, and value must not be used.
template <>
struct Loader<pellix::MultiSigPayload> {
  // PyBytes_Check lets bytes subclasses through but turns away str and bytearray, so text is never
  // encoded implicitly before it is signed.
  bool load(PyObject* o) {
    if (!PyBytes_Check(o)) {
      raise_type_mismatch(o, "PyBytes");
      return false;
    }
    // Asking for the size as well makes CPython accept embedded NUL bytes; with a null size
    // pointer it would reject them.
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(o, &data, &size) < 0) return false;
    // The pointer belongs to the Python object, so the bytes are copied out. Using the explicit
    // length keeps b"a\0b" at three bytes instead of stopping after the first.
    value.bytes.assign(data, static_cast<std::size_t>(size));
    return true;
  }
  // Moves the payload out, so it is good for one call after a successful load.
  pellix::MultiSigPayload&& get() { return std::move(value); }
  pellix::MultiSigPayload value;
};

}  // namespace verided::py

namespace verided::py::pellix {

namespace multisig_ops {
namespace {

constexpr const char kBundleDoc[] =
    "Collects signatures from multiple signers for a single payload.\n"
    "\n"
    "Create it with the payload bytes, then add signatures from individual key pairs by\n"
    "their hex-encoded private keys.\n"
    "\n"
    "Example::\n"
    "\n"
    "    bundle = MultiSigBundle(b\"delegate authority to agent-007\")\n"
    "    bundle.add_signature(private_key_hex, b\"delegate authority to agent-007\")";

constexpr const char kPolicyDoc[] =
    "Multi-signature (M-of-N) Ed25519 validation policy.\n"
    "\n"
    "Says who must sign and how many signatures are required. Signers are hex-encoded\n"
    "Ed25519 public key strings.\n"
    "\n"
    "Args:\n"
    "    threshold: The minimum number of valid signatures.\n"
    "    authorized_signers: A list of hex-encoded 32-byte public keys.\n"
    "\n"
    "Example::\n"
    "\n"
    "    policy = MultiSigPolicy(2, [pk1_hex, pk2_hex, pk3_hex])\n"
    "    result = policy.validate(bundle, payload)\n"
    "    assert result.threshold_met";

constexpr const char kResultDoc[] =
    "Result of validating a multi-signature bundle against a policy.\n"
    "\n"
    "Returned by ``MultiSigPolicy.validate``.\n"
    "\n"
    "Example::\n"
    "\n"
    "    result = policy.validate(bundle, payload)\n"
    "    print(result.valid_signatures, result.threshold_met, result.missing_count)";

constexpr const char kAddSignatureDoc[] =
    "Signs the payload with the given Ed25519 private key and adds the signature to the bundle.\n"
    "\n"
    "Args:\n"
    "    private_key_hex: The hex-encoded 32-byte Ed25519 signing key (seed).\n"
    "    payload: The payload bytes; they must match the constructor payload.";

constexpr const char kValidateDoc[] =
    "Validates a signature bundle against this policy.\n"
    "\n"
    "Args:\n"
    "    bundle: A MultiSigBundle containing collected signatures.\n"
    "    payload: The payload bytes that were signed.\n"
    "\n"
    "Returns:\n"
    "    A MultiSigResult with the validation outcome.";

// Passes the core's own message on unchanged, so signing, policy creation and validation report
// refusals in the same way.
ErrorValue multisig_refusal(const vrix::VrixError& error) { return value_error(error.message()); }

// Decoded key bytes that are wiped whatever path leaves the scope.
struct WipedBytes {
  // Fill this with a single move. The destructor sees only the final buffer, so growing the vector
  // would free an earlier buffer that still holds key bytes.
  std::vector<std::uint8_t> bytes;
  ~WipedBytes() {
    if (!bytes.empty()) ::verided::core::secure_wipe(bytes.data(), bytes.size());
  }
};

// Keeps the order and any repeats of the input; each key byte becomes two hex digits.
std::vector<std::string> keys_hex(const std::vector<vrix::PublicKey>& keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const auto& key : keys) out.push_back(::verided::core::hex_lower(std::span<const std::uint8_t>(key)));
  return out;
}

// ---- MultiSigBundle

PyMultiSigBundle make_bundle(MultiSigPayload payload) { return PyMultiSigBundle{vrix::MultiSigBundle::for_payload(payload.bytes)}; }

std::expected<void, ErrorValue> bundle_add_signature(PyMultiSigBundle& self, std::string private_key_hex,
                                                     MultiSigPayload payload) {
  // Refers to the parameter itself, not a copy, so the hex text of the key is wiped in place. It
  // is declared before the first return, which makes it cover bad hex, a wrong length and a
  // refusal by the core alike.
  struct WipeText {
    std::string& text;
    ~WipeText() { ::verided::core::secure_wipe(text); }
  } wipe_text{private_key_hex};
  WipedBytes decoded;
  auto hex = ::verided::core::hex_decode(private_key_hex);
  if (!hex) return std::unexpected(value_error("invalid hex: " + hex.error()));
  // Moving hands over the decoded buffer itself, leaving no second copy outside the wiping guard.
  decoded.bytes = std::move(*hex);
  // The fixed-size copy below relies on this check. For example, 62 hex digits decode to 31 bytes
  // and are refused with "got 31 bytes".
  if (decoded.bytes.size() != 32)
    return std::unexpected(value_error(fmt::format("expected 32-byte key, got {} bytes", decoded.bytes.size())));
  // A third copy of the secret, in the array form that from_seed takes. It is wiped as soon as the
  // key pair exists, ahead of signing, so the refusal return below cannot leave it on the stack.
  std::array<std::uint8_t, 32> seed{};
  std::memcpy(seed.data(), decoded.bytes.data(), seed.size());
  const vrix::KeyPair key = vrix::KeyPair::from_seed(seed);  // wipes its secret when it goes
  ::verided::core::secure_wipe(seed.data(), seed.size());
  auto added = self.bundle.add_signature(key, payload.bytes);
  if (!added) return std::unexpected(multisig_refusal(added.error()));
  return {};
}

std::uint64_t bundle_signature_count(const PyMultiSigBundle& self) { return self.bundle.signatures.size(); }

// Shows the payload's hash in hex, not the payload, so printing a bundle does not reveal the
// message.
std::string bundle_repr(const PyMultiSigBundle& self) {
  return fmt::format("MultiSigBundle(signatures={}, payload_hash={})", self.bundle.signatures.size(),
                     ::verided::core::hex_lower(std::span<const std::uint8_t>(self.bundle.payload_hash)));
}

// ---- MultiSigPolicy

std::expected<PyMultiSigPolicy, ErrorValue> make_policy(std::uint32_t threshold,
                                                        std::vector<std::string> authorized_signers) {
  // Either every signer decodes or no policy is made: the first bad entry ends the call with an
  // error.
  std::vector<vrix::PublicKey> keys;
  keys.reserve(authorized_signers.size());
  for (const auto& text : authorized_signers) {
    auto decoded = ::verided::core::hex_decode(text);
    if (!decoded) return std::unexpected(value_error("invalid hex: " + decoded.error()));
    // Guarantees that the memcpy below reads exactly the bytes it needs; 64 hex digits give the 32
    // required.
    if (decoded->size() != 32)
      return std::unexpected(
          value_error(fmt::format("expected 32-byte key (64 hex chars), got {} bytes", decoded->size())));
    vrix::PublicKey key{};
    std::memcpy(key.data(), decoded->data(), key.size());
    keys.push_back(key);
  }
  // Only the form of each key is checked above. Whether the threshold and the signer list are
  // acceptable together is left to create, whose refusal becomes a ValueError.
  auto policy = vrix::MultiSigPolicy::create(threshold, std::move(keys));
  if (!policy) return std::unexpected(multisig_refusal(policy.error()));
  return PyMultiSigPolicy{std::move(*policy)};
}

std::expected<PyMultiSigResult, ErrorValue> policy_validate(const PyMultiSigPolicy& self,
                                                            const PyMultiSigBundle& bundle, MultiSigPayload payload) {
  // Two outcomes must be kept apart: a refusal by the core raises ValueError, while a completed
  // validation returns a result whose threshold_met may still be false. Python callers therefore
  // have to read threshold_met and not treat a normal return as approval.
  auto result = self.policy.validate(bundle.bundle, payload.bytes);
  if (!result) return std::unexpected(multisig_refusal(result.error()));
  return PyMultiSigResult{std::move(*result)};
}

std::uint64_t policy_threshold(const PyMultiSigPolicy& self) { return self.policy.threshold(); }
// Encodes the stored key bytes afresh, so the hex may differ in letter case from the strings given
// to the constructor.
std::vector<std::string> policy_signers(const PyMultiSigPolicy& self) {
  return keys_hex(self.policy.authorized_signers());
}
std::string policy_repr(const PyMultiSigPolicy& self) {
  return fmt::format("MultiSigPolicy(threshold={}, signers={})", self.policy.threshold(),
                     self.policy.authorized_signers().size());
}

// ---- MultiSigResult

std::uint64_t result_valid(const PyMultiSigResult& self) { return self.result.valid_signatures; }
bool result_met(const PyMultiSigResult& self) { return self.result.threshold_met; }
// Reads the same vector as result_missing, so the count equals the length of the missing_signers
// list.
std::uint64_t result_missing_count(const PyMultiSigResult& self) { return self.result.missing_signers.size(); }
std::vector<std::string> result_missing(const PyMultiSigResult& self) { return keys_hex(self.result.missing_signers); }
// Spells the flag as lower-case true or false, unlike Python's True and False.
std::string result_repr(const PyMultiSigResult& self) {
  return fmt::format("MultiSigResult(valid={}, threshold_met={}, missing={})", self.result.valid_signatures,
                     self.result.threshold_met ? "true" : "false", self.result.missing_signers.size());
}

}  // namespace
}  // namespace multisig_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The names in braces label the C++ parameters after self by position, so reordering a function's
// parameters means reordering its names here too.
ClassDef<pellix::PyMultiSigBundle> PyClass<pellix::PyMultiSigBundle>::define() {
  using namespace pellix;
  using namespace pellix::multisig_ops;
  return ClassDef<PyMultiSigBundle>("MultiSigBundle", kBundleDoc)
      .constructor<&make_bundle>({"payload"})
      .method<&bundle_add_signature>("add_signature", kAddSignatureDoc, {"private_key_hex", "payload"})
      .getter<&bundle_signature_count>("signature_count", "Number of signatures collected so far.")
      .repr<&bundle_repr>();
}

ClassDef<pellix::PyMultiSigPolicy> PyClass<pellix::PyMultiSigPolicy>::define() {
  using namespace pellix;
  using namespace pellix::multisig_ops;
  return ClassDef<PyMultiSigPolicy>("MultiSigPolicy", kPolicyDoc)
      .constructor<&make_policy>({"threshold", "authorized_signers"})
      .method<&policy_validate>("validate", kValidateDoc, {"bundle", "payload"})
      .getter<&policy_threshold>("threshold", "Minimum number of valid signatures required.")
      .getter<&policy_signers>("authorized_signers", "Authorized signer public keys as hex strings.")
      .repr<&policy_repr>();
}

// Registers no constructor: results are produced by policy_validate, not built from Python
// arguments.
ClassDef<pellix::PyMultiSigResult> PyClass<pellix::PyMultiSigResult>::define() {
  using namespace pellix;
  using namespace pellix::multisig_ops;
  return ClassDef<PyMultiSigResult>("MultiSigResult", kResultDoc)
      .getter<&result_valid>("valid_signatures", "Number of valid signatures from authorized signers.")
      .getter<&result_met>("threshold_met", "Whether the threshold requirement is met.")
      .getter<&result_missing_count>("missing_count",
                                     "Number of authorized signers who did not provide a valid signature.")
      .getter<&result_missing>("missing_signers", "Hex-encoded public keys of missing signers.")
      .repr<&result_repr>();
}

}  // namespace verided::py
