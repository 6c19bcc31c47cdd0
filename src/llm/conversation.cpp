/*
 * Reads conversation records from JSON text and writes them back as JSON. Reading is driven by the
 * RecordTraits, which list each struct's members, and by two hand-written FieldReaders for roles
 * and content parts; a part is first captured as raw text and then read again as the variant its
 * tag names. Writing appends to a single string through the overloads of write, from a list of
 * turns down to one part. Both directions share the name tables, whose order must therefore match
 * the enum and the variant.
 */
#include "llm/conversation.hpp"

#include <chrono>

#include <array>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace verided::llm {

namespace {

// Used both ways: to_string indexes it by the role's value, and the reader casts the place of a
// found name back to MessageRole. The order must be that of the enumerators.
constexpr std::array<std::string_view, 4> kRoleNames = {"system", "user", "assistant", "tool"};
// The place of a name is also the index of its alternative in the part's variant and its case in
// read_variant: "image" is 1 in all three, so they must change together.
constexpr std::array<std::string_view, 3> kPartTypes = {"text", "image", "audio"};

// For "video" among the part types the text is: unknown variant `video`, expected one of `text`,
// `image`, `audio`.
template <std::size_t N>
std::string unknown_variant(std::string_view found, const std::array<std::string_view, N>& names) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// The match is exact, so "User" is not found among the roles.
template <std::size_t N>
std::optional<std::size_t> find_name(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// The text of the value at the reader's position, which is consumed (and validated).
bool capture(core::json::Reader& r, std::string_view& out) {
  // Called for its effect on the position, not its result: `start` has to be the first byte of the
  // value, not of the white space before it.
  r.peek();
  const std::size_t start = r.pos();
  if (!r.skip_value()) return false;
  // A view into the reader's own text, valid only while that text lives.
  out = r.text().substr(start, r.pos() - start);
  return true;
}

// Reads a captured text with a reader of its own; a failure is reported at the outer
// reader's position, which is where the captured value ends.
template <class T>
bool read_captured(core::json::Reader& r, std::string_view text, T& out) {
  core::json::Reader inner(text);
  // finish() is part of the check, so that a captured text counts as read only when nothing is
  // left over after the value.
  if (core::json::read_field(inner, out) && inner.finish()) return true;
  // Only the message is carried over, since the inner reader counts its positions from the start
  // of the captured piece, not of the whole text.
  return r.fail_here(inner.error().message);
}

}  // namespace

std::string_view to_string(MessageRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

std::string_view ContentPart::type_name() const { return kPartTypes[kind.index()]; }

}  // namespace verided::llm

namespace verided::core::json {

using ::verided::llm::ContentPart;

template <>
struct RecordTraits<ContentPart::Text> {
  static constexpr auto spec() {
    return record<ContentPart::Text>("variant ContentPart::Text", required("text", &ContentPart::Text::text));
  }
};
template <>
struct RecordTraits<ContentPart::Image> {
  static constexpr auto spec() {
    using I = ContentPart::Image;
    // `detail` is the one member that may be missing, which agrees with the writer: it leaves an
    // unset detail out.
    return record<I>("variant ContentPart::Image", required("mime_type", &I::mime_type),
                     required("data_base64", &I::data_base64), optional("detail", &I::detail));
  }
};
template <>
struct RecordTraits<ContentPart::Audio> {
  static constexpr auto spec() {
    using A = ContentPart::Audio;
    return record<A>("variant ContentPart::Audio", required("mime_type", &A::mime_type),
                     required("format", &A::format), required("data_base64", &A::data_base64));
  }
};
template <>
struct RecordTraits<::verided::llm::ToolCallRequest> {
  static constexpr auto spec() {
    using T = ::verided::llm::ToolCallRequest;
    // `read_error` may be missing because the writer leaves it out when it is unset.
    return record<T>("ToolCallRequest", required("id", &T::id), required("tool_name", &T::tool_name),
                     required("arguments", &T::arguments), optional("read_error", &T::read_error));
  }
};
template <>
struct RecordTraits<::verided::llm::ToolResult> {
  static constexpr auto spec() {
    using T = ::verided::llm::ToolResult;
    return record<T>("ToolResult", required("call_id", &T::call_id), required("tool_name", &T::tool_name),
                     required("content", &T::content), required("is_error", &T::is_error));
  }
};
template <>
struct RecordTraits<::verided::llm::ToolCallRecord> {
  static constexpr auto spec() {
    using T = ::verided::llm::ToolCallRecord;
    // For a call without a result the writer puts null here and does not drop the member.
    return record<T>("ToolCallRecord", required("request", &T::request), optional_member("result", &T::result));
  }
};
// `content_parts` may be left out of the array form too (it has a default), but the
// members after it may not, so a turn array always holds six elements.
template <>
struct RecordTraits<::verided::llm::ConversationTurn> {
  static constexpr auto spec() {
    using T = ::verided::llm::ConversationTurn;
    return record<T>("ConversationTurn", required("role", &T::role), required("content", &T::content),
                     optional("content_parts", &T::content_parts), optional_member("tool_calls", &T::tool_calls),
                     optional_member("tool_results", &T::tool_results), required("timestamp", &T::timestamp));
  }
};

// A role: its name as a string, or an object holding the name as its only member with
// null as the value.
template <>
struct FieldReader<::verided::llm::MessageRole> {
  // Accepts "user" and {"user": null} alike. The object form is checked step by step, because the
  // name stands in the key and the value carries nothing.
  static bool read(Reader& r, ::verided::llm::MessageRole& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    if (c == '"') {
      std::string name;
      if (!read_field(r, name)) return false;
      return pick(r, name, out);
    }
    if (c != '{') return r.invalid_type("enum MessageRole");
    // Counts one more level of nesting and may refuse it; the success path must undo it with
    // leave_nested, or the values that follow would be counted one level too deep.
    if (!r.enter_nested()) return false;
    r.bump();
    bool first = true;
    bool more;
    std::string_view key;
    if (!r.map_next_key(first, more, key)) return false;
    if (!more) return r.fail_here("invalid value: empty map, expected enum MessageRole");
    const std::string name(key);
    // The name is settled before the value is looked at, so an unknown role is the error reported
    // even when its value is wrong too.
    if (!pick(r, name, out) || !r.map_colon()) return false;
    // The first letter decides between a type error, as for {"user": 1}, and reading on; "ull"
    // then completes the null.
    if (r.peek() != 'n') return r.invalid_type("unit variant");
    r.bump();
    if (!r.parse_ident("ull")) return false;
    // Asks for a further key only to make sure there is none.
    if (!r.map_next_key(first, more, key)) return false;
    if (more) return r.fail_here("invalid value: map with more than one key, expected enum MessageRole");
    r.bump();  // '}'
    r.leave_nested();
    return true;
  }

 private:
  // "assistant" is found at 2 and becomes the enumerator with the value 2. On an unknown name
  // `out` is left as it was.
  static bool pick(Reader& r, std::string_view name, ::verided::llm::MessageRole& out) {
    const auto index = ::verided::llm::find_name(name, ::verided::llm::kRoleNames);
    if (!index) return r.fail_here(::verided::llm::unknown_variant(name, ::verided::llm::kRoleNames));
    out = static_cast<::verided::llm::MessageRole>(*index);
    return true;
  }
};

// A content part is tagged by its `type` member, which may stand anywhere in the object:
// the object is taken whole first, then read as the tagged variant (which skips `type` as
// a member it does not know). In the array form the tag comes first.
template <>
struct FieldReader<ContentPart> {
  static bool read(Reader& r, ContentPart& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_array(r, out);
    return r.invalid_type("internally tagged enum ContentPart");
  }

 private:
  static bool read_object(Reader& r, ContentPart& out) {
    // Taken before the brace is consumed, so that the text cut out below is the whole object with
    // both braces.
    const std::size_t start = r.pos();
    if (!r.enter_nested()) return false;
    r.bump();
    std::optional<std::string_view> tag;
    bool first = true;
    bool more;
    std::string_view key;
    // This pass checks the syntax of each member but keeps only the text of the tag; the other
    // members are read properly in the second pass.
    while (true) {
      if (!r.map_next_key(first, more, key)) return false;
      if (!more) break;
      const bool is_tag = key == "type";
      // Only a repeated "type" is stopped here; other repeated members pass on to the variant's
      // own read.
      if (is_tag && tag) {
        (void)r.map_end();
        return r.fail_here(detail::duplicate_field("type"));
      }
      if (!r.map_colon()) return false;
      std::string_view text;
      if (!::verided::llm::capture(r, text)) return false;
      if (is_tag) tag = text;
    }
    r.bump();  // '}'
    r.leave_nested();
    // Can be judged only after the closing brace, as the tag may be the last member; an empty
    // object ends here as well.
    if (!tag) return r.fail_here(detail::missing_field("type"));
    std::size_t variant = 0;
    if (!read_tag(r, *tag, variant)) return false;
    // For {"text":"hi","type":"text"} the variant is 0 and the same whole text is read again as a
    // Text.
    return read_variant(r, variant, r.text().substr(start, r.pos() - start), out);
  }

  static bool read_array(Reader& r, ContentPart& out) {
    if (!r.enter_nested()) return false;
    r.bump();
    bool first = true;
    bool more;
    if (!r.seq_next(first, more)) return false;
    // An empty array has no tag and gets the same error as an object without "type".
    if (!more) {
      (void)r.seq_end();
      return r.fail_here(detail::missing_field("type"));
    }
    std::string_view tag;
    if (!::verided::llm::capture(r, tag)) return false;
    std::size_t variant = 0;
    // Here the tag is judged before the members are read, so an unknown type is reported ahead of
    // any error in the elements after it; in the object form it is the other way round.
    if (!read_tag(r, tag, variant)) return false;
    // The variant's members, in order, as an array of their own.
    std::string members = "[";
    // ["image","image/png","AAAA"] leaves `members` as ["image/png","AAAA"], which then reads as
    // an Image without a detail.
    while (true) {
      if (!r.seq_next(first, more)) return false;
      if (!more) break;
      std::string_view element;
      if (!::verided::llm::capture(r, element)) return false;
      // A size over 1 means an element already follows the opening bracket, so the first one gets
      // no comma.
      if (members.size() > 1) members += ',';
      members += element;
    }
    members += ']';
    r.bump();  // ']'
    r.leave_nested();
    return read_variant(r, variant, members, out);
  }

  static bool read_tag(Reader& r, std::string_view text, std::size_t& variant) {
    Reader inner(text);
    // Tested ahead of the string read so that a tag of another type, such as a number, is reported
    // as a bad variant identifier.
    if (inner.peek() != '"') {
      (void)inner.invalid_type("variant identifier");
      return r.fail_here(inner.error().message);
    }
    std::string name;
    // The tag is still raw JSON with its quotes; reading it as a string decodes it before the
    // comparison with the names.
    if (!::verided::llm::read_captured(r, text, name)) return false;
    const auto index = ::verided::llm::find_name(name, ::verided::llm::kPartTypes);
    if (!index) return r.fail_here(::verided::llm::unknown_variant(name, ::verided::llm::kPartTypes));
    variant = *index;
    return true;
  }

  // `variant` comes from find_name over kPartTypes and is 0, 1 or 2, so the default stands for
  // audio. A further part type needs a case of its own before it, or it would be read as Audio.
  static bool read_variant(Reader& r, std::size_t variant, std::string_view text, ContentPart& out) {
    switch (variant) {
      case 0: return read_into<ContentPart::Text>(r, text, out);
      case 1: return read_into<ContentPart::Image>(r, text, out);
      default: return read_into<ContentPart::Audio>(r, text, out);
    }
  }

  template <class V>
  static bool read_into(Reader& r, std::string_view text, ContentPart& out) {
    // Read into a local value first, so that a failure leaves `out` unchanged.
    V value;
    if (!::verided::llm::read_captured(r, text, value)) return false;
    out.kind = std::move(value);
    return true;
  }
};

}  // namespace verided::core::json

namespace verided::llm {

namespace json = core::json;

// One turn that does not read fails the whole text: the result holds either all the turns or an
// error.
Result<std::vector<ConversationTurn>, json::Error> read_conversation(std::string_view text) {
  return json::read<std::vector<ConversationTurn>>(text);
}
Result<ConversationTurn, json::Error> read_turn(std::string_view text) { return json::read<ConversationTurn>(text); }
Result<ContentPart, json::Error> read_content_part(std::string_view text) { return json::read<ContentPart>(text); }
Result<ToolCallRequest, json::Error> read_tool_call_request(std::string_view text) {
  return json::read<ToolCallRequest>(text);
}
Result<ToolResult, json::Error> read_tool_result(std::string_view text) { return json::read<ToolResult>(text); }
Result<ToolCallRecord, json::Error> read_tool_call_record(std::string_view text) {
  return json::read<ToolCallRecord>(text);
}
Result<MessageRole, json::Error> read_message_role(std::string_view text) { return json::read<MessageRole>(text); }

namespace {

void member(std::string& out, std::string_view name) {
  // The last byte tells whether the object was just opened. That works because a finished value
  // ends in a quote, a bracket, a digit or a letter, never in an opening brace; `out` must already
  // hold the object's '{', as back() needs a non-empty string.
  if (out.back() != '{') out += ',';
  json::write_string(out, name);
  out += ':';
}

void text_member(std::string& out, std::string_view name, std::string_view text) {
  member(out, name);
  json::write_string(out, text);
}

template <class T>
void write_list(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    // The overload is looked up in the element type's namespace when the template is instantiated,
    // so the write functions defined further down are found.
    write(out, items[i]);
  }
  out += ']';
}

// An unset list becomes null and an empty one [], so the two stay distinct in the text.
template <class T>
void write_optional_list(std::string& out, const std::optional<std::vector<T>>& items) {
  if (items) {
    write_list(out, *items);
  } else {
    out += "null";
  }
}

}  // namespace

void write(std::string& out, MessageRole role) { json::write_string(out, to_string(role)); }

void write(std::string& out, const ContentPart& part) {
  out += '{';
  // Other members follow the tag here, though the reader accepts it at any place.
  text_member(out, "type", part.type_name());
  if (const auto* text = std::get_if<ContentPart::Text>(&part.kind)) {
    text_member(out, "text", text->text);
  } else if (const auto* image = std::get_if<ContentPart::Image>(&part.kind)) {
    text_member(out, "mime_type", image->mime_type);
    text_member(out, "data_base64", image->data_base64);
    if (image->detail) text_member(out, "detail", *image->detail);
  } else {
    // Whatever is neither text nor image is taken for audio; std::get throws if a part of another
    // kind gets this far.
    const auto& audio = std::get<ContentPart::Audio>(part.kind);
    text_member(out, "mime_type", audio.mime_type);
    text_member(out, "format", audio.format);
    text_member(out, "data_base64", audio.data_base64);
  }
  out += '}';
}

void write(std::string& out, const ToolCallRequest& request) {
  out += '{';
  text_member(out, "id", request.id);
  text_member(out, "tool_name", request.tool_name);
  member(out, "arguments");
  // The arguments are a JSON value already, so the json library's writer is called by its full
  // name; the overloads here cover only the conversation types.
  json::write(out, request.arguments);
  if (request.read_error) text_member(out, "read_error", *request.read_error);
  out += '}';
}

void write(std::string& out, const ToolResult& result) {
  out += '{';
  text_member(out, "call_id", result.call_id);
  text_member(out, "tool_name", result.tool_name);
  member(out, "content");
  json::write(out, result.content);
  member(out, "is_error");
  out += result.is_error ? "true" : "false";
  out += '}';
}

void write(std::string& out, const ToolCallRecord& record) {
  out += '{';
  member(out, "request");
  write(out, record.request);
  member(out, "result");
  if (record.result) {
    write(out, *record.result);
  } else {
    out += "null";
  }
  out += '}';
}

void write(std::string& out, const ConversationTurn& turn) {
  out += '{';
  member(out, "role");
  write(out, turn.role);
  text_member(out, "content", turn.content);
  // Left out when unset, whereas the two tool lists below are always written, as null if need be.
  if (turn.content_parts) {
    member(out, "content_parts");
    write_list(out, *turn.content_parts);
  }
  member(out, "tool_calls");
  write_optional_list(out, turn.tool_calls);
  member(out, "tool_results");
  write_optional_list(out, turn.tool_results);
  text_member(out, "timestamp", core::iso8601_z(core::UtcTime::from(turn.timestamp)));
  out += '}';
}

// Fills `content` with the text parts joined by line feeds, so that the turn has a plain text
// beside its parts: "a", an image and "b" give "a", a line feed and "b". With no text part
// `content` stays as the new turn had it.
ConversationTurn ConversationTurn::user_with_parts(std::vector<ContentPart> parts) {
  ConversationTurn turn;
  turn.role = MessageRole::User;
  bool first = true;
  for (const ContentPart& part : parts) {
    const auto* text = std::get_if<ContentPart::Text>(&part.kind);
    if (text == nullptr) continue;
    // The flag, not an empty `content`, decides on the separator, so an empty first text still
    // gets its line feed before the second.
    if (!first) turn.content += '\n';
    first = false;
    turn.content += text->text;
  }
  // Moved only now, as the loop above still reads the parts.
  turn.content_parts = std::move(parts);
  // The system clock's tick differs between platforms; the cast brings it to nanoseconds.
  turn.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return turn;
}

// No turns give "[]".
std::string write_conversation(const std::vector<ConversationTurn>& turns) {
  std::string out;
  write_list(out, turns);
  return out;
}

std::optional<std::string> text_delta_text(const json::Json& value) {
  const json::Json* type = value.find("type");
  // The type is checked before the text, so another kind of delta that also has a "text" member
  // gives nothing. An empty text in a text_delta comes back as an empty string, not as nothing.
  if (!type || !type->is_string() || type->as_string() != "text_delta") return std::nullopt;
  const json::Json* text = value.find("text");
  if (!text || !text->is_string()) return std::nullopt;
  return text->as_string();
}

}  // namespace verided::llm
