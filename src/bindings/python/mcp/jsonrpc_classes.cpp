/*
 * Gives Python the JSON-RPC 2.0 identifiers, errors, requests and responses as thin wrappers
 * around library records. Python payloads enter and leave through json_bridge, while JSON text is
 * read and written by the library's decode and encode functions. The to_dict methods encode to
 * text first and load that text, so the dict and the text of a message come from one writer.
 * Identifiers given to a request or response go through extract_jsonrpc_id, which takes a wrapper,
 * an int or a str. A request also carries its own version string, which request_text puts back
 * when it is written.
 */
#include "bindings/python/mcp/jsonrpc_classes.hpp"

#include <cstdint>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/mcp/json_bridge.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/siphash.hpp"
#include "core/text_forms.hpp"

namespace verided::py::mcp_bindings {

namespace jsonrpc_ops {
namespace {

using ::verided::mcp::JsonRpcError;
using ::verided::mcp::JsonRpcId;
using ::verided::mcp::JsonRpcRequest;
using ::verided::mcp::JsonRpcResponse;
using core::json::Json;

// An integer in the signed 64-bit range (through the index conversion) or a str, the
// conversion errors discarded; nothing for any other value.
std::optional<JsonRpcId> plain_id(PyObject* value) {
  // The index conversion takes whatever offers __index__, so True becomes the number 1, while a
  // float such as 7.0 has no such conversion and is refused.
  if (PyRef index = PyRef::steal(PyNumber_Index(value))) {
    long long n = PyLong_AsLongLong(index.get());
    // PyLong_AsLongLong returns -1 both for the number -1 and on failure, so only a pending error
    // tells them apart. The id -1 is accepted; 2**63 does not fit, falls through, and ends as no
    // id.
    if (!(n == -1 && PyErr_Occurred())) return JsonRpcId(static_cast<std::int64_t>(n));
  }
  // Either the index conversion failed or the number was too large, and both leave an exception
  // set. It has to go before more Python calls are made and before an empty result is returned.
  PyErr_Clear();
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    // The UTF-8 buffer belongs to the Python string, so its bytes are copied out, by length and
    // not up to the first NUL. A string that has no UTF-8 form, such as a lone surrogate, gives a
    // null pointer and counts as no id.
    if (text != nullptr) return JsonRpcId(std::string(text, static_cast<std::size_t>(size)));
    PyErr_Clear();
  }
  return std::nullopt;
}

// The JSON form keeps the kinds apart: the number 7 is written as 7 and the string "7" with its
// quotes.
std::string id_text(const JsonRpcId& id) {
  std::string out;
  core::json::write(out, ::verided::mcp::id_to_json(id));
  return out;
}

// The debug form of an optional identifier: None, Some(Number(7)), Some(String("x")).
std::string optional_id_debug(const std::optional<JsonRpcId>& id) {
  if (!id) return "None";
  if (const auto* n = std::get_if<std::int64_t>(&*id)) return fmt::format("Some(Number({}))", *n);
  return "Some(String(" + core::text_forms::string_debug(std::get<std::string>(*id)) + "))";
}

// `json.loads` of the value, or None when absent.
Result<PyRef, ErrorValue> optional_json_to_py(const std::optional<Json>& value) {
  // PyRef::steal takes over a reference, so None needs a new one first; without it a reference
  // this code does not own would be released later.
  if (!value) return PyRef::steal(Py_NewRef(Py_None));
  return json_bridge::to_py(*value);
}

Result<std::optional<Json>, ErrorValue> optional_json_from_py(const std::optional<PyRef>& value,
                                                              std::string_view prefix) {
  // An omitted argument and None both mean that the field is absent, so params=None makes a
  // request without params and not one with a null. response_success has to avoid this helper for
  // that reason.
  if (!value || value->get() == Py_None) return std::optional<Json>();
  auto read = json_bridge::from_py(value->get(), prefix);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<Json>(std::move(*read));
}

Result<std::optional<JsonRpcId>, ErrorValue> optional_id_from_py(const std::optional<PyRef>& value) {
  // None means no id, which makes a request a notification. Other values go to extract_jsonrpc_id,
  // so a wrapper, an int and a str are all accepted here.
  if (!value || value->get() == Py_None) return std::optional<JsonRpcId>();
  auto id = extract_jsonrpc_id(value->get());
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<JsonRpcId>(std::move(*id));
}

// Runs a reader and turns its error into a ValueError with a common prefix. The reader comes as a
// callable so that the result type can be taken from what it returns, and one template serves
// identifiers, errors, requests and responses.
template <class Read>
auto read_or_value_error(Read read) -> Result<typename decltype(read())::value_type, ErrorValue> {
  auto made = read();
  if (!made) return std::unexpected(value_error("deserialization failed: " + made.error().to_string()));
  return std::move(*made);
}

// --- JsonRpcId ------------------------------------------------------------------------

constexpr const char kIdDoc[] =
    "JSON-RPC 2.0 request identifier.\n"
    "\n"
    "Can be a number (int) or a string.\n"
    "\n"
    "Example::\n"
    "\n"
    "    num_id = JsonRpcId(42)\n"
    "    str_id = JsonRpcId(\"req-1\")\n"
    "    assert num_id.is_number()\n"
    "    assert str_id.is_string()";

// Takes plain values only. A JsonRpcId passed in is refused, since the class defines no index
// conversion and is no str; extract_jsonrpc_id is the function that also takes wrappers.
Result<PyJsonRpcId, ErrorValue> make_id(PyRef value) {
  auto id = plain_id(value.get());
  if (!id) return std::unexpected(value_error("id must be int or str"));
  return PyJsonRpcId{std::move(*id)};
}

PyJsonRpcId number_id(std::int64_t n) { return PyJsonRpcId{JsonRpcId(n)}; }
PyJsonRpcId string_id(std::string s) { return PyJsonRpcId{JsonRpcId(std::move(s))}; }
bool id_is_number(const PyJsonRpcId& self) { return std::holds_alternative<std::int64_t>(self.id); }
bool id_is_string(const PyJsonRpcId& self) { return std::holds_alternative<std::string>(self.id); }

// Gives back the kind that was stored, so the string id "7" returns as a str and not as the int 7.
// The text is passed with its length and may contain NUL characters.
PyRef id_value(const PyJsonRpcId& self) {
  if (const auto* n = std::get_if<std::int64_t>(&self.id)) return PyRef::steal(PyLong_FromLongLong(*n));
  const std::string& text = std::get<std::string>(self.id);
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

std::string id_to_json(const PyJsonRpcId& self) { return id_text(self.id); }

// Can fail in two places: the text may not be JSON, or the JSON may not be an id. The second error
// is already a string, so the prefix of read_or_value_error is repeated by hand to keep both
// messages alike.
Result<PyJsonRpcId, ErrorValue> id_from_json(std::string json_str) {
  auto parsed = read_or_value_error([&] { return core::json::parse(json_str); });
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto id = ::verided::mcp::id_from_json(*parsed);
  if (!id) return std::unexpected(value_error("deserialization failed: " + id.error()));
  return PyJsonRpcId{std::move(*id)};
}

std::string id_repr(const PyJsonRpcId& self) {
  if (const auto* n = std::get_if<std::int64_t>(&self.id)) return fmt::format("JsonRpcId({})", *n);
  return "JsonRpcId('" + std::get<std::string>(self.id) + "')";
}

// Appends the lowest byte first by shifting, so the bytes are the same whatever the machine's own
// byte order. The value 258 (0x0102) gives 02 01 and then six zero bytes.
void append_u64_le(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// SipHash-1-3 under zero keys of the kind (0 number, 1 string) and the content: the number
// in two's complement, or the text's bytes closed by 0xFF; all integers little-endian.
std::int64_t id_hash(const PyJsonRpcId& self) {
  // Equal ids feed equal bytes, as Python requires of a hash that goes with equality. The leading
  // kind keeps number and text apart: the number 1 feeds 16 bytes, the string "1" feeds 8 bytes of
  // kind, 0x31 and 0xFF, 10 in all. The closing 0xFF cannot occur inside UTF-8 text. The number -1
  // feeds eight 0xFF bytes after its kind.
  std::string fed;
  if (const auto* n = std::get_if<std::int64_t>(&self.id)) {
    append_u64_le(fed, 0);
    append_u64_le(fed, static_cast<std::uint64_t>(*n));
  } else {
    append_u64_le(fed, 1);
    fed += std::get<std::string>(self.id);
    fed.push_back(static_cast<char>(0xFF));
  }
  return static_cast<std::int64_t>(core::siphash13(fed));
}

// --- JsonRpcError ---------------------------------------------------------------------

constexpr const char kErrorDoc[] =
    "JSON-RPC 2.0 error object.\n"
    "\n"
    "Args:\n"
    "    code: The error code (a signed 32-bit integer; the reserved codes are class attributes).\n"
    "    message: The human-readable message.\n"
    "    data: Optional JSON-serialisable structured detail.";

// The code may be any signed 32-bit integer, not only a reserved one. The prefix is put before
// ValueErrors alone: a NaN in data is reported with it, while a set raises the converter's
// TypeError unchanged.
Result<PyJsonRpcError, ErrorValue> make_error(std::int32_t code, std::string message, std::optional<PyRef> data) {
  auto held = optional_json_from_py(data, "invalid data JSON: ");
  if (!held) return std::unexpected(std::move(held.error()));
  return PyJsonRpcError{JsonRpcError{code, std::move(message), std::move(*held)}};
}

PyJsonRpcError parse_error() { return PyJsonRpcError{JsonRpcError::parse_error()}; }
PyJsonRpcError invalid_request() { return PyJsonRpcError{JsonRpcError::invalid_request()}; }
// Puts the method name into the message and sets no data: "tools/x" gives the message "Method not
// found: tools/x".
PyJsonRpcError method_not_found(std::string method) {
  return PyJsonRpcError{JsonRpcError{JsonRpcError::kMethodNotFound, "Method not found: " + method, std::nullopt}};
}
PyJsonRpcError invalid_params(std::string message) {
  return PyJsonRpcError{JsonRpcError::invalid_params(std::move(message))};
}
PyJsonRpcError internal_error(std::string message) {
  return PyJsonRpcError{JsonRpcError::internal_error(std::move(message))};
}

std::int64_t error_code(const PyJsonRpcError& self) { return self.record.code; }
std::string error_message(const PyJsonRpcError& self) { return self.record.message; }
Result<PyRef, ErrorValue> error_data(const PyJsonRpcError& self) { return optional_json_to_py(self.record.data); }
std::string error_to_json(const PyJsonRpcError& self) { return ::verided::mcp::encode_error(self.record); }
// Loads the text that to_json returns, so the dict has the same members in the same order, and
// each call makes a new one.
Result<PyRef, ErrorValue> error_to_dict(const PyJsonRpcError& self) {
  return json_bridge::text_to_py(::verided::mcp::encode_error(self.record));
}

// Both forms, object and [code, message, data?], are the library's one reader.
Result<PyJsonRpcError, ErrorValue> error_from_json(std::string json_str) {
  auto read = read_or_value_error([&] { return ::verided::mcp::decode_error(json_str); });
  if (!read) return std::unexpected(std::move(read.error()));
  return PyJsonRpcError{std::move(*read)};
}

// Leaves data out, so two errors that differ only in their data print alike.
std::string error_repr(const PyJsonRpcError& self) {
  return fmt::format("JsonRpcError(code={}, message='{}')", self.record.code, self.record.message);
}

// class_attr is given a function for the value, so each code gets its own instantiation with the
// number built in. Each call makes a new Python int and hands its reference to the caller.
template <int Code>
PyObject* reserved_code() {
  return PyLong_FromLong(Code);
}

// --- JsonRpcRequest -------------------------------------------------------------------

constexpr const char kRequestDoc[] =
    "JSON-RPC 2.0 request.\n"
    "\n"
    "Args:\n"
    "    method: The method name, for example \"tools/call\".\n"
    "    params: JSON-serialisable parameters, or None.\n"
    "    id: The request id (int, str or JsonRpcId); None makes a notification.\n"
    "\n"
    "Example::\n"
    "\n"
    "    req = JsonRpcRequest(\"tools/call\", {\"name\": \"echo\"}, 42)\n"
    "    assert not req.is_notification()";

// The params are converted before the id, so when both are bad the params error is the one raised.
// A request built here has version "2.0"; another version can only come in through
// request_from_json.
Result<PyJsonRpcRequest, ErrorValue> make_request(std::string method, std::optional<PyRef> params,
                                                  std::optional<PyRef> id) {
  auto held_params = optional_json_from_py(params, "invalid params JSON: ");
  if (!held_params) return std::unexpected(std::move(held_params.error()));
  auto held_id = optional_id_from_py(id);
  if (!held_id) return std::unexpected(std::move(held_id.error()));
  return PyJsonRpcRequest{"2.0", JsonRpcRequest{std::move(method), std::move(*held_params), std::move(*held_id)}};
}

// Passes no id on to make_request, and the missing id is all that marks a notification: there is
// no flag that could disagree with it.
Result<PyJsonRpcRequest, ErrorValue> make_notification(std::string method, std::optional<PyRef> params) {
  return make_request(std::move(method), std::move(params), std::nullopt);
}

std::string request_jsonrpc(const PyJsonRpcRequest& self) { return self.jsonrpc; }
std::string request_method(const PyJsonRpcRequest& self) { return self.request.method; }
Result<PyRef, ErrorValue> request_params(const PyJsonRpcRequest& self) {
  return optional_json_to_py(self.request.params);
}
// Makes a new wrapper around a copy of the id on each access, so two reads are equal but are not
// the same Python object.
std::optional<PyJsonRpcId> request_id(const PyJsonRpcRequest& self) {
  if (!self.request.id) return std::nullopt;
  return PyJsonRpcId{*self.request.id};
}
bool request_is_notification(const PyJsonRpcRequest& self) { return !self.request.id; }
std::string request_to_json(const PyJsonRpcRequest& self) { return request_text(self); }
// Goes through request_text and not straight to encode_request, so the dict shows the version the
// request holds.
Result<PyRef, ErrorValue> request_to_dict(const PyJsonRpcRequest& self) {
  return json_bridge::text_to_py(request_text(self));
}

// Keeps the version string as the decoder returned it, next to the request itself, for
// request_text and request_eq to use.
Result<PyJsonRpcRequest, ErrorValue> request_from_json(std::string json_str) {
  auto read = read_or_value_error([&] { return ::verided::mcp::decode_request(json_str); });
  if (!read) return std::unexpected(std::move(read.error()));
  return PyJsonRpcRequest{std::move(read->jsonrpc), std::move(read->request)};
}

// The id is shown in its debug form: id 42 prints as id=Some(Number(42)) and a notification as
// id=None. The params are not shown.
std::string request_repr(const PyJsonRpcRequest& self) {
  return "JsonRpcRequest(method='" + self.request.method + "', id=" + optional_id_debug(self.request.id) + ")";
}

// The version counts as well, so two requests that agree in all else differ when one was read with
// another version. Identifiers compare by kind first: 1 and "1" are not equal.
bool request_eq(const PyJsonRpcRequest& a, const PyJsonRpcRequest& b) {
  return a.jsonrpc == b.jsonrpc && a.request.method == b.request.method && a.request.params == b.request.params &&
         a.request.id == b.request.id;
}

// --- JsonRpcResponse ------------------------------------------------------------------

constexpr const char kResponseDoc[] =
    "JSON-RPC 2.0 response.\n"
    "\n"
    "Use ``success()`` or ``failure()`` to build one, so that exactly one of ``result`` and\n"
    "``error`` is set.";

// The result goes straight to from_py and not through optional_json_from_py, which would turn None
// into an absent result and leave a response that validate refuses.
Result<PyJsonRpcResponse, ErrorValue> response_success(std::optional<PyRef> id, PyRef result) {
  auto held_id = optional_id_from_py(id);
  if (!held_id) return std::unexpected(std::move(held_id.error()));
  // None is sent as a present null result.
  auto held = json_bridge::from_py(result.get(), "invalid result JSON: ");
  if (!held) return std::unexpected(std::move(held.error()));
  return PyJsonRpcResponse{JsonRpcResponse::success(std::move(*held_id), std::move(*held))};
}

// None is accepted as the id, which JSON-RPC needs for an error that answers a request whose id
// could not be read. The error's record is only read, so one error object can be used for several
// responses.
Result<PyJsonRpcResponse, ErrorValue> response_failure(std::optional<PyRef> id, const PyJsonRpcError& error) {
  auto held_id = optional_id_from_py(id);
  if (!held_id) return std::unexpected(std::move(held_id.error()));
  return PyJsonRpcResponse{JsonRpcResponse::failure(std::move(*held_id), error.record)};
}

std::string response_jsonrpc(const PyJsonRpcResponse& self) { return self.record.jsonrpc; }
std::optional<PyJsonRpcId> response_id(const PyJsonRpcResponse& self) {
  if (!self.record.id) return std::nullopt;
  return PyJsonRpcId{*self.record.id};
}
// Returns None for a response without a result and also for one whose result is null; is_success
// tells the two apart.
Result<PyRef, ErrorValue> response_result(const PyJsonRpcResponse& self) {
  return optional_json_to_py(self.record.result);
}
std::optional<PyJsonRpcError> response_error(const PyJsonRpcResponse& self) {
  if (!self.record.error) return std::nullopt;
  return PyJsonRpcError{*self.record.error};
}

// Returns True or raises, never False. It counts presence and not content, so a success whose
// result is null passes, while both members set or neither set raises a ValueError.
Result<bool, ErrorValue> response_validate(const PyJsonRpcResponse& self) {
  const bool has_result = self.record.result.has_value();
  const bool has_error = self.record.error.has_value();
  if (has_result && has_error) return std::unexpected(value_error("JsonRpcResponse cannot have both result and error"));
  if (!has_result && !has_error)
    return std::unexpected(value_error("JsonRpcResponse must have either result or error"));
  return true;
}
// This and is_error each look at one member only. They are opposites only for a response that
// validate accepts; with both members set both are true, and with neither both are false.
bool response_is_success(const PyJsonRpcResponse& self) { return self.record.result.has_value(); }
bool response_is_error(const PyJsonRpcResponse& self) { return self.record.error.has_value(); }
std::string response_to_json(const PyJsonRpcResponse& self) { return ::verided::mcp::encode_response(self.record); }
// As with errors, the encoded text is loaded again, so the dict cannot differ from what to_json
// writes.
Result<PyRef, ErrorValue> response_to_dict(const PyJsonRpcResponse& self) {
  return json_bridge::text_to_py(::verided::mcp::encode_response(self.record));
}

Result<PyJsonRpcResponse, ErrorValue> response_from_json(std::string json_str) {
  auto read = read_or_value_error([&] { return ::verided::mcp::decode_response(json_str); });
  if (!read) return std::unexpected(std::move(read.error()));
  return PyJsonRpcResponse{std::move(*read)};
}

// A result is printed as "..." whatever its content, and it decides the form when it is present.
// An error shows its message alone, as in JsonRpcResponse(id=Some(Number(7)), error=Internal
// error), and a response with neither member ends in error=None.
std::string response_repr(const PyJsonRpcResponse& self) {
  std::string head = "JsonRpcResponse(id=" + optional_id_debug(self.record.id);
  if (self.record.result) return head + ", result=...)";
  return head + ", error=" + (self.record.error ? self.record.error->message : std::string("None")) + ")";
}

// Result and error are compared as optional values, so a response with a null result is not equal
// to one that has no result.
bool response_eq(const PyJsonRpcResponse& a, const PyJsonRpcResponse& b) {
  return a.record.jsonrpc == b.record.jsonrpc && a.record.id == b.record.id && a.record.result == b.record.result &&
         a.record.error == b.record.error;
}

}  // namespace
}  // namespace jsonrpc_ops

// Writes the request with the library and then exchanges the head, so params and id keep the
// library's form and only the version is replaced.
std::string request_text(const PyJsonRpcRequest& request) {
  // The library writes version "2.0"; a request read from text keeps its own version.
  static constexpr std::string_view kFixedHead = R"({"jsonrpc":"2.0")";
  std::string written = ::verided::mcp::encode_request(request.request);
  std::string out = R"({"jsonrpc":)";
  // The version may be any text that was read, so it is written as a JSON string, with quotes and
  // escapes, and not pasted in.
  core::json::write_string(out, request.jsonrpc);
  // For a std::string the number is a start position, not a count. The fixed head has 16
  // characters, so {"jsonrpc":"2.0","method":"ping"} contributes ,"method":"ping"} and a version
  // "1.0" gives {"jsonrpc":"1.0","method":"ping"}. This holds only while encode_request writes
  // jsonrpc first and without spaces; a change there must be matched in kFixedHead.
  out.append(written, kFixedHead.size());
  return out;
}

// The one way an id argument enters a request or a response. The wrapper is tested first because
// plain_id would refuse it. The value is only borrowed, and the id is returned as a copy.
Result<::verided::mcp::JsonRpcId, ErrorValue> extract_jsonrpc_id(PyObject* value) {
  using namespace jsonrpc_ops;
  PyTypeObject* id_type = type_object<PyJsonRpcId>();
  // Without the type object the test below cannot be made; the Python error already set is passed
  // on in place of a message about the id.
  if (id_type == nullptr) return std::unexpected(pending_error());
  // Also true for an instance of a subclass, and the stored id is used without a second
  // conversion.
  if (PyObject_TypeCheck(value, id_type)) return Instance<PyJsonRpcId>::of(value)->value().id;
  auto id = plain_id(value);
  if (!id) return std::unexpected(value_error("id must be int, str, or JsonRpcId"));
  return std::move(*id);
}

}  // namespace verided::py::mcp_bindings

namespace verided::py {

using mcp_bindings::PyJsonRpcError;
using mcp_bindings::PyJsonRpcId;
using mcp_bindings::PyJsonRpcRequest;
using mcp_bindings::PyJsonRpcResponse;

// Only this class of the four registers a hash, next to its equality. The two must change
// together, or equal ids could land in different places of a dict.
ClassDef<PyJsonRpcId> PyClass<PyJsonRpcId>::define() {
  using namespace mcp_bindings::jsonrpc_ops;
  return ClassDef<PyJsonRpcId>("verided._verided.JsonRpcId", kIdDoc)
      .constructor<&make_id>({"value"})
      .static_method<&number_id>("number", "Create a numeric id.", {"n"})
      .static_method<&string_id>("string", "Create a string id.", {"s"})
      .method<&id_is_number>("is_number", "Returns True if this is a numeric id.")
      .method<&id_is_string>("is_string", "Returns True if this is a string id.")
      .method<&id_value>("value", "Returns the id value as a Python int or str.")
      .method<&id_to_json>("to_json", "Serialize to a JSON string.")
      .static_method<&id_from_json>("from_json", "Deserialize from a JSON string.", {"json_str"})
      .repr<&id_repr>()
      .equality<>()
      .hash<&id_hash>();
}

// The five class attributes and the five static constructors cover the same reserved codes, so a
// change to a code touches the attribute, its docstring and the constructor.
ClassDef<PyJsonRpcError> PyClass<PyJsonRpcError>::define() {
  using namespace mcp_bindings::jsonrpc_ops;
  return ClassDef<PyJsonRpcError>("verided._verided.JsonRpcError", kErrorDoc)
      .constructor<&make_error>({"code", "message", arg("data", none)})
      .class_attr("PARSE_ERROR", &reserved_code<-32700>)
      .class_attr("INVALID_REQUEST", &reserved_code<-32600>)
      .class_attr("METHOD_NOT_FOUND", &reserved_code<-32601>)
      .class_attr("INVALID_PARAMS", &reserved_code<-32602>)
      .class_attr("INTERNAL_ERROR", &reserved_code<-32603>)
      .static_method<&parse_error>("parse_error", "Create a parse-error (-32700).")
      .static_method<&invalid_request>("invalid_request", "Create an invalid-request error (-32600).")
      .static_method<&method_not_found>(
          "method_not_found", "Create a method-not-found error (-32601) for the given method name.", {"method"})
      .static_method<&invalid_params>("invalid_params", "Create an invalid-params error (-32602).", {"message"})
      .static_method<&internal_error>("internal_error", "Create an internal-error (-32603).", {"message"})
      .getter<&error_code>("code", "Error code.")
      .getter<&error_message>("message", "Human-readable error message.")
      .getter<&error_data>("data", "Optional structured error data, as a Python object.")
      .method<&error_to_json>("to_json", "Serialize to a JSON string.")
      .static_method<&error_from_json>("from_json", "Deserialize from a JSON string.", {"json_str"})
      .method<&error_to_dict>("to_dict", "Convert to a Python dict.")
      .repr<&error_repr>()
      .equality<>();
}

// The names in each list pair by position with the parameters of the bound function. notification
// has no id argument at all, so an id cannot be given to it by mistake.
ClassDef<PyJsonRpcRequest> PyClass<PyJsonRpcRequest>::define() {
  using namespace mcp_bindings::jsonrpc_ops;
  return ClassDef<PyJsonRpcRequest>("verided._verided.JsonRpcRequest", kRequestDoc)
      .constructor<&make_request>({"method", arg("params", none), arg("id", none)})
      .static_method<&make_notification>("notification", "Create a notification (no id, no response expected).",
                                         {"method", arg("params", none)})
      .getter<&request_jsonrpc>("jsonrpc", "The JSON-RPC version string (always \"2.0\").")
      .getter<&request_method>("method", "The RPC method name.")
      .getter<&request_params>("params", "The request parameters, as a Python object (or None).")
      .getter<&request_id>("id", "The request id, as a JsonRpcId (or None for notifications).")
      .method<&request_is_notification>("is_notification", "Returns True if this is a notification (no id).")
      .method<&request_to_json>("to_json", "Serialize to a JSON string.")
      .static_method<&request_from_json>("from_json", "Deserialize from a JSON string.", {"json_str"})
      .method<&request_to_dict>("to_dict", "Convert to a Python dict.")
      .repr<&request_repr>()
      .equality<&request_eq>();
}

// No constructor is registered, so Python gets a response from success, failure or from_json. Both
// builders take id without a default: a caller that has none must write None.
ClassDef<PyJsonRpcResponse> PyClass<PyJsonRpcResponse>::define() {
  using namespace mcp_bindings::jsonrpc_ops;
  return ClassDef<PyJsonRpcResponse>("verided._verided.JsonRpcResponse", kResponseDoc)
      .static_method<&response_success>("success", "Create a successful response.", {"id", "result"})
      .static_method<&response_failure>("failure", "Create an error response.", {"id", "error"})
      .getter<&response_jsonrpc>("jsonrpc", "The JSON-RPC version string (always \"2.0\").")
      .getter<&response_id>("id", "The echoed request id (as a JsonRpcId or None).")
      .getter<&response_result>("result", "The result payload, as a Python object (or None).")
      .getter<&response_error>("error", "The error object (or None for success responses).")
      .method<&response_validate>("validate", "Validate that exactly one of result/error is set.")
      .method<&response_is_success>("is_success", "Returns True if this is a success response (has result).")
      .method<&response_is_error>("is_error", "Returns True if this is an error response (has error).")
      .method<&response_to_json>("to_json", "Serialize to a JSON string.")
      .static_method<&response_from_json>("from_json", "Deserialize from a JSON string.", {"json_str"})
      .method<&response_to_dict>("to_dict", "Convert to a Python dict.")
      .repr<&response_repr>()
      .equality<&response_eq>();
}

}  // namespace verided::py
