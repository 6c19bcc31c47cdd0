/*
 * Turns a human operator's decisions into signed records and withdraws the delegations that human
 * issued. The two signing methods build a JSON object, sign its canonical bytes with the shared
 * key and return the record without storing it. Revocation signs nothing itself and changes only
 * the caller's chain.
 */
#include "vrix/pseudo_agent.hpp"

#include "core/json/json.hpp"
#include "core/result_try.hpp"
#include "vrix/canonical.hpp"
#include "vrix/random_id.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

// A verifier must rebuild exactly these members with the same text to arrive at the same bytes; a
// canonicalization error is returned before the key is used.
Result<Signature, VrixError> sign_payload(const KeyPair& key, const JsonObject& payload) {
  VERIDED_TRY(bytes, canonical::canonicalize(Json(payload)));
  return keys::sign_message(key, *bytes);
}

}  // namespace

std::string pseudo_agent_time(core::UtcNanos at) { return core::rfc3339_utc(core::UtcTime::from(at)); }

Result<SignedOverride, VrixError> PseudoAgent::override_block(std::string capability, std::string justification,
                                                              std::optional<core::UtcNanos> expires_at,
                                                              core::UtcNanos now) const {
  VERIDED_TRY(id, random_uuid());
  // The record is filled first and the payload read back from it, because the arguments have been
  // moved away by then and the signed text must match the returned fields. The signature stays
  // empty until the payload has been signed.
  SignedOverride record{*id, std::move(capability), origin_.identity, now, std::move(justification), expires_at, {}};
  JsonObject payload{{"action", Json("override_block")},
                     {"override_id", Json(record.override_id.to_string())},
                     {"capability", Json(record.capability)},
                     {"authorized_by", Json(record.authorized_by)},
                     {"authorized_at", Json(pseudo_agent_time(record.authorized_at))},
                     {"justification", Json(record.justification)}};
  // The expiry ends the override, so it is signed with it: an unsigned one could be pushed
  // back or dropped by whoever holds the record. Without one the payload keeps six members.
  if (record.expires_at) payload.insert("expires_at", Json(pseudo_agent_time(*record.expires_at)));
  VERIDED_TRY(signature, sign_payload(*key_, payload));
  record.signature = *signature;
  return record;
}

Result<SignedEscalation, VrixError> PseudoAgent::approve_escalation(std::string_view agent_id,
                                                                    std::string justification,
                                                                    core::UtcNanos now) const {
  // The agent id is signed but is not a field of the returned record, so a verifier has to supply
  // it. The justification is copied here, since the return statement moves it into the record's
  // conditions.
  const JsonObject payload{{"action", Json("approve_escalation")},
                           {"agent_id", Json(std::string(agent_id))},
                           {"approved_by", Json(origin_.identity)},
                           {"approved_at", Json(pseudo_agent_time(now))},
                           {"justification", Json(justification)}};
  VERIDED_TRY(signature, sign_payload(*key_, payload));
  VERIDED_TRY(id, random_uuid());
  return SignedEscalation{*id, origin_.identity, now, std::move(justification), *signature};
}

Result<std::vector<core::Uuid>, VrixError> PseudoAgent::revoke_all_delegations(DelegationChain& chain,
                                                                               core::UtcNanos now) const {
  // The ids are gathered before anything is revoked, so that a cascade cannot change the records
  // while they are being walked.
  std::vector<core::Uuid> selected;
  for (const auto& [id, record] : chain.records())
    if (record.is_active(now) && record.delegator == origin_.identity) selected.push_back(id);
  std::vector<core::Uuid> revoked;
  for (const auto& id : selected) {
    auto found = chain.records().find(id);
    // If the human issued both X and Y and Y descends from X, revoking X takes Y along; this test
    // then skips Y, which keeps its id from being listed twice.
    if (found == chain.records().end() || !found->second.is_active(now)) continue;  // an earlier cascade took it
    VERIDED_TRY(ids, chain.revoke_cascade(id));
    revoked.insert(revoked.end(), ids->begin(), ids->end());
  }
  return revoked;
}

}  // namespace verided::vrix
