// A2AMessage and A2ARole: one message of an agent-to-agent conversation (who speaks, the
// parts said, the context and task it belongs to) in its JSON form with camelCase keys. The
// reader is lenient about the parts (see part.hpp) and takes the object or the positional
// form; the writer leaves absent fields out and keeps keys sorted. Plain values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "a2a/part.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/result.hpp"

namespace verided::a2a {

enum class A2ARole : std::uint8_t { Unspecified, User, Agent };

std::string_view role_name(A2ARole role);

struct A2AMessage {
  std::string message_id;
  std::optional<std::string> context_id;
  std::optional<std::string> task_id;
  A2ARole role = A2ARole::Unspecified;
  std::vector<A2APart> parts;
  std::optional<core::json::JsonObject> metadata;
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::vector<std::string>> reference_task_ids;

  static Result<A2AMessage, std::string> deserialize(const core::json::Json& value);
  // Null gives no list.
  static Result<std::optional<std::vector<A2AMessage>>, std::string> deserialize_list(const core::json::Json& value);
  core::json::Json serialize() const;

  static constexpr auto json_record();
  friend bool operator==(const A2AMessage&, const A2AMessage&) = default;
};

// Readers the record toolkit uses for the fields of the wire records.
namespace record_fields {
bool read_role(core::json::Reader& r, A2ARole& out);
}  // namespace record_fields

}  // namespace verided::a2a

namespace verided::core::json {
template <>
struct FieldReader<a2a::A2ARole> {
  static bool read(Reader& r, a2a::A2ARole& out) { return a2a::record_fields::read_role(r, out); }
};
template <>
struct FieldReader<a2a::A2APart> {
  static bool read(Reader& r, a2a::A2APart& out);
};
template <>
struct FieldReader<JsonObject> {
  static bool read(Reader& r, JsonObject& out);
};
}  // namespace verided::core::json

namespace verided::a2a {

constexpr auto A2AMessage::json_record() {
  namespace j = core::json;
  return j::record<A2AMessage>(
      "Message", j::required("messageId", &A2AMessage::message_id),
      j::optional_member("contextId", &A2AMessage::context_id), j::optional_member("taskId", &A2AMessage::task_id),
      j::required("role", &A2AMessage::role), j::required("parts", &A2AMessage::parts),
      j::optional("metadata", &A2AMessage::metadata),
      j::optional("extensions", &A2AMessage::extensions),
      j::optional("referenceTaskIds", &A2AMessage::reference_task_ids));
}

// Reads a JSON value with the record toolkit; the error is the reader's text alone.
template <class T>
Result<T, std::string> read_record_value(const core::json::Json& value) {
  const std::string text = core::json::to_text(value);
  core::json::Reader r(text);
  T out{};
  if (!core::json::read_field(r, out) || !r.finish()) return unexpected(r.take_error().message);
  return out;
}

}  // namespace verided::a2a
