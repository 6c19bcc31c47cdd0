/*
 * Roots a genesis in an Ed25519 key pair, checks a genesis against such a pair, and defines the
 * Python classes and functions for both. From Python, `generate` draws the pair,
 * `delegate_rooted_genesis` combines it with the current time into a genesis record, and
 * `delegate_verify_genesis` turns record and pair into a proof object. The steps share no state:
 * what one needs travels in its arguments. Failures come back as an ErrorValue, either an internal
 * fault (random source, clock) or a DelegateGenesisError (rejected genesis).
 */
#include "bindings/python/delegate/delegate_genesis.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "bindings/python/delegate/delegate_exceptions.hpp"
#include "bindings/python/delegate/delegate_records.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "core/record_text.hpp"
#include "core/secure_wipe.hpp"
#include "crypto/random.hpp"

namespace verided::py::delegate {

// Draws 32 random bytes, derives the pair from them and clears them before returning. A failed
// draw returns before from_seed runs, so no pair is derived from an array the random source did
// not fill.
Result<::verided::vrix::KeyPair, ErrorValue> draw_chain_owner_key() {
  std::array<std::uint8_t, 32> seed{};
  if (auto drawn = ::verided::crypto::os_random(seed); !drawn) return unexpected(internal_fault(drawn.error().message));
  auto pair = ::verided::vrix::KeyPair::from_seed(seed);
  // Must come after from_seed, which reads the seed, and before the return, after which the array
  // is out of reach. An ordinary memset here could be dropped as a dead store, since nothing reads
  // the array again.
  core::secure_wipe(seed.data(), seed.size());
  return pair;
}

namespace delegate_genesis_ops {

namespace rt = ::verided::delegate::runtime;

Result<PyDelegateTrustKeyPair, ErrorValue> generate_pair() {
  auto pair = draw_chain_owner_key();
  if (!pair) return unexpected(std::move(pair.error()));
  return PyDelegateTrustKeyPair{std::move(*pair)};
}

// The hex text comes from the public half alone; `pair_repr` reuses it, so printing a pair shows
// nothing of the secret.
std::string pair_public_key_hex(const PyDelegateTrustKeyPair& self) {
  return ::verided::vrix::keys::to_hex(self.pair.public_key());
}

std::string pair_repr(const PyDelegateTrustKeyPair& self) {
  return "DelegateTrustKeyPair(public_key_hex=\"" + pair_public_key_hex(self) + "\")";
}

std::string proof_owner(const PyDelegateRehydrationProof& self) { return self.proof.chain_owner_key(); }
std::string proof_spec_version(const PyDelegateRehydrationProof& self) { return self.proof.spec_version(); }
std::string proof_repr(const PyDelegateRehydrationProof& self) {
  return "DelegateRehydrationProof(verified_genesis_owner=" + core::record_text::text(self.proof.chain_owner_key()) +
         ", spec_version=" + core::record_text::text(self.proof.spec_version()) + ")";
}

// The system clock at the genesis block's resolution of 100 nanoseconds. A clock that reads
// before 1970 ends the call as an aborted operation, naming how far behind it is.
Result<core::UtcNanos, ErrorValue> genesis_now() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto now = std::chrono::system_clock::now();
  if (now.time_since_epoch().count() < 0) {
    // The time since the epoch is negative in this branch, so it is negated to give a positive
    // length: a clock 1.5 seconds before 1970 gives 1,500,000,000 ns.
    const auto behind = std::chrono::duration_cast<std::chrono::nanoseconds>(-now.time_since_epoch());
    const auto clock_error = core::record_text::Tuple("SystemTimeError")
                                 .item(core::text_forms::duration_debug(behind))
                                 .finish();
    return unexpected(internal_fault("system time before Unix epoch: " + clock_error));
  }
  // Floor drops what is below one tick, then the cast goes back to nanoseconds: 1,234,567,890 ns
  // is 12,345,678 whole ticks and comes back as 1,234,567,800 ns.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::floor<Ticks>(now));
}

// Reads the clock before building anything, so an unusable clock yields an error and no record.
// The version text is handed to the native call without a check here.
Result<PyDelegateGenesisRecord, ErrorValue> rooted(const PyDelegateTrustKeyPair& chain_owner,
                                                   std::string spec_version) {
  auto now = genesis_now();
  if (!now) return unexpected(std::move(now.error()));
  return PyDelegateGenesisRecord{rt::rooted_genesis(chain_owner.pair, std::move(spec_version), *now)};
}

Result<PyDelegateRehydrationProof, ErrorValue> verify(const PyDelegateGenesisRecord& genesis,
                                                      const PyDelegateTrustKeyPair& chain_owner) {
  auto proof = rt::verify_genesis(genesis.record, chain_owner.pair);
  // Whatever the native reason, the caller sees one exception type; the reason survives in the
  // message text.
  if (!proof) return unexpected(custom_error(kDelegateGenesisError, proof.error().message()));
  return PyDelegateRehydrationProof{std::move(*proof)};
}

constexpr const char kPairDoc[] =
    "An Ed25519 chain-owner keypair used to root + verify a Delegate genesis.\n"
    "\n"
    "Only `generate()` and `public_key_hex()` are exposed: the private key never crosses the\n"
    "Python boundary, and it is wiped from memory when the object is released.";
constexpr const char kProofDoc[] =
    "Proof that a Delegate genesis was cryptographically verified.\n"
    "\n"
    "There is no public constructor: `delegate_verify_genesis` is the only source. The proof\n"
    "shows that the caller holds the key pair the genesis names (key possession); it is no\n"
    "authorisation and does not tie that key to a trust anchor. It carries no posture value.";

}  // namespace delegate_genesis_ops

// The default spec version lives in this signature, not in `rooted`, so a C++ caller of `rooted`
// must pass one. The argument names follow the order of the C++ parameters.
PyMethodDef* delegate_rooted_genesis() {
  return function_def<&delegate_genesis_ops::rooted>(
      "delegate_rooted_genesis",
      "The default bootstrap: a minimal genesis rooted in `chain_owner`.\n"
      "\n"
      "`delegate_verify_genesis(g, chain_owner)` accepts it; any other keypair fails it with an\n"
      "owner-key mismatch. Richer construction (a custom organisation, capabilities or\n"
      "constraints) is not offered.",
      {"chain_owner", arg("spec_version", "tessel-spec-1.0")});
}

PyMethodDef* delegate_verify_genesis() {
  return function_def<&delegate_genesis_ops::verify>(
      "delegate_verify_genesis",
      "Verify `genesis` against `chain_owner` and return a `DelegateRehydrationProof`.\n"
      "\n"
      "Checks, in order: the block's `public_key_hex` is a well-formed 32-byte key, it is\n"
      "`chain_owner`'s public key, and a trust chain rooted in the block and signed with that\n"
      "key verifies. Nothing else of the genesis is checked (not its spec version,\n"
      "organisation, time, capabilities or constraints). The proof shows key possession, not\n"
      "authorisation. Every reject raises `DelegateGenesisError`; no default or partial proof\n"
      "is ever returned.",
      {"genesis", "chain_owner"});
}

}  // namespace verided::py::delegate

namespace verided::py {

ClassDef<delegate::PyDelegateTrustKeyPair> PyClass<delegate::PyDelegateTrustKeyPair>::define() {
  using namespace delegate::delegate_genesis_ops;
  // With direct construction turned off, `generate` is this class's way to a pair from Python; no
  // method listed here takes or returns seed bytes.
  return ClassDef<delegate::PyDelegateTrustKeyPair>("DelegateTrustKeyPair", kPairDoc)
      .not_instantiable()
      .static_method<&generate_pair>("generate", "Generate a fresh Ed25519 chain-owner keypair.")
      .method<&pair_public_key_hex>("public_key_hex",
                                    "The chain-owner public key as hex — the value a genesis block's\n"
                                    "`public_key_hex` must declare to be rooted in this keypair.")
      .repr<&pair_repr>();
}

ClassDef<delegate::PyDelegateRehydrationProof> PyClass<delegate::PyDelegateRehydrationProof>::define() {
  using namespace delegate::delegate_genesis_ops;
  return ClassDef<delegate::PyDelegateRehydrationProof>("DelegateRehydrationProof", kProofDoc)
      .not_instantiable()
      .method<&proof_owner>("verified_genesis_owner", "The chain-owner public key of the verified genesis.")
      .method<&proof_spec_version>("spec_version", "The Delegate Spec version the verified genesis was minted under.")
      .repr<&proof_repr>();
}

}  // namespace verided::py
