/*
 * Converts messages between JSON and their record form. Reading goes through the record toolkit,
 * which walks the field table in json_record and calls back into the field readers defined here
 * for roles, parts and metadata. Writing does not use that table but builds the object by hand, so
 * a new field has to be added in both places.
 */
#include "a2a/message.hpp"

#include <array>

namespace verided::core::json {

bool FieldReader<a2a::A2APart>::read(Reader& r, a2a::A2APart& out) {
  Json value;
  // The part is taken as a whole JSON value first because read_part works on values, not on the
  // reader; its error text is then raised at the reader's position.
  if (!r.read_json(value)) return false;
  auto part = a2a::read_part(value);
  if (!part) return r.fail_here(part.error());
  out = std::move(*part);
  return true;
}

bool FieldReader<JsonObject>::read(Reader& r, JsonObject& out) {
  // Checked before reading, so as_object below meets nothing but an object.
  if (r.peek() != '{') return r.invalid_type("a map");
  Json value;
  if (!r.read_json(value)) return false;
  out = std::move(value.as_object());
  return true;
}

}  // namespace verided::core::json

namespace verided::a2a {

namespace {

using core::json::Json;
using core::json::JsonObject;
using core::json::Reader;

// Indexed by the numeric value of A2ARole; the order must follow the enum.
constexpr std::array<std::string_view, 3> kRoleNames{"ROLE_UNSPECIFIED", "ROLE_USER", "ROLE_AGENT"};
// The order in which an unknown role lists the accepted names.
constexpr std::array<std::string_view, 3> kRoleChoices{"ROLE_USER", "ROLE_AGENT", "ROLE_UNSPECIFIED"};

Json strings_json(const std::vector<std::string>& items) {
  Json::Array out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return Json(std::move(out));
}

}  // namespace

std::string_view role_name(A2ARole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

namespace record_fields {

bool read_role(Reader& r, A2ARole& out) {
  if (r.peek() != '"') return r.invalid_type("a string");
  std::string_view name;
  if (!core::json::detail::read_text(r, name)) return false;
  // An empty string is accepted as unspecified, and role_name writes it back as
  // "ROLE_UNSPECIFIED".
  if (name.empty() || name == "ROLE_UNSPECIFIED") {
    out = A2ARole::Unspecified;
  } else if (name == "ROLE_USER") {
    out = A2ARole::User;
  } else if (name == "ROLE_AGENT") {
    out = A2ARole::Agent;
  } else {
    return r.fail_here(core::json::detail::unknown_variant(name, kRoleChoices));
  }
  return true;
}

}  // namespace record_fields

Result<A2AMessage, std::string> A2AMessage::deserialize(const Json& value) { return read_record_value<A2AMessage>(value); }

Result<std::optional<std::vector<A2AMessage>>, std::string> A2AMessage::deserialize_list(const Json& value) {
  return read_record_value<std::optional<std::vector<A2AMessage>>>(value);
}

// The id, role and parts are written even when empty. An optional list or metadata that is present
// but empty is written too, unlike the empty metadata of a part.
Json A2AMessage::serialize() const {
  JsonObject o;
  o.insert("messageId", Json(message_id));
  if (context_id) o.insert("contextId", Json(*context_id));
  if (task_id) o.insert("taskId", Json(*task_id));
  o.insert("role", Json(role_name(role)));
  Json::Array list;
  list.reserve(parts.size());
  for (const A2APart& p : parts) list.push_back(part_to_json(p));
  o.insert("parts", Json(std::move(list)));
  if (metadata) o.insert("metadata", Json(*metadata));
  if (extensions) o.insert("extensions", strings_json(*extensions));
  if (reference_task_ids) o.insert("referenceTaskIds", strings_json(*reference_task_ids));
  return Json(std::move(o));
}

}  // namespace verided::a2a
