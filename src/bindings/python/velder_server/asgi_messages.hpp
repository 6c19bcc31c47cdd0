// The Python side of the ASGI engine's HTTP dispatch: reading an ASGI `http` scope dict
// and the gathered receive messages into the bridge's records, with the engine's argument
// errors, and writing the response messages back as the dicts to `send()`.
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <expected>
#include <vector>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "velder/asgi/asgi_types.hpp"

namespace verided::py::velder_server {

// The scope's keys in their fixed order ("type", "method", "path", "http_version",
// "scheme", "root_path", "raw_path", "query_string", "headers", "client", "server"; None
// counts as absent), then the required method, then the scope type ("http", ASCII case
// ignored). The first failure is returned.
std::expected<velder::asgi::AsgiHttpScope, ErrorValue> read_http_scope(PyObject* scope);

// Every element of the list, in order: an "http.request" or "http.disconnect" dict.
std::expected<std::vector<velder::asgi::AsgiMessage>, ErrorValue> read_request_messages(PyObject* list);

// A new list of one dict per message: the start, then the body messages.
std::expected<PyRef, ErrorValue> response_message_dicts(const std::vector<velder::asgi::AsgiMessage>& messages);

}  // namespace verided::py::velder_server
