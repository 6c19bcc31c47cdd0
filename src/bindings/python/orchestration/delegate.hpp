// The Python classes of the delegate protocol: `OrchDelegateResult` (what a governed task's
// delegate answered, the result of `OrchZarnEngine.run_task`) and `OrchResearchResult` (a
// research agent's structured output with its JSON form); and the delegate that calls a
// Python callable `delegate(task_id, inputs_json) -> result_json`.
//
// Thread safety: the classes and `dict_json_object` require the interpreter lock; the
// delegate is called from any thread and takes the lock for the call alone.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"
#include "pellix/agents/engine_setup/delegate.hpp"

namespace verided::py::orchestration {

struct PyOrchDelegateResult {
  ::verided::pellix::agents::DelegateResult result;
};

struct PyOrchResearchResult {
  ::verided::pellix::agents::ResearchResult result;
};

// The dict as a JSON object by the frame's one conversion (json_values.hpp): a value JSON
// cannot carry is refused naming its field (TypeError), a NaN or an infinity as ValueError
// "invalid {what} dict: {refusal}".
std::expected<core::json::JsonObject, ErrorValue> dict_json_object(PyObject* dict, std::string_view what);

// The delegate over a Python callable; it keeps the callable alive while it lives.
std::shared_ptr<::verided::pellix::agents::TaskDelegate> python_delegate(PyRef callable);

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDelegateResult);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchResearchResult);
