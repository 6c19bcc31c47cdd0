// JSON values between Python and the agent-to-agent protocol. Python to JSON goes through
// the standard `json` module's `dumps` (so tuples are arrays, non-str keys take the text
// `dumps` gives them, and whatever `dumps` refuses raises its own exception), then the text
// is read back; a NaN or an infinity, which `dumps` writes as a bare word, is refused there.
// JSON to Python gives dicts with their keys in ascending order.
//
// Requires the interpreter lock; failures leave the Python error pending.
#pragma once

#include <Python.h>

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "a2a/task.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"

namespace verided::py::a2a {

std::optional<core::json::Json> protocol_json(PyObject* object);
PyRef protocol_py(const core::json::Json& value);

// The nine wire spellings of the task states, in the protocol's listing order.
std::span<const std::string_view> task_state_values();

// A task-state spelling read as the wire reader reads it (the empty text is UNSPECIFIED);
// ValueError "'{text}' is not an A2A TaskState; expected one of [...]" otherwise.
std::expected<verided::a2a::A2ATaskState, ErrorValue> read_task_state(std::string_view text);

}  // namespace verided::py::a2a
