#include "vantor/event_payload.hpp"

#include "core/digest.hpp"

namespace verided::vantor::event_payload {

namespace {

const model::FieldDef* key_field(const model::ModelDefinition& model) {
  if (const model::FieldDef* key = model.primary_key_field()) return key;
  return model.find_field("id");
}

bool key_is_classified(const model::ModelDefinition& model) {
  const model::FieldDef* key = key_field(model);
  return key != nullptr && model::effective_classification(*key) > 0;
}

}  // namespace

std::string format_record_id_for_event(const model::ModelDefinition& model, const core::Value* id) {
  if (!id) return "<missing>";
  if (id->is_null()) return "<null>";
  if (id->is_integer()) return std::to_string(id->as_integer());
  if (!id->is_string()) return id->debug();
  const std::string_view text = id->as_string().view();
  if (!key_is_classified(model)) return std::string(text);
  return "sha256:" + core::sha256_hex(text).substr(0, 8);
}

}  // namespace verided::vantor::event_payload
