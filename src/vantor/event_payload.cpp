#include "vantor/event_payload.hpp"

#include "core/digest.hpp"
#include "core/json/writer.hpp"

namespace verided::vantor::event_payload {

std::string format_record_id_for_event(const model::ModelDefinition& model, const core::Value& id) {
  if (id.is_integer()) return std::to_string(id.as_integer());
  std::string text = id.is_string() ? std::string(id.as_string().view()) : core::json::to_text(id);
  const model::FieldDef* key = model.primary_key_field();
  const bool is_public = key != nullptr && model::effective_classification(*key) == 0;
  if (is_public) return text;
  return "sha256:" + core::sha256_hex(text);
}

}  // namespace verided::vantor::event_payload
