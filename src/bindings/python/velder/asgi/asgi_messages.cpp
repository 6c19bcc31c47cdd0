/*
 * Converts the Python dicts of ASGI scopes and request messages into native values, and native
 * response messages back into a list of dicts. The readers fetch values through `lookup`, for
 * which an absent key and None are the same, then hand them to a text, bytes, header or address
 * reader. Their results own copies of the data, so they do not depend on the Python objects
 * afterwards. The first failure ends a conversion: one raised by Python is picked up with
 * `pending_error()`, one found here is built as a fresh error. Everything here calls the Python
 * API and needs the interpreter lock.
 */
#include "bindings/python/velder/asgi/asgi_messages.hpp"

#include <optional>
#include <string>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/convert.hpp"
#include "core/text_forms.hpp"
#include "core/ascii.hpp"

namespace verided::py::velder::asgi {

namespace asgi = verided::velder::asgi;

namespace {

template <class T>
using Read = std::expected<T, ErrorValue>;

// A value of the dict by key, borrowed; null for an absent key or None. A key comparison
// that raises leaves its error pending (`failed`).
struct Lookup {
  // Null on a failure as well, so `failed` has to be tested first; otherwise a raised error would
  // pass for an absent key.
  PyObject* value = nullptr;
  bool failed = false;
};

Lookup lookup(PyObject* dict, const char* key) {
  PyRef name = PyRef::steal(PyUnicode_InternFromString(key));
  if (!name) return {nullptr, true};
  PyObject* value = PyDict_GetItemWithError(dict, name.get());
  // A null result means either that the key is absent or that the lookup raised; only the error
  // indicator tells the two apart.
  if (value == nullptr) return {nullptr, PyErr_Occurred() != nullptr};
  return {value == Py_None ? nullptr : value, false};
}

// Has three outcomes: an error, nullopt for an absent key or None, and the text. An empty string
// counts as present.
Read<std::optional<std::string>> optional_text(PyObject* dict, const char* key) {
  Lookup found = lookup(dict, key);
  if (found.failed) return std::unexpected(pending_error());
  if (found.value == nullptr) return std::nullopt;
  Loader<std::string> text;
  if (!text.load(found.value)) return std::unexpected(pending_error());
  return text.get();
}

// Serves error messages only, so it must not fail itself: when the name cannot be had, the Python
// error is cleared and "?" stands in, leaving the caller free to report its own error.
std::string qualified_type_name(PyObject* object) {
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(object)));
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return text;
}

// Copies the content with its explicit size, so zero bytes inside it survive and a bytearray
// changed later does not affect the result. A str is refused, not encoded: the error then reads
// "expected ASGI bytes/bytearray, got str".
Read<std::string> byte_string(PyObject* object) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(object)) {
    if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return std::unexpected(pending_error());
  } else if (PyByteArray_Check(object)) {
    data = PyByteArray_AsString(object);
    size = PyByteArray_Size(object);
  } else {
    return std::unexpected(value_error("expected ASGI bytes/bytearray, got " + qualified_type_name(object)));
  }
  return std::string(data, static_cast<std::size_t>(size));
}

Read<std::optional<std::string>> optional_bytes(PyObject* dict, const char* key) {
  Lookup found = lookup(dict, key);
  if (found.failed) return std::unexpected(pending_error());
  if (found.value == nullptr) return std::nullopt;
  return byte_string(found.value);
}

// Works on any sequence, so a pair may be a tuple or a list. An index past the end comes back as
// the IndexError Python raised.
Read<PyRef> item_at(PyObject* sequence, Py_ssize_t index) {
  PyRef item = PyRef::steal(PySequence_GetItem(sequence, index));
  if (!item) return std::unexpected(pending_error());
  return item;
}

// Takes items 0 and 1 and ignores any further ones. Both are fetched before either is converted,
// so a one-item pair fails on its missing value even if its name is not bytes.
Read<asgi::HeaderPair> header_pair(PyObject* item) {
  auto name = item_at(item, 0);
  if (!name) return std::unexpected(std::move(name.error()));
  auto value = item_at(item, 1);
  if (!value) return std::unexpected(std::move(value.error()));
  auto name_bytes = byte_string(name->get());
  if (!name_bytes) return std::unexpected(std::move(name_bytes.error()));
  auto value_bytes = byte_string(value->get());
  if (!value_bytes) return std::unexpected(std::move(value_bytes.error()));
  return asgi::HeaderPair(std::move(*name_bytes), std::move(*value_bytes));
}

// Accepts any iterable of pairs and keeps their order, duplicates and letter case. An absent key
// or None gives an empty vector.
Read<std::vector<asgi::HeaderPair>> headers(PyObject* dict) {
  std::vector<asgi::HeaderPair> out;
  Lookup found = lookup(dict, "headers");
  if (found.failed) return std::unexpected(pending_error());
  if (found.value == nullptr) return out;
  PyRef iterator = PyRef::steal(PyObject_GetIter(found.value));
  if (!iterator) return std::unexpected(pending_error());
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    auto pair = header_pair(item.get());
    if (!pair) return std::unexpected(std::move(pair.error()));
    out.push_back(std::move(*pair));
  }
  // The iterator returns null both at its end and when it raises. Without this check a failing
  // iterator would yield a silently shortened header list.
  if (PyErr_Occurred()) return std::unexpected(pending_error());
  return out;
}

// A (host, port) entry; a port of None makes the whole entry absent.
Read<std::optional<asgi::AsgiAddress>> address(PyObject* dict, const char* key) {
  Lookup found = lookup(dict, key);
  if (found.failed) return std::unexpected(pending_error());
  if (found.value == nullptr) return std::nullopt;
  auto host = item_at(found.value, 0);
  if (!host) return std::unexpected(std::move(host.error()));
  auto port = item_at(found.value, 1);
  if (!port) return std::unexpected(std::move(port.error()));
  Loader<std::string> host_text;
  if (!host_text.load(host->get())) return std::unexpected(pending_error());
  // Tested after the host is converted, so a host that cannot be loaded is an error even here. For
  // example, ("/tmp/app.sock", None) gives no address at all.
  if (port->get() == Py_None) return std::nullopt;
  Loader<std::uint16_t> port_number;
  if (!port_number.load(port->get())) return std::unexpected(pending_error());
  return asgi::AsgiAddress{host_text.get(), port_number.get()};
}

// Sets `field` from the text key when present; false on a failure (in `error`).
bool read_text_into(PyObject* dict, const char* key, std::string& field, std::optional<ErrorValue>& error) {
  auto text = optional_text(dict, key);
  if (!text) {
    error = std::move(text.error());
    return false;
  }
  // Tests whether the key was present, not whether the text is empty: an absent key leaves the
  // caller's default in place, while an empty string overwrites it.
  if (*text) field = std::move(**text);
  return true;
}

Read<asgi::AsgiMessage> request_message(PyObject* message) {
  if (!PyDict_Check(message)) return std::unexpected(value_error("each ASGI request message must be a dict"));
  auto type = optional_text(message, "type");
  if (!type) return std::unexpected(std::move(type.error()));
  // A missing type becomes the empty string, which matches neither kind below and is refused as an
  // unexpected type. The comparison is exact, including letter case.
  const std::string kind = type->value_or("");
  if (kind == "http.disconnect") return asgi::HttpDisconnect{};
  if (kind != "http.request")
    return std::unexpected(value_error("unexpected ASGI request message type " + core::text_forms::string_debug(kind) +
                                       " (expected 'http.request')"));
  auto body = optional_bytes(message, "body");
  if (!body) return std::unexpected(std::move(body.error()));
  Lookup more = lookup(message, "more_body");
  if (more.failed) return std::unexpected(pending_error());
  Loader<BoolArg> more_body;
  if (more.value != nullptr && !more_body.load(more.value)) return std::unexpected(pending_error());
  // An absent body is read as empty and an absent `more_body` as false, so a message holding just
  // its type is a complete, empty request. The loader's value is read only after a successful
  // load.
  return asgi::HttpRequest{body->value_or(""), more.value != nullptr && more_body.get().value};
}

PyObject* bytes_object(const std::string& data) {
  return PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()));
}

// Returns null with the error pending on failure; `set_item` treats a null value as a failure, so
// `start_dict` reports it without a check of its own.
PyRef header_list(const std::vector<asgi::HeaderPair>& pairs) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    PyRef name = PyRef::steal(bytes_object(pairs[i].first));
    PyRef value = PyRef::steal(bytes_object(pairs[i].second));
    if (!name || !value) return {};
    PyObject* pair = PyTuple_Pack(2, name.get(), value.get());
    if (pair == nullptr) return {};
    // The list takes over the reference to `pair`, which is why it is held as a plain pointer and
    // not released here.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

// Sets one entry, taking over `value`; false with the error pending.
bool set_item(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// The chain stops at the first entry that fails, so no further Python call runs while an exception
// is pending.
Read<PyRef> start_dict(const asgi::ResponseStart& start) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !set_item(dict.get(), "type", PyRef::steal(PyUnicode_FromString("http.response.start"))) ||
      !set_item(dict.get(), "status", PyRef::steal(PyLong_FromLong(start.status))) ||
      !set_item(dict.get(), "headers", header_list(start.headers)))
    return std::unexpected(pending_error());
  return dict;
}

// The bool singletons are borrowed and the new objects stolen, which keeps the reference counts
// right when each `PyRef` is released.
Read<PyRef> body_dict(const asgi::ResponseBody& body) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !set_item(dict.get(), "type", PyRef::steal(PyUnicode_FromString("http.response.body"))) ||
      !set_item(dict.get(), "body", PyRef::steal(bytes_object(body.body))) ||
      !set_item(dict.get(), "more_body", PyRef::borrow(body.more_body ? Py_True : Py_False)))
    return std::unexpected(pending_error());
  return dict;
}

// The message variant also holds the request kinds; only the two response kinds have a dict form,
// and any other is reported as an error.
Read<PyRef> response_dict(const asgi::AsgiMessage& message) {
  if (const auto* start = std::get_if<asgi::ResponseStart>(&message)) return start_dict(*start);
  if (const auto* body = std::get_if<asgi::ResponseBody>(&message)) return body_dict(*body);
  return std::unexpected(
      runtime_error("unexpected ASGI response message from router: " + std::string(asgi::message_type(message))));
}

}  // namespace

// The missing method and the wrong type are reported last, after every other key has been read, so
// a malformed header wins over both. A scope of just {"type": "websocket"} is therefore refused
// for its missing 'method', not for its type.
std::expected<asgi::AsgiHttpScope, ErrorValue> read_http_scope(PyObject* scope) {
  asgi::AsgiHttpScope out;
  std::optional<ErrorValue> error;
  if (!read_text_into(scope, "type", out.type, error)) return std::unexpected(std::move(*error));
  auto method_text = optional_text(scope, "method");
  if (!method_text) return std::unexpected(std::move(method_text.error()));
  if (!read_text_into(scope, "path", out.path, error) || !read_text_into(scope, "http_version", out.http_version, error) ||
      !read_text_into(scope, "scheme", out.scheme, error) || !read_text_into(scope, "root_path", out.root_path, error))
    return std::unexpected(std::move(*error));
  auto raw_path = optional_bytes(scope, "raw_path");
  if (!raw_path) return std::unexpected(std::move(raw_path.error()));
  out.raw_path = std::move(*raw_path);
  auto query = optional_bytes(scope, "query_string");
  if (!query) return std::unexpected(std::move(query.error()));
  // An absent query string collapses to an empty one, whereas `raw_path` above stays optional, so
  // its absence remains visible.
  out.query_string = query->value_or("");
  auto header_pairs = headers(scope);
  if (!header_pairs) return std::unexpected(std::move(header_pairs.error()));
  out.headers = std::move(*header_pairs);
  auto client = address(scope, "client");
  if (!client) return std::unexpected(std::move(client.error()));
  out.client = std::move(*client);
  auto server = address(scope, "server");
  if (!server) return std::unexpected(std::move(server.error()));
  out.server = std::move(*server);
  if (!*method_text) return std::unexpected(value_error("ASGI http scope is missing required key 'method'"));
  out.method = std::move(**method_text);
  if (!asgi::is_http_scope_type(out.type))
    return std::unexpected(value_error("VelderAsgiEngine.dispatch handles only 'http' scopes, got " +
                                       core::text_forms::string_debug(out.type) +
                                       " (lifespan / websocket scopes are handled by the Python wrapper)"));
  return out;
}

// Unlike `read_http_scope`, checks the type before reading anything else. ASCII case is ignored,
// so "WebSocket" passes; a missing type is refused, and a missing path gives "/".
std::expected<std::string, ErrorValue> read_websocket_path(PyObject* scope) {
  std::string type;
  std::string path = "/";
  std::optional<ErrorValue> error;
  if (!read_text_into(scope, "type", type, error)) return std::unexpected(std::move(*error));
  if (!core::ascii_iequals(type, "websocket"))
    return std::unexpected(value_error("VelderAsgiEngine.ws_connect handles only 'websocket' scopes, got " +
                                       core::text_forms::string_debug(type)));
  if (!read_text_into(scope, "path", path, error)) return std::unexpected(std::move(*error));
  return path;
}

std::expected<std::vector<asgi::HeaderPair>, ErrorValue> read_scope_headers(PyObject* scope) { return headers(scope); }

// Returns the bytes as they came, without decoding percent escapes; an absent key and an empty
// query give the same result.
std::expected<std::string, ErrorValue> read_scope_query(PyObject* scope) {
  auto query = optional_bytes(scope, "query_string");
  if (!query) return std::unexpected(std::move(query.error()));
  return query->value_or("");
}

// REQUIRES: a real list, since the size is -1 for any other object. The size taken first only
// reserves space.
std::expected<std::vector<asgi::AsgiMessage>, ErrorValue> read_request_messages(PyObject* list) {
  const Py_ssize_t size = PyList_Size(list);
  std::vector<asgi::AsgiMessage> out;
  out.reserve(static_cast<std::size_t>(size));
  // The list may change while its items are read (a raising key comparison runs Python),
  // so its length is read again on every step.
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    // Holds a reference of its own, so the message stays alive if Python code run during the read
    // removes it from the list.
    PyRef item = PyRef::borrow(PyList_GetItem(list, i));
    auto message = request_message(item.get());
    if (!message) return std::unexpected(std::move(message.error()));
    out.push_back(std::move(*message));
  }
  return out;
}

std::expected<PyRef, ErrorValue> response_message_dicts(const std::vector<asgi::AsgiMessage>& messages) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(messages.size())));
  if (!list) return std::unexpected(pending_error());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto dict = response_dict(messages[i]);
    if (!dict) return std::unexpected(std::move(dict.error()));
    // `release()` gives up the reference because the list takes it over; keeping it in `dict` too
    // would release it twice.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), dict->release());
  }
  return list;
}

}  // namespace verided::py::velder::asgi
