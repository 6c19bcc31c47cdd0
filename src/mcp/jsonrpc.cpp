/*
 * Turns JSON-RPC messages from records to text and back. Writing appends the members in a fixed
 * order. Decoding goes through one helper that sets up a reader, runs the routine for the wanted
 * record and then requires the end of the text; the object routines turn each member name into an
 * index and read the value by that index. When a request cannot be decoded, the error it returned
 * and the same text together yield the reply.
 */
#include "mcp/jsonrpc.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/json/shallow.hpp"
#include "core/json/writer.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;
using core::json::Reader;

namespace {

constexpr std::string_view kIdMismatch = "data did not match any variant of untagged enum JsonRpcId";

// A number is written bare and a text quoted, so the ids 1 and "1" stay distinct for the peer that
// has to match them.
void write_id(std::string& out, const JsonRpcId& id) {
  if (const auto* n = std::get_if<std::int64_t>(&id)) {
    core::json::write_integer(out, *n);
  } else {
    core::json::write_string(out, std::get<std::string>(id));
  }
}

std::string duplicate(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string missing(std::string_view name) { return fmt::format("missing field `{}`", name); }

// Reads an object whose members are all named in `names`, each once, calling
// `member(index)` positioned at each value.
template <std::size_t N, class Member>
bool read_strict_object(Reader& r, const std::array<std::string_view, N>& names, std::string_view record,
                        std::array<bool, N>& seen, Member member) {
  // A negative peek means the text has ended, which is reported as an early end and not as a wrong
  // type.
  const int c = r.peek();
  if (c != '{') {
    if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
    return r.invalid_type(fmt::format("struct {}", record));
  }
  // Counts this object towards the depth limit. The failing returns below skip leave_nested, so a
  // reader that has failed must not be used again; decode_with drops it.
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  std::string_view key;
  while (true) {
    if (!r.map_next_key(first, more, key)) return false;
    if (!more) break;
    // N is no valid index and so marks a name that was not found.
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == key) index = i;
    if (index == N) {
      std::string expected;
      for (std::size_t i = 0; i < N; ++i) {
        // Joins the names for the message: the four of a response become "`jsonrpc`, `id`,
        // `result` or `error`".
        if (i > 0) expected += i + 1 == N ? " or " : ", ";
        expected += fmt::format("`{}`", names[i]);
      }
      return r.fail_here(fmt::format("unknown field `{}`, expected {}", key, expected));
    }
    if (seen[index]) return r.fail_here(duplicate(names[index]));
    // Marked before the value is read, so a member given as null still counts as present and a
    // second one is refused.
    seen[index] = true;
    if (!r.map_colon()) return false;
    // The callback must consume exactly one value, since the loop next expects a comma or the
    // closing brace.
    if (!member(index)) return false;
  }
  r.bump();  // '}'
  r.leave_nested();
  return true;
}

bool read_optional_json(Reader& r, std::optional<Json>& out) {
  Json value;
  if (!r.read_json(value)) return false;
  // Null and absent become the same here: a response written with "result":null comes back with no
  // result at all.
  if (value.is_null()) {
    out.reset();
  } else {
    out = std::move(value);
  }
  return true;
}

bool read_text(Reader& r, std::string& out) {
  if (r.peek() != '"') return r.invalid_type("a string");
  r.bump();
  std::string_view s;
  if (!r.parse_string(s)) return false;
  out.assign(s);
  return true;
}

bool read_error_at(Reader& r, JsonRpcError& out) { return core::json::read_field(r, out); }

bool read_response_at(Reader& r, JsonRpcResponse& out) {
  static constexpr std::array<std::string_view, 4> kNames{"jsonrpc", "id", "result", "error"};
  std::array<bool, 4> seen{};
  // A new record starts out with "2.0"; clearing it leaves only what the text itself says.
  out.jsonrpc.clear();
  bool ok = read_strict_object(r, kNames, "JsonRpcResponse", seen, [&](std::size_t i) {
    switch (i) {
      case 0: return read_text(r, out.jsonrpc);
      case 1: {
        Json id;
        if (!r.read_json(id)) return false;
        if (id.is_null()) return true;
        auto parsed = id_from_json(id);
        if (!parsed) return r.fail_here(parsed.error());
        out.id = std::move(*parsed);
        return true;
      }
      case 2: return read_optional_json(r, out.result);
      default: {
        // Only null can begin with this letter, so the value is read as plain JSON to consume it,
        // and a misspelt word fails in that read. The error then stays empty.
        if (r.peek() == 'n') {
          Json null_value;
          return r.read_json(null_value) && (null_value.is_null() || r.invalid_type("struct JsonRpcError"));
        }
        JsonRpcError error;
        if (!read_error_at(r, error)) return false;
        out.error = std::move(error);
        return true;
      }
    }
  });
  if (!ok) return false;
  // Presence is judged by the seen flag and not by the content, so an empty "jsonrpc" string
  // passes. The id, result and error may each be missing.
  if (!seen[0]) return r.fail_here(missing("jsonrpc"));
  return true;
}

bool read_id_at(Reader& r, std::optional<JsonRpcId>& out) {
  Json id;
  if (!r.read_json(id)) return false;
  if (id.is_null()) return true;
  auto parsed = id_from_json(id);
  if (!parsed) return r.fail_here(parsed.error());
  out = std::move(*parsed);
  return true;
}

// The index serves both request forms: it is the position in the array and the place in the name
// list of read_request_at. Reordering one without the other would put values into the wrong
// members.
bool read_request_member(Reader& r, std::size_t index, IncomingRequest& out) {
  switch (index) {
    case 0: return read_text(r, out.jsonrpc);
    case 1: return read_text(r, out.request.method);
    case 2: return read_optional_json(r, out.request.params);
    default: return read_id_at(r, out.request.id);
  }
}

// The array form: the members by position, two required, four at most.
bool read_request_array(Reader& r, IncomingRequest& out) {
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  std::size_t count = 0;
  while (true) {
    if (!r.seq_next(first, more)) return false;
    if (!more) break;
    // Checked once a fifth element is known to follow but before it is read, so an array of seven
    // also reports length 5.
    if (count == 4) return r.fail_here("invalid length 5, expected fewer elements in array");
    if (!read_request_member(r, count, out)) return false;
    ++count;
  }
  if (!r.seq_end()) return false;
  r.leave_nested();
  // The count is judged after the array has closed: ["2.0"] gives "invalid length 1", while
  // ["2.0","ping"] is a request without params or id.
  if (count < 2)
    return r.fail_here(fmt::format("invalid length {}, expected struct JsonRpcRequest with 4 elements", count));
  return true;
}

bool read_request_at(Reader& r, IncomingRequest& out) {
  // Only requests have an array form; a response given as an array is refused by
  // read_strict_object.
  if (r.peek() == '[') return read_request_array(r, out);
  static constexpr std::array<std::string_view, 4> kNames{"jsonrpc", "method", "params", "id"};
  std::array<bool, 4> seen{};
  bool ok = read_strict_object(r, kNames, "JsonRpcRequest", seen,
                               [&](std::size_t i) { return read_request_member(r, i, out); });
  if (!ok) return false;
  if (!seen[0]) return r.fail_here(missing("jsonrpc"));
  if (!seen[1]) return r.fail_here(missing("method"));
  return true;
}

// Numbers keep their text: an argument is checked, and handed on, as it was written.
template <class T, class Read>
Result<T, core::json::Error> decode_with(std::string_view text, Read read) {
  Reader r(text);
  r.set_keep_number_text(true);
  T out;
  // finish() refuses text after the record. The record is local, so a half-filled one never
  // reaches the caller.
  if (!read(r, out) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

}  // namespace

Json id_to_json(const JsonRpcId& id) {
  if (const auto* n = std::get_if<std::int64_t>(&id)) return Json(*n);
  return Json(std::get<std::string>(id));
}

Result<JsonRpcId, std::string> id_from_json(const Json& value) {
  if (const auto* n = value.if_int()) return JsonRpcId(*n);
  if (const auto* s = value.if_string()) return JsonRpcId(*s);
  return std::unexpected(std::string(kIdMismatch));
}

// Absent params or id are left out rather than written as null; leaving out the id is what makes
// the message a notification.
std::string encode_request(const JsonRpcRequest& request) {
  std::string out = R"({"jsonrpc":"2.0","method":)";
  core::json::write_string(out, request.method);
  if (request.params) {
    out += R"(,"params":)";
    core::json::write(out, *request.params);
  }
  if (request.id) {
    out += R"(,"id":)";
    write_id(out, *request.id);
  }
  out += '}';
  return out;
}

// Sets only the result, as failure() sets only the error, so a response built by either never
// carries both. The version text comes from the record's default.
JsonRpcResponse JsonRpcResponse::success(std::optional<JsonRpcId> id, Json result) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

JsonRpcResponse JsonRpcResponse::failure(std::optional<JsonRpcId> id, JsonRpcError error) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.error = std::move(error);
  return r;
}

std::string encode_error(const JsonRpcError& error) {
  std::string out = R"({"code":)";
  core::json::write_integer(out, error.code);
  out += R"(,"message":)";
  core::json::write_string(out, error.message);
  if (error.data) {
    out += R"(,"data":)";
    core::json::write(out, *error.data);
  }
  out += '}';
  return out;
}

std::string encode_response(const JsonRpcResponse& response) {
  std::string out = R"({"jsonrpc":)";
  core::json::write_string(out, response.jsonrpc);
  out += R"(,"id":)";
  // Unlike in a request, the id is always written: a response without one says null, which
  // decode_response reads back as no id.
  if (response.id) {
    write_id(out, *response.id);
  } else {
    out += "null";
  }
  if (response.result) {
    out += R"(,"result":)";
    core::json::write(out, *response.result);
  }
  if (response.error) {
    out += R"(,"error":)";
    out += encode_error(*response.error);
  }
  out += '}';
  return out;
}

Result<JsonRpcResponse, core::json::Error> decode_response(std::string_view text) {
  return decode_with<JsonRpcResponse>(text, read_response_at);
}

Result<JsonRpcResponse, core::json::Error> decode_response_value(const Json& value) {
  // A parsed object can hold no duplicate and no trailing text, so its compact text reads
  // exactly as the value would.
  return decode_response(value.dump());
}

// Recognises the case by comparing the message text, so it holds only for an error whose message
// is still exactly the reader's own.
bool nests_too_deep(const core::json::Error& error) { return error.message == core::json::msg::kRecursionLimit; }

RequestHead read_request_head(std::string_view text) {
  RequestHead head;
  auto members = core::json::read_shallow_object(text);
  // Text that cannot be read even at its top level gives an empty head, not an error.
  if (!members) return head;
  using Shape = core::json::ShallowMember::Shape;
  const core::json::ShallowMember* method = core::json::find_shallow(*members, "method");
  if (method != nullptr && method->scalar.is_string()) head.method = method->scalar.as_string();
  const core::json::ShallowMember* id = core::json::find_shallow(*members, "id");
  // An object or array as id is passed over here, and a scalar that is no valid id, such as true,
  // also leaves the head without one.
  if (id != nullptr && id->shape == Shape::Scalar) {
    if (auto parsed = id_from_json(id->scalar)) head.id = std::move(*parsed);
  }
  return head;
}

JsonRpcResponse undecodable_request_reply(std::string_view text, const core::json::Error& error) {
  if (!nests_too_deep(error)) return JsonRpcResponse::failure(std::nullopt, JsonRpcError::parse_error());
  // The full decode failed on depth, so the id is fetched by the shallow read. For
  // {"id":7,"method":"x","params":...} with params nested too deep the reply carries id 7; if no
  // valid id is found it carries null. The limit appears both in the message and, as a number, in
  // the data.
  return JsonRpcResponse::failure(
      read_request_head(text).id,
      JsonRpcError{JsonRpcError::kInvalidRequest,
                   fmt::format("Invalid Request: the message nests deeper than {} levels, the limit of this server's "
                               "JSON reader",
                               Reader::kMaxDepth),
                   Json(JsonObject{{"maxDepth", Json(std::int64_t{Reader::kMaxDepth})}})});
}

Result<IncomingRequest, core::json::Error> decode_request(std::string_view text) {
  return decode_with<IncomingRequest>(text, read_request_at);
}

Result<JsonRpcError, core::json::Error> decode_error(std::string_view text) {
  return decode_with<JsonRpcError>(text, read_error_at);
}

Json initialize_params(std::string_view protocol_version, std::optional<Json> capabilities, std::string_view name,
                       std::string_view version) {
  JsonObject params{{"clientInfo", Json(JsonObject{{"name", Json(name)}, {"version", Json(version)}})},
                    {"protocolVersion", Json(protocol_version)}};
  // Without capabilities the member is left out altogether and not sent as null.
  if (capabilities) params.insert("capabilities", std::move(*capabilities));
  return Json(std::move(params));
}

}  // namespace verided::mcp
