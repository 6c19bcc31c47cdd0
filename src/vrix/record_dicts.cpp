/*
 * Each record's value gains a top-level alg_id on the way out; on the way back that member is
 * checked and removed before the record's own from_value sees the rest. Both record kinds go
 * through the same two helpers and differ only in their error texts. The first failure ends a
 * conversion and comes back as a plain string.
 */
#include "vrix/record_dicts.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;

Json dict_with_alg_id(Json value) {
  value.as_object().insert("alg_id", std::string(kDefaultAlgorithm));
  return value;
}

// Checks and removes the top-level alg_id; `what` names the dictionary in the texts.
Result<void, std::string> take_alg_id(Json& value, std::string_view not_object, std::string_view what) {
  if (!value.is_object()) return unexpected(std::string(not_object));
  const Json* alg = value.find("alg_id");
  if (alg == nullptr) {
    return unexpected("missing alg_id: every L2 " + std::string(what) +
                      " dict must carry a top-level alg_id (VRIX-08 v1.1 D2a strict)");
  }
  if (!alg->is_string()) return unexpected(std::string("alg_id must be a string"));
  if (auto id = AlgorithmId::from_text(alg->as_string()); !id) return unexpected(id.error().message());
  // `alg` points into `value`, so the erase has to follow its last use.
  value.as_object().erase("alg_id");
  return {};
}

}  // namespace

Json envelope_to_dict_value(const constraints::ConstraintEnvelope& envelope) {
  return dict_with_alg_id(envelope.to_value());
}

Result<constraints::ConstraintEnvelope, std::string> envelope_from_dict_value(Json value) {
  if (auto ok = take_alg_id(value, "envelope dict must be a JSON object", "envelope"); !ok) {
    return unexpected(ok.error());
  }
  auto envelope = constraints::ConstraintEnvelope::from_value(value);
  if (!envelope) return unexpected("cannot deserialize constraint envelope: " + envelope.error().to_string());
  // The reader's Result carries a JSON error and this function's a string, so the envelope is
  // moved out and wrapped anew.
  return std::move(*envelope);
}

Json delegation_to_dict_value(const delegation::DelegationRecord& record) {
  return dict_with_alg_id(record.to_value());
}

Result<delegation::DelegationRecord, std::string> delegation_from_dict_value(Json value) {
  if (auto ok = take_alg_id(value, "record dict must be a JSON object", "record"); !ok) return unexpected(ok.error());
  auto record = delegation::DelegationRecord::from_value(value);
  if (!record) return unexpected("cannot deserialize delegation record: " + record.error().to_string());
  return std::move(*record);
}

}  // namespace verided::vrix
