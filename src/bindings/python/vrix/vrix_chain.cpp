/*
 * Implements the Python methods of a signed trust chain: granting levels to agents, reading the
 * grants back, and minting attestations and lineages from them. Calls enter through the method
 * table at the end, pass argument checks, then work on the native chain and the root key held side
 * by side in `PyVessChain`. The readers share one verified posture lookup, while the minting
 * methods use one that also yields the issuing organisation. A genesis has to be set before the
 * first grant, since it is refused once blocks exist. Failures travel as `std::expected` values,
 * native ones converted through `plain` or `typed`.
 */
#include "bindings/python/vrix/vrix_chain.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "bindings/python/vrix/vrix_keys.hpp"
#include "bindings/python/vrix/vrix_lineage.hpp"
#include "bindings/python/vrix/vrix_records.hpp"
#include "core/time.hpp"
#include "vrix/legacy.hpp"
#include "vrix/text_names.hpp"

namespace verided::py::vrix {

namespace vrix_chain_ops {

using native::Capability;
using native::TrustLevel;

constexpr const char* kChainDoc =
    "An append-only chain of cryptographically signed trust decisions.\n"
    "\n"
    "Example:\n"
    "    kp = VrixKeyPair.generate()\n"
    "    chain = VrixVessChain(kp)\n"
    "    chain.set_genesis(\"my-org\")\n"
    "    chain.sign_genesis()\n"
    "    chain.issue_trust(\"agent-1\", 2)  # Supervised\n"
    "    chain.verify()  # raises on tamper";

constexpr const char* kVerifyDoc =
    "Verifies the cryptographic integrity of the entire chain.\n"
    "\n"
    "Fail-closed: any integrity or signature failure raises. This is the integrity gate the\n"
    "readers direct callers to.\n"
    "\n"
    "Raises:\n"
    "    VrixAuthorityError: a tampered or truncated chain, or one with no signed genesis (an\n"
    "        empty chain fails verification).";

// Appended to a one-sentence summary by the three functions below, hence the leading blank line.
// It states the contract of `current_posture`, so a change to how that helper treats errors or
// expiry has to be reflected here.
constexpr const char* kReaderNote =
    "\n\nThe name without \"_verified\" is an alias of the verified one and behaves identically.\n"
    "The chain is integrity-verified on every call and an expired grant is ignored. An\n"
    "integrity failure raises instead of reading as None, False or an empty list, so \"no\n"
    "posture for this agent\" or \"not permitted\" is never conflated with \"this chain cannot\n"
    "be trusted\": a tampered or truncated chain and a chain with no signed genesis both raise\n"
    "`VrixAuthorityError` (a subclass of `VrixError`). An unknown agent or an expired grant\n"
    "gives None, False or an empty list.";

// The text is joined at run time, so it lives in a function-local static. Returning a reference to
// it keeps the `c_str()` pointer handed to the method table valid after the call; a string
// returned by value would leave that pointer dangling.
const std::string& level_doc() {
  static const std::string doc =
      std::string("Returns the trust level (0-4) of the agent's latest unexpired grant, or None.") + kReaderNote;
  return doc;
}
const std::string& allowed_doc() {
  static const std::string doc =
      std::string("Returns whether the agent's latest unexpired grant holds the capability.") + kReaderNote;
  return doc;
}
const std::string& capabilities_doc() {
  static const std::string doc =
      std::string("Returns the capability names of the agent's latest unexpired grant, in posture order.") +
      kReaderNote +
      "\n`agent_capabilities_verified` matches exactly what `capability_attestation` would mint, and\n"
      "is empty when that mint would refuse.";
  return doc;
}

constexpr const char* kExpiryDoc =
    "Issues a trust block like `issue_trust`, with an absolute expiry.\n"
    "\n"
    "`expires_at` is None (no expiry) or an RFC 3339 date-time with offset, for example\n"
    "\"2026-12-31T00:00:00Z\". The fail-closed readers deny the grant once `expires_at` is at\n"
    "or before the current time; a past `expires_at` mints a dead-on-arrival grant, a\n"
    "revocation-like semantics, not an error.\n"
    "\n"
    "Returns a dict with block details, \"expires_at\" last.";

constexpr const char* kGenesisRecordDoc =
    "Projects the chain's genesis block into a `VrixGenesisRecord`, signed with the chain's\n"
    "root key with the public key embedded, so that the record re-verifies on its own.\n"
    "\n"
    "Raises:\n"
    "    ValueError: no genesis block has been set.";

// The key goes into the native chain and is also kept beside it. The copy in the wrapper supplies
// the public key written into the genesis and signs records, attestations and lineages, so the two
// must remain the same key or those signatures would no longer match the genesis.
PyVessChain make_chain(const PyKeyPair& keypair) { return PyVessChain{native::VessChain(keypair.key), keypair.key}; }

// Builds the genesis from the organisation name, the chain's own public key and the Supervised
// defaults. While no trust block exists it may be called again; after the first grant it is
// refused. It does not sign anything, which is left to `sign_genesis`.
std::expected<void, ErrorValue> set_genesis(PyVessChain& self, std::string org_id) {
  if (org_id.empty()) return std::unexpected(value_error("organization ID must not be empty"));
  // The first block links to the genesis digest: a new genesis would orphan every block.
  if (!self.chain.blocks().empty())
    return std::unexpected(value_error("genesis cannot be replaced after trust blocks were issued"));
  // The genesis takes its capabilities and constraints from the Supervised level whatever levels
  // are granted later. `grant` derives each agent's posture from the level asked for, not from
  // this one.
  const auto posture = native::TrustPosture::for_level(TrustLevel::Supervised);
  native::chain::GenesisBlock genesis;
  genesis.org_id = std::move(org_id);
  genesis.public_key_hex = native::keys::to_hex(self.key->public_key());
  genesis.created_at = utc_now();
  genesis.capabilities = posture.capabilities;
  genesis.constraints = native::constraints_for_level(TrustLevel::Supervised);
  self.chain.set_genesis(std::move(genesis));
  return {};
}

// The signature is made over the chain's head commitment, with the native chain doing the work;
// the wrapper's own key is not passed in.
std::expected<void, ErrorValue> sign_genesis(PyVessChain& self) { return plain(self.chain.sign_head_commitment()); }

std::expected<PyGenesisRecord, ErrorValue> genesis_record(const PyVessChain& self) {
  return chain_genesis_record(self);
}

// Shared by both issuing methods, which differ only in the expiry key. The result can be null when
// building the dict fails, so the caller has to test it before returning it to Python.
PyRef block_dict(const native::TrustBlock& block, bool with_expiry) {
  DictBuilder dict;
  dict.add("block_id", block.block_id.to_string())
      .add("agent_id", block.agent_id)
      .add("trust_level", static_cast<std::int64_t>(block.trust_level))
      .add("issued_by", block.issued_by)
      .add("issued_at", instant_text(block.issued_at));
  // `issue_trust` leaves the key out altogether, while `issue_trust_with_expiry` includes it even
  // for a block without expiry, by adding an empty optional. A caller of the latter can therefore
  // read "expires_at" without first testing for the key.
  if (with_expiry) {
    std::optional<std::string> expiry;
    if (block.expires_at) expiry = instant_text(*block.expires_at);
    dict.add("expires_at", std::move(expiry));
  }
  return dict.finish();
}

// Common end of both issuing methods. The level is cast to the enum without a check, so callers
// must have run `trust_level_of` and `require_agent_id` first. Posture and constraints are both
// derived from that one level, which keeps the block's two descriptions of the grant in step.
std::expected<PyRef, ErrorValue> grant(PyVessChain& self, const std::string& agent_id, std::uint8_t level,
                                       std::optional<core::UtcNanos> expires_at, bool with_expiry) {
  const auto posture = native::TrustPosture::for_level(static_cast<TrustLevel>(level));
  auto block = plain(self.chain.issue_trust(agent_id, posture, native::constraints_for_level(posture.level),
                                            expires_at, std::nullopt));
  if (!block) return std::unexpected(std::move(block.error()));
  PyRef dict = block_dict(*block, with_expiry);
  // A null dict carries no error value of its own; the cause is taken from the Python exception
  // that is pending at this point.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::expected<PyRef, ErrorValue> issue_trust(PyVessChain& self, std::string agent_id, std::uint8_t level) {
  if (auto ok = require_agent_id(agent_id); !ok) return std::unexpected(std::move(ok.error()));
  // Used only as a range check: the converted level is dropped and `grant` repeats the cast. For
  // example, 4 passes and 5 is refused before the chain is touched.
  if (auto ok = trust_level_of(level); !ok) return std::unexpected(std::move(ok.error()));
  return grant(self, agent_id, level, std::nullopt, false);
}

std::expected<PyRef, ErrorValue> issue_trust_with_expiry(PyVessChain& self, std::string agent_id,
                                                         std::uint8_t level, std::optional<std::string> expires_at) {
  if (auto ok = require_agent_id(agent_id); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = trust_level_of(level); !ok) return std::unexpected(std::move(ok.error()));
  std::optional<core::UtcNanos> expiry;
  // An omitted expiry leaves `expiry` empty and the grant open-ended. A text that does not parse
  // is refused here, before a block is issued, so a mistyped date cannot turn into a grant without
  // expiry. The parsed time is not compared with the present, so a past one is passed on as it is.
  if (expires_at) {
    auto parsed = core::parse_rfc3339(*expires_at);
    if (!parsed) return std::unexpected(value_error("invalid expires_at (RFC-3339 expected): " + parsed.error()));
    expiry = *parsed;
  }
  return grant(self, agent_id, level, expiry, true);
}

// Goes through `typed` like the readers, so an integrity failure reaches Python as the same kind
// of error from either route.
std::expected<void, ErrorValue> verify(const PyVessChain& self) { return typed(self.chain.verify_chain()); }

// Steps shared by the readers: the agent id, then the whole chain verified, then the agent's
// latest grant unless it has expired.
std::expected<std::optional<native::TrustPosture>, ErrorValue> current_posture(const PyVessChain& self,
                                                                              std::string_view agent_id,
                                                                              core::UtcNanos now) {
  // The result has three states that callers must keep apart: an error when the chain fails
  // verification, an empty optional when the agent has no usable grant, and a posture otherwise.
  // Testing only the inner optional would dereference an error.
  return typed(self.chain.latest_valid_posture(agent_id, now));
}

// The outer test separates a failed verification from the inner test for a missing grant. Level 0
// is a real answer and differs from None, so Python callers should compare with None rather than
// rely on truthiness.
std::expected<std::optional<std::int64_t>, ErrorValue> agent_trust_level(const PyVessChain& self,
                                                                        std::string agent_id) {
  if (auto ok = require_agent_id(agent_id); !ok) return std::unexpected(std::move(ok.error()));
  auto posture = current_posture(self, agent_id, utc_now());
  if (!posture) return std::unexpected(std::move(posture.error()));
  if (!*posture) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(static_cast<std::int64_t>((*posture)->level));
}

std::expected<bool, ErrorValue> is_capability_allowed(const PyVessChain& self, std::string agent_id,
                                                      std::string capability) {
  if (auto ok = require_agent_id(agent_id); !ok) return std::unexpected(std::move(ok.error()));
  // The name is resolved before the chain is read, so a misspelt capability raises an error
  // instead of coming back as False, which would look like a genuine denial.
  auto wanted = parse_capability_name(capability);
  if (!wanted) return std::unexpected(std::move(wanted.error()));
  auto posture = current_posture(self, agent_id, utc_now());
  if (!posture) return std::unexpected(std::move(posture.error()));
  // No grant, or an expired one, denies every capability. Only a capability listed in the posture
  // itself gives True; the level is not consulted here.
  if (!*posture) return false;
  const auto& held = (*posture)->capabilities;
  return std::find(held.begin(), held.end(), *wanted) != held.end();
}

std::expected<PyRef, ErrorValue> agent_capabilities(const PyVessChain& self, std::string agent_id) {
  if (auto ok = require_agent_id(agent_id); !ok) return std::unexpected(std::move(ok.error()));
  auto posture = current_posture(self, agent_id, utc_now());
  if (!posture) return std::unexpected(std::move(posture.error()));
  // An agent without a usable grant gets an empty list, built from an empty vector, so this reader
  // does not return None as `agent_trust_level` does. The order of the posture's capabilities is
  // passed on unchanged.
  PyRef names = capability_names(*posture ? (*posture)->capabilities : std::vector<Capability>{});
  if (!names) return std::unexpected(pending_error());
  return names;
}

// ---- lineage minting

constexpr const char* kAttestationDoc =
    "Mints a signed L2 capability attestation from the agent's granted capability state on\n"
    "this chain (VRIX-07 element 4); this is the production minting site.\n"
    "\n"
    "Reads the agent's latest trust posture through the verified, expiry-honouring read path,\n"
    "derives the whole capability list and constraint map, and signs one attestation for the\n"
    "agent's capability set with the chain root key, embedding the signer public key so that it\n"
    "re-verifies standalone after a wire round-trip. The chain's org ID becomes the `issuer`\n"
    "(the link to the genesis record). The mint is fail-closed. `valid_from` is now and\n"
    "`valid_until` now + `valid_days` (default 90).\n"
    "\n"
    "Raises:\n"
    "    ValueError: the chain has no genesis block, fails integrity verification, the agent has\n"
    "        no valid (verified, unexpired) trust posture, or projection fails.";

constexpr const char* kLineageDoc =
    "Assembles the agent-keyed lineage aggregate for one agent from this chain's per-agent state\n"
    "(the five-element composition).\n"
    "\n"
    "The genesis record is projected from the genesis block; the capability attestation is\n"
    "minted from the latest posture (as `capability_attestation` makes it); the constraint\n"
    "envelope is derived from the posture's constraint dimensions and resource limits (the base\n"
    "for `VrixTrustLineageChain.effective_constraints`). The chain does not store delegations,\n"
    "so the caller passes the per-agent delegation records it holds (for example from a\n"
    "`VrixDelegationChain`), each with its delegate equal to `agent_id`, and the audit anchors,\n"
    "each with its actor equal to `agent_id`.\n"
    "\n"
    "A record of another agent is rejected: a discarded delegation cannot narrow the effective\n"
    "envelope, so dropping it silently would hand the caller a lineage whose effective\n"
    "constraints are wider than asked for, in the limit the widest envelope the chain can\n"
    "produce, \"stamped verified\". `filter_foreign_records=True` opts into discarding, which is\n"
    "right only for a genuinely mixed, multi-agent pool; leaving it out refuses.\n"
    "\n"
    "Raises:\n"
    "    ValueError: no genesis block, an integrity failure, no valid posture, or a record of a\n"
    "        different agent when `filter_foreign_records` is False.";


// The validity window [now, now + valid_days); refused when it ends beyond year 9999 (or before year 0).
std::expected<std::pair<core::UtcNanos, core::UtcNanos>, ErrorValue> validity_window(std::int64_t valid_days) {
  // The clock is read once and both ends derive from that reading: with `valid_days` 90, the end
  // is exactly 90 days of 24 hours after the start. Callers also pass the start to
  // `genesis_issuer`, so the grant's expiry is judged at the very instant the attestation becomes
  // valid.
  const core::UtcNanos from = utc_now();
  const auto until = core::add_within(from, std::chrono::days(valid_days));
  if (!until) return std::unexpected(value_error(fmt::format("valid_days {} is out of range", valid_days)));
  return std::make_pair(from, *until);
}

// Flattens the posture's constraints and resource limits into one map under fixed key names. These
// keys become part of the signed attestation, so renaming one changes what newly minted
// attestations say. `std::map` keeps the keys sorted, whatever order they are listed in here.
std::map<std::string, core::json::Json> attestation_constraint_map(const native::TrustPosture& posture) {
  const auto& c = posture.constraints;
  const auto& l = posture.resource_limits;
  std::map<std::string, core::json::Json> map{
      {"allow_network", c.allow_network},
      {"allow_filesystem", c.allow_filesystem},
      {"allow_code_execution", c.allow_code_execution},
      {"allow_state_mutation", c.allow_state_mutation},
      {"allow_delegation", c.allow_delegation},
      {"max_context_tokens", c.max_context_tokens},
      {"reasoning_required", c.reasoning_required},
      {"max_total_tokens", l.max_total_tokens},
      {"max_llm_calls", l.max_llm_calls},
      {"max_tool_calls", l.max_tool_calls},
  };
  // The key is written only when a tool list is set. A missing "allowed_tools" thus stays distinct
  // from an empty array, which is a list that names no tools; writing an empty array in both cases
  // would lose that difference.
  if (c.allowed_tools) {
    core::json::Json::Array tools(c.allowed_tools->begin(), c.allowed_tools->end());
    map.emplace("allowed_tools", core::json::Json(std::move(tools)));
  }
  return map;
}

// Keeps the order of the posture, which is also the order `agent_capabilities` passes on, so both
// present the capabilities alike.
std::vector<std::string> capability_texts(const std::vector<Capability>& capabilities) {
  std::vector<std::string> names;
  for (auto capability : capabilities) names.emplace_back(native::text_name(capability));
  return names;
}

// Shared by `capability_attestation` and `lineage`, so that both mint from the same inputs. The
// issuer pair holds the organisation and the posture obtained in one lookup; passing them together
// prevents combining one chain's organisation with a posture read elsewhere. The agent id must be
// the one used for that lookup.
std::expected<native::CapabilityAttestation, ErrorValue> mint_attestation(
    const PyVessChain& self, const std::string& agent_id, const std::pair<native::OrgId, native::TrustPosture>& issuer,
    std::pair<core::UtcNanos, core::UtcNanos> window) {
  const auto& [org, posture] = issuer;
  return plain(native::CapabilityAttestation::mint(native::default_alg_id(), agent_id,
                                                   capability_texts(posture.capabilities),
                                                   attestation_constraint_map(posture), org, window.first,
                                                   window.second, *self.key));
}

std::expected<PyCapabilityAttestation, ErrorValue> capability_attestation(const PyVessChain& self,
                                                                          std::string agent_id,
                                                                          std::int64_t valid_days) {
  if (auto ok = require_agent_id(agent_id); !ok) return std::unexpected(std::move(ok.error()));
  auto window = validity_window(valid_days);
  if (!window) return std::unexpected(std::move(window.error()));
  // One call supplies both the organisation and the agent's posture, and it fails when there is no
  // valid grant. Nothing is signed before it succeeds, so an expired grant ends here instead of
  // yielding an attestation with no capabilities.
  auto issuer = plain(self.chain.genesis_issuer(agent_id, window->first));
  if (!issuer) return std::unexpected(std::move(issuer.error()));
  auto attestation = mint_attestation(self, agent_id, *issuer, *window);
  if (!attestation) return std::unexpected(std::move(attestation.error()));
  return PyCapabilityAttestation{std::move(*attestation)};
}

// `what` names the kind of record and `owner` the agent it belongs to. For a delegation to "b" in
// a lineage of "a", the text reads: cross-agent isolation violation: delegation delegate 'b' does
// not belong to lineage agent 'a'.
native::VrixError isolation_error(std::string_view what, const std::string& owner, const std::string& agent_id) {
  return native::errors::SignatureVerification{
      fmt::format("cross-agent isolation violation: {} '{}' does not belong to lineage agent '{}'", what, owner,
                  agent_id)};
}

// Keeps the records of the agent, or refuses the first record of another agent.
std::expected<void, ErrorValue> isolate(native::TrustLineageChain& lineage, bool filter_foreign) {
  // Ownership is compared with the lineage's own agent id, so that field has to be filled in
  // before this function runs. The comparison is an exact string match.
  const std::string& agent = lineage.agent_id;
  // Filtering removes foreign records in place, keeps the rest in their order and cannot fail. An
  // input made up entirely of foreign records therefore ends as an empty list, without any signal
  // to the caller.
  if (filter_foreign) {
    std::erase_if(lineage.delegations, [&](const auto& d) { return d.delegate != agent; });
    std::erase_if(lineage.attestations, [&](const auto& a) { return a.agent_id != agent; });
    std::erase_if(lineage.audit_anchors, [&](const auto& a) { return a.event.actor != agent; });
    return {};
  }
  // In strict mode the lists are left untouched and checking stops at the first foreign record,
  // delegations before attestations before anchors. Only that one record is named in the error,
  // even if others follow.
  for (const auto& d : lineage.delegations)
    if (d.delegate != agent) return std::unexpected(into_pyerr(isolation_error("delegation delegate", d.delegate, agent)));
  for (const auto& a : lineage.attestations)
    if (a.agent_id != agent)
      return std::unexpected(into_pyerr(isolation_error("capability attestation for agent", a.agent_id, agent)));
  for (const auto& a : lineage.audit_anchors)
    if (a.event.actor != agent)
      return std::unexpected(into_pyerr(isolation_error("audit anchor actor", a.event.actor, agent)));
  return {};
}

// Derives the genesis record, attestation and envelope from a single posture lookup, adds the
// caller's records, then isolates and signs the whole. The optional vectors arrive by value, which
// is why their records can be moved out below.
std::expected<PyTrustLineageChain, ErrorValue> lineage(const PyVessChain& self, std::string agent_id,
                                                       std::optional<std::vector<PyDelegationRecord>> delegations,
                                                       std::optional<std::vector<PyAuditAnchor>> audit_anchors,
                                                       std::int64_t valid_days, BoolArg filter_foreign_records) {
  // Checked ahead of the agent id because the block is dereferenced further down. A chain without
  // genesis therefore reports that first, even when the agent id is empty too.
  const auto& genesis = self.chain.genesis();
  if (!genesis)
    return std::unexpected(value_error("chain has no genesis block; call set_genesis() (and sign_genesis()) first"));
  if (auto ok = require_agent_id(agent_id); !ok) return std::unexpected(std::move(ok.error()));
  auto window = validity_window(valid_days);
  if (!window) return std::unexpected(std::move(window.error()));
  auto issuer = plain(self.chain.genesis_issuer(agent_id, window->first));
  if (!issuer) return std::unexpected(std::move(issuer.error()));
  auto record = plain(native::GenesisRecord::from_genesis_block(*genesis, *self.key, native::default_alg_id()));
  if (!record) return std::unexpected(std::move(record.error()));
  auto attestation = mint_attestation(self, agent_id, *issuer, *window);
  if (!attestation) return std::unexpected(std::move(attestation.error()));
  // Refers into `issuer`, so the envelope is derived from the same posture that was just attested.
  // A second lookup could see a grant expire in between and disagree with the attestation.
  const auto& posture = issuer->second;
  auto envelope = plain(native::migrate_legacy_constraints(posture.constraints, posture.resource_limits));
  if (!envelope) return std::unexpected(std::move(envelope.error()));

  native::TrustLineageChain chain;
  chain.alg_id = native::default_alg_id();
  chain.agent_id = agent_id;
  chain.genesis = std::move(*record);
  // An omitted list and an empty one give the same result, a lineage without delegations. The
  // caller's order is kept, and it matters because the final signature covers it.
  if (delegations)
    for (auto& d : *delegations) chain.delegations.push_back(std::move(d.record));
  chain.envelope = std::move(*envelope);
  // Signed by the genesis authority, so that no holder of the lineage can widen its base.
  if (auto signed_envelope = plain(chain.envelope.sign(*self.key)); !signed_envelope)
    return std::unexpected(std::move(signed_envelope.error()));
  chain.attestations.push_back(std::move(*attestation));
  if (audit_anchors)
    for (auto& a : *audit_anchors) chain.audit_anchors.push_back(std::move(a.anchor));
  // Runs once every list is filled and before the lineage signature. Filtering after signing would
  // alter the signed children and make the lineage fail its own verification.
  if (auto ok = isolate(chain, filter_foreign_records); !ok) return std::unexpected(std::move(ok.error()));
  // Last, over the children the lineage finally holds: dropping, adding or reordering one,
  // or flipping a delegation's revocation, then fails verification.
  if (auto bound = plain(chain.sign(*self.key)); !bound) return std::unexpected(std::move(bound.error()));
  return PyTrustLineageChain{std::move(chain)};
}

// Since the class defines a length and registers no truth test here, Python treats a chain with no
// blocks as false. `if chain:` thus asks whether there are grants, not whether the object exists.
std::size_t chain_len(const PyVessChain& self) { return self.chain.blocks().size(); }
std::string chain_repr(const PyVessChain& self) { return fmt::format("VrixVessChain(blocks={})", chain_len(self)); }

}  // namespace vrix_chain_ops

// Projects and signs a new record on each call; nothing is stored in the wrapper. The genesis test
// must come first because the optional block is dereferenced right after it.
std::expected<PyGenesisRecord, ErrorValue> chain_genesis_record(const PyVessChain& self) {
  const auto& genesis = self.chain.genesis();
  if (!genesis)
    return std::unexpected(value_error("chain has no genesis block; call set_genesis() (and sign_genesis()) first"));
  auto record = plain(native::GenesisRecord::from_genesis_block(*genesis, *self.key, native::default_alg_id()));
  if (!record) return std::unexpected(std::move(record.error()));
  return PyGenesisRecord{std::move(*record)};
}


// Searches by comparing the name with `text_name` of each capability, the same function that
// writes names into attestations, so reading and writing cannot drift apart. The match is exact,
// including case. It relies on the enum values running without gaps from 0 to `kCapabilityCount` -
// 1.
std::expected<native::Capability, ErrorValue> parse_capability_name(std::string_view name) {
  for (std::size_t code = 0; code < native::kCapabilityCount; ++code) {
    const auto capability = static_cast<native::Capability>(code);
    if (native::text_name(capability) == name) return capability;
  }
  return std::unexpected(value_error(fmt::format("unknown capability: '{}'", name)));
}

// Guards the cast from a raw number to the enum. The parameter is unsigned, so only the upper
// bound needs a test; a further level in the enum would need this limit and the message changed
// together.
std::expected<native::TrustLevel, ErrorValue> trust_level_of(std::uint8_t level) {
  if (level > 4) return std::unexpected(value_error(fmt::format("trust level must be 0-4, got {}", level)));
  return static_cast<native::TrustLevel>(level);
}

// Refuses only the empty string. Whitespace and letter case are left as given, so " a" and "a"
// count as different agents in the exact comparisons made elsewhere.
std::expected<void, ErrorValue> require_agent_id(std::string_view agent_id) {
  if (agent_id.empty()) return std::unexpected(value_error("agent ID must not be empty"));
  return {};
}

// Reads the wall clock, not a steady one, because the result is compared with absolute expiry
// times. Setting the system clock back can thus make an expired grant readable again. The cast
// fixes the unit at nanoseconds, whatever tick the platform's clock uses.
core::UtcNanos utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace verided::py::vrix

namespace verided::py {

// Binds the functions above to their Python names and defaults. Each reader with a "_verified"
// twin registers the same function pointer twice, so the pair cannot diverge; giving one its own
// function would break the promise in their shared doc text. Argument names follow the order of
// the C++ parameters after `self`, and `valid_days` defaults to 90 in both minting methods.
ClassDef<vrix::PyVessChain> PyClass<vrix::PyVessChain>::define() {
  using namespace vrix::vrix_chain_ops;
  return ClassDef<vrix::PyVessChain>("VrixVessChain", kChainDoc)
      .constructor<&make_chain>({"keypair"})
      .method<&set_genesis>("set_genesis", "Sets the genesis block with the given org ID.", {"org_id"})
      .method<&sign_genesis>("sign_genesis", "Signs the genesis block. Must be called after set_genesis().")
      .method<&genesis_record>("genesis_record", kGenesisRecordDoc)
      .method<&issue_trust>("issue_trust",
                            "Issues a new trust block for the given agent at the specified trust level (0-4).\n\n"
                            "Returns a dict with block details.",
                            {"agent_id", "level"})
      .method<&verify>("verify", kVerifyDoc)
      .method<&agent_trust_level>("get_agent_trust_level", level_doc().c_str(), {"agent_id"})
      .method<&agent_trust_level>("get_agent_trust_level_verified", level_doc().c_str(), {"agent_id"})
      .method<&is_capability_allowed>("is_capability_allowed", allowed_doc().c_str(), {"agent_id", "capability"})
      .method<&is_capability_allowed>("is_capability_allowed_verified", allowed_doc().c_str(),
                                      {"agent_id", "capability"})
      .method<&issue_trust_with_expiry>("issue_trust_with_expiry", kExpiryDoc,
                                        {"agent_id", "level", arg("expires_at", none)})
      .method<&capability_attestation>("capability_attestation", kAttestationDoc,
                                       {"agent_id", arg("valid_days", std::int64_t{90})})
      .method<&lineage>("lineage", kLineageDoc,
                        {"agent_id", arg("delegations", none), arg("audit_anchors", none),
                         arg("valid_days", std::int64_t{90}), kwarg("filter_foreign_records", false)})
      .method<&agent_capabilities>("agent_capabilities", capabilities_doc().c_str(), {"agent_id"})
      .method<&agent_capabilities>("agent_capabilities_verified", capabilities_doc().c_str(), {"agent_id"})
      .len<&chain_len>()
      .repr<&chain_repr>();
}

}  // namespace verided::py
