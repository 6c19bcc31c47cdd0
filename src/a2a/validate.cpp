/*
 * Tests the JSON shape of parts, messages and artifacts before a record reader sees it. check_part
 * is the shared core: it appends to a list the caller owns, so the message and artifact checks can
 * run it over their parts and report those faults beside their own. outcome turns the finished
 * list into success or one error. The two validate_and_read functions check first, then adjust a
 * private copy of the JSON and hand that to the reader, whose refusal becomes an error of its own.
 * No state is kept between calls.
 */
#include "a2a/validate.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json/writer.hpp"

namespace verided::a2a {

namespace {

using core::json::Json;

// The three numeric kinds share one word because JSON has a single number type: 3 and 3.5 both
// read "got number".
std::string_view type_word(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return "boolean";
    case Json::Kind::Int:
    case Json::Kind::UInt:
    case Json::Kind::Float: return "number";
    case Json::Kind::String: return "string";
    case Json::Kind::Array: return "array";
    case Json::Kind::Object: return "object";
  }
  // Reached only for a kind the switch does not list.
  return "null";
}

// The violations keep the order in which the checks found them.
Result<void, A2AError> outcome(const std::vector<FieldViolation>& violations) {
  if (violations.empty()) return {};
  return unexpected(field_violations(violations));
}

// An absent member passes, but one present as null does not: path "message.parts[0]" and key
// "filename" then give "message.parts[0].filename" with "filename must be a string; got null".
void check_string_member(const Json::Object& o, std::string_view key, const std::string& path,
                         std::vector<FieldViolation>& out) {
  const Json* v = o.find(key);
  if (v != nullptr && !v->is_string()) {
    out.emplace_back(fmt::format("{}.{}", path, key), fmt::format("{} must be a string; got {}", key, type_word(*v)));
  }
}

// Used once the shape check has passed and the record reader still refuses; its reason is carried
// in the text.
A2AError unreadable(std::string_view what, const std::string& reason) {
  return A2AError::with_info(A2AErrorCode::InvalidParams, fmt::format("{} failed to deserialize: {}", what, reason));
}

}  // namespace

// Only appends to `out`, so violations found earlier by the caller stay in place.
void check_part(const Json& value, const std::string& path, std::vector<FieldViolation>& out) {
  const Json::Object* o = value.if_object();
  if (o == nullptr) {
    out.emplace_back(path, "part must be a JSON object");
    return;
  }
  constexpr std::array<std::string_view, 4> kContent{"text", "raw", "url", "data"};
  std::vector<std::string_view> present;
  for (std::string_view key : kContent) {
    // Presence counts, not type: a text of null beside a url is already two content members. The
    // names are gathered in the order of kContent, whatever order the sender used.
    if (o->contains(key)) present.push_back(key);
  }
  if (present.empty()) {
    out.emplace_back(path, "part must contain exactly one of text, raw, url, data; found none");
  } else if (present.size() > 1) {
    out.emplace_back(path, fmt::format("part must contain exactly one of text, raw, url, data; found {}",
                                       fmt::join(present, ", ")));
  } else if (present.front() != "data") {
    // The dereference holds because `present` lists only keys the object contains. "data" is
    // exempt from the string test, as it may be any JSON value.
    const Json& v = *o->find(present.front());
    if (!v.is_string()) {
      out.emplace_back(fmt::format("{}.{}", path, present.front()),
                       fmt::format("{} must be a string; got {}. A wrong-typed content field is not a different kind "
                                   "of part",
                                   present.front(), type_word(v)));
    }
  }
  // Sending both is refused because normalise_media_type keeps the legacy value and would silently
  // drop the other.
  if (o->contains("mediaType") && o->contains("media_type")) {
    out.emplace_back(path + ".mediaType", "both mediaType and media_type are present; send exactly one");
  }
  check_string_member(*o, "mediaType", path, out);
  check_string_member(*o, "media_type", path, out);
  check_string_member(*o, "filename", path, out);
  if (const Json* meta = o->find("metadata"); meta != nullptr && !meta->is_object()) {
    out.emplace_back(path + ".metadata", fmt::format("metadata must be an object; got {}", type_word(*meta)));
  }
}

Result<void, A2AError> validate_part(const Json& value, const std::string& path) {
  std::vector<FieldViolation> violations;
  check_part(value, path, violations);
  return outcome(violations);
}

// Faults add up instead of stopping at the first: an empty object yields three violations, for
// messageId, role and parts in that order. Only a value that is no object ends the check at once.
Result<void, A2AError> validate_message(const Json& value) {
  const Json::Object* o = value.if_object();
  if (o == nullptr) return outcome({{"message", "message must be a JSON object"}});
  std::vector<FieldViolation> out;
  for (std::string_view key : {"messageId", "role", "parts"}) {
    if (!o->contains(key)) out.emplace_back(fmt::format("message.{}", key), "required field is missing");
  }
  // The checks from here on skip absent members, which the loop above has already reported.
  if (const Json* id = o->find("messageId"); id != nullptr && !id->is_string()) {
    out.emplace_back("message.messageId", "messageId must be a string");
  }
  if (const Json* parts = o->find("parts")) {
    if (!parts->is_array()) {
      out.emplace_back("message.parts", "parts must be an array");
    } else if (parts->as_array().empty()) {
      out.emplace_back("message.parts", "at least one part is required");
    } else {
      const auto& list = parts->as_array();
      for (std::size_t i = 0; i < list.size(); ++i) check_part(list[i], fmt::format("message.parts[{}]", i), out);
    }
  }
  if (const Json* role = o->find("role")) {
    // A role that is not a string gives null here and fails with the same sentence as an unknown
    // name; the offending value is quoted as JSON text.
    const std::string* r = role->if_string();
    if (r == nullptr || (*r != "ROLE_UNSPECIFIED" && *r != "ROLE_USER" && *r != "ROLE_AGENT")) {
      out.emplace_back("message.role", "role must be one of ROLE_UNSPECIFIED, ROLE_USER, ROLE_AGENT; got " +
                                           core::json::to_text(*role));
    }
  }
  return outcome(out);
}

Result<void, A2AError> validate_artifact(const Json& value) {
  const Json::Object* o = value.if_object();
  if (o == nullptr) return outcome({{"artifact", "artifact must be a JSON object"}});
  std::vector<FieldViolation> out;
  for (std::string_view key : {"artifactId", "parts"}) {
    if (!o->contains(key)) out.emplace_back(fmt::format("artifact.{}", key), "required field is missing");
  }
  // Elements are checked only when parts is an array, under paths such as "artifact.parts[0]".
  if (const Json* parts = o->find("parts"); parts != nullptr && parts->is_array()) {
    const auto& list = parts->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) check_part(list[i], fmt::format("artifact.parts[{}]", i), out);
  }
  return outcome(out);
}

// Does nothing to a value that is no object or has no "media_type".
void normalise_media_type(Json& part) {
  if (!part.is_object()) return;
  auto& o = part.as_object();
  Json* legacy = o.find("media_type");
  if (legacy == nullptr) return;
  // The value is moved out first, since erasing the member ends the life of what `legacy` points
  // to.
  Json value = std::move(*legacy);
  o.erase("media_type");
  // Clears the way for the insert, so the object ends with a single mediaType that holds the
  // legacy value.
  o.erase("mediaType");
  o.insert("mediaType", std::move(value));
}

Result<A2AMessage, A2AError> validate_and_read_message(const Json& value) {
  if (auto ok = validate_message(value); !ok) return unexpected(std::move(ok.error()));
  // The input is const, so the renaming is done on a copy. validate_message has proved it an
  // object by now, which as_object below relies on.
  Json copy = value;
  if (Json* parts = copy.as_object().find("parts"); parts != nullptr && parts->is_array()) {
    for (Json& p : parts->as_array()) normalise_media_type(p);
  }
  auto message = A2AMessage::deserialize(copy);
  if (!message) return unexpected(unreadable("message", message.error()));
  return std::move(*message);
}

Result<A2APart, A2AError> validate_and_read_part(const Json& value) {
  if (auto ok = validate_part(value, "part"); !ok) return unexpected(std::move(ok.error()));
  Json copy = value;
  normalise_media_type(copy);
  auto part = read_part(copy);
  if (!part) return unexpected(unreadable("part", part.error()));
  return std::move(*part);
}

}  // namespace verided::a2a
