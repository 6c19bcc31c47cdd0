/*
 * Shows Python one computed envelope snapshot: its address chain, its version hash as text, and
 * the whole record as JSON. The helpers only convert stored data; nothing is recomputed here. No
 * constructor is registered.
 */
#include "bindings/python/zarn/zarn_snapshot.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "zarn/envelope_json.hpp"

namespace verided::py {

namespace zarn_snapshot_ops {

using zarn::PyEffectiveEnvelopeSnapshot;

constexpr const char* kSnapshotDoc =
    "A role's effective envelope as the engine computed it: the intersection of the role\n"
    "envelopes along its chain, root first, with its version hash and computation time.";

// Two zero-padded digits per byte keep the length fixed: 5 becomes `05` and 171 becomes `ab`. The
// reserve of 64 fits 32 bytes.
std::string hash_hex(const PyEffectiveEnvelopeSnapshot& self) {
  std::string out;
  out.reserve(64);
  for (std::uint8_t byte : self.snapshot.version_hash) out += fmt::format("{:02x}", byte);
  return out;
}

std::vector<std::string> snapshot_chain(const PyEffectiveEnvelopeSnapshot& self) {
  std::vector<std::string> out;
  out.reserve(self.snapshot.chain.size());
  for (const auto& address : self.snapshot.chain) out.push_back(address.text());
  return out;
}

// The leading `::` is needed: inside `verided::py`, a plain `zarn` would find `verided::py::zarn`
// first.
std::string snapshot_json(const PyEffectiveEnvelopeSnapshot& self) {
  return ::verided::zarn::effective_snapshot_json(self.snapshot);
}

// Prints the first eight digits, which stand for the first four bytes of the hash.
std::string snapshot_repr(const PyEffectiveEnvelopeSnapshot& self) {
  return fmt::format("ZarnEffectiveEnvelopeSnapshot(chain_len={}, hash='{}')", self.snapshot.chain.size(),
                     hash_hex(self).substr(0, 8));
}

}  // namespace zarn_snapshot_ops

ClassDef<zarn::PyEffectiveEnvelopeSnapshot> PyClass<zarn::PyEffectiveEnvelopeSnapshot>::define() {
  using namespace zarn_snapshot_ops;
  return ClassDef<zarn::PyEffectiveEnvelopeSnapshot>("ZarnEffectiveEnvelopeSnapshot", kSnapshotDoc)
      .getter<&snapshot_chain>("chain", "The chain's addresses, root first.")
      .getter<&hash_hex>("version_hash", "The version hash as 64 lower-case hexadecimal characters.")
      .method<&snapshot_json>("to_json", "The snapshot as minified JSON.")
      .repr<&snapshot_repr>();
}

}  // namespace verided::py
