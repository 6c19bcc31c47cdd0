// The Python side of the ASGI engine's HTTP dispatch: reading an ASGI `http` scope dict
// and the gathered receive messages into the bridge's records, with the engine's argument
// errors, and writing the response messages back as the dicts to `send()`; and the keys of
// a `websocket` scope that opening a session reads.
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <expected>
#include <vector>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "velder/asgi/asgi_types.hpp"

namespace verided::py::velder::asgi {

// The scope's keys in their fixed order ("type", "method", "path", "http_version",
// "scheme", "root_path", "raw_path", "query_string", "headers", "client", "server"; None
// counts as absent), then the required method, then the scope type ("http", ASCII case
// ignored). The first failure is returned.
std::expected<verided::velder::asgi::AsgiHttpScope, ErrorValue> read_http_scope(PyObject* scope);

// Every element of the list, in order: an "http.request" or "http.disconnect" dict.
std::expected<std::vector<verided::velder::asgi::AsgiMessage>, ErrorValue> read_request_messages(PyObject* list);

// The path of a `websocket` scope ("/" when absent), after its type ("websocket", ASCII
// case ignored; absent counts as the empty text) is checked.
std::expected<std::string, ErrorValue> read_websocket_path(PyObject* scope);

// The scope's "headers" as raw (name, value) pairs; none when absent. Each item is indexed
// at 0 and 1, each of which must be bytes or bytearray.
std::expected<std::vector<verided::velder::asgi::HeaderPair>, ErrorValue> read_scope_headers(PyObject* scope);

// The scope's "query_string" bytes; empty when absent.
std::expected<std::string, ErrorValue> read_scope_query(PyObject* scope);

// A new list of one dict per message: the start, then the body messages.
std::expected<PyRef, ErrorValue> response_message_dicts(const std::vector<verided::velder::asgi::AsgiMessage>& messages);

}  // namespace verided::py::velder::asgi
