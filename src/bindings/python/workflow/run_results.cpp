// The outcome of a run at the Python boundary: the result dictionary of a completed run and
// the exception of a failed one.
#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "bindings/python/workflow/callback_node.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "bindings/python/workflow/workflow_exceptions.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "infra/stores/store_error.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::py::workflow {

namespace {

using engine::ExecutionResult;
using engine::RuntimeError;
namespace run_errors = engine::run_errors;

double milliseconds(std::chrono::nanoseconds d) {
  // Whole seconds and the nanoseconds beyond them, as the duration's own parts.
  auto count = d.count() < 0 ? 0 : d.count();
  auto seconds = static_cast<std::uint64_t>(count / 1'000'000'000);
  auto nanos = static_cast<std::uint32_t>(count % 1'000'000'000);
  return (static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9) * 1000.0;
}

bool set(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

bool set(PyObject* dict, std::string_view key, PyRef value) {
  PyRef k = PyRef::steal(ToPython<std::string_view>::convert(key));
  return k && value && PyDict_SetItem(dict, k.get(), value.get()) == 0;
}

PyRef text(std::string_view s) { return PyRef::steal(ToPython<std::string_view>::convert(s)); }

// The node ids of one workflow as Python strings, in ascending order of id: the order of a
// result's tables. Made once per workflow, so that each run's result reuses them, hash
// included, instead of decoding every id twice per run; with them a dictionary of every id
// (values None) in that order, which a table of every node copies, already sized and keyed,
// instead of growing one entry at a time. Used under the interpreter lock.
class NodeIdStrings {
 public:
  // The table of `workflow`, made on its first result; under the interpreter lock.
  static const NodeIdStrings* of(const std::shared_ptr<const verided::workflow::Workflow>& workflow);

  std::size_t size() const { return ids_.size(); }
  // A new dictionary of every id, each to None, in ascending order of id.
  PyRef keyed_dict() const { return PyRef::steal(PyDict_Copy(every_id_.get())); }

  // Walks a result table in id order: each call finds its id from where the previous one
  // stopped. An id the workflow does not have gets a string of its own.
  class Cursor {
   public:
    explicit Cursor(const NodeIdStrings* table) : table_(table) {}
    // The id's string, borrowed: the workflow's own, or one made for an id it lacks (held
    // until the next call). Null with the error pending when one cannot be made.
    PyObject* key(std::string_view id);
    // Whether the last key was the workflow's own.
    bool found() const { return found_; }

   private:
    const NodeIdStrings* table_;
    std::size_t next_ = 0;
    bool found_ = false;
    PyRef made_;
  };

 private:
  explicit NodeIdStrings(const verided::workflow::Workflow& workflow);
  bool complete() const { return every_id_ && strings_.size() == ids_.size(); }

  std::vector<core::SharedText> ids_;  // ascending
  std::vector<PyRef> strings_;    // the same ids, position by position
  PyRef every_id_;
};

NodeIdStrings::NodeIdStrings(const verided::workflow::Workflow& workflow) {
  ids_.reserve(workflow.node_count());
  for (verided::workflow::NodeIndex n : workflow.nodes_by_id()) ids_.push_back(workflow.node_id(n));
  strings_.reserve(ids_.size());
  for (const auto& id : ids_) {
    PyRef s = text(id.view());
    if (!s) return;  // incomplete: the error stays pending and the table is not kept
    strings_.push_back(std::move(s));
  }
  PyRef every_id = PyRef::steal(PyDict_New());
  if (!every_id) return;
  for (const auto& s : strings_) {
    if (PyDict_SetItem(every_id.get(), s.get(), Py_None) != 0) return;
  }
  every_id_ = std::move(every_id);
}

// Ids are short: compared in place rather than through a library call per node.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

PyObject* NodeIdStrings::Cursor::key(std::string_view id) {
  found_ = false;
  if (table_ != nullptr) {
    const auto& ids = table_->ids_;
    // A table of every node walks the ids one by one: the next id is the one.
    if (next_ < ids.size() && same_text(ids[next_].view(), id)) {
      found_ = true;
      return table_->strings_[next_++].get();
    }
    while (next_ < ids.size() && ids[next_].view() < id) ++next_;
    found_ = next_ < ids.size() && ids[next_].view() == id;
    if (found_) return table_->strings_[next_++].get();
  }
  made_ = text(id);
  return made_.get();
}

const NodeIdStrings* NodeIdStrings::of(const std::shared_ptr<const verided::workflow::Workflow>& workflow) {
  struct Entry {
    std::weak_ptr<const verided::workflow::Workflow> owner;
    std::unique_ptr<NodeIdStrings> strings;
  };
  // Never destroyed: its strings must not be released after the interpreter has gone.
  static auto& tables = *new std::unordered_map<const verided::workflow::Workflow*, Entry>();
  if (!workflow) return nullptr;
  auto it = tables.find(workflow.get());
  if (it != tables.end() && it->second.owner.lock() == workflow) return it->second.strings.get();
  if (tables.size() >= 64) std::erase_if(tables, [](const auto& e) { return e.second.owner.expired(); });
  std::unique_ptr<NodeIdStrings> strings(new NodeIdStrings(*workflow));
  if (!strings->complete()) return nullptr;
  Entry& entry = tables[workflow.get()];
  entry = Entry{workflow, std::move(strings)};
  return entry.strings.get();
}

// A node passed over because a required input never arrived, as {"reason":
// "missing_required_input", "inputs": [names]}.
bool missing_inputs_into(PyObject* skipped, const engine::MissingInputTable& missing) {
  for (const auto& [node_id, names] : missing) {
    PyRef entry = PyRef::steal(PyDict_New());
    PyRef inputs = PyRef::steal(PyList_New(0));
    if (!entry || !inputs) return false;
    for (const auto& name : names) {
      PyRef item = text(name);
      if (!item || PyList_Append(inputs.get(), item.get()) != 0) return false;
    }
    if (!set(entry.get(), "reason", text("missing_required_input")) || !set(entry.get(), "inputs", std::move(inputs)))
      return false;
    if (!set(skipped, node_id, std::move(entry))) return false;
  }
  return true;
}

// A sub-workflow node whose nested run passed over nodes, as {"reason":
// "inner_nodes_skipped", "nodes": {inner id: {"reason": ..., "via" or "inputs"}}}.
bool nested_skips_into(PyObject* skipped, const std::map<std::string, verided::workflow::NestedSkips, std::less<>>& nested) {
  for (const auto& [node_id, inner] : nested) {
    PyRef entry = PyRef::steal(PyDict_New());
    PyRef nodes = PyRef::steal(PyDict_New());
    if (!entry || !nodes) return false;
    for (const auto& [inner_id, skip] : inner) {
      PyRef one = PyRef::steal(PyDict_New());
      if (!one || !set(one.get(), "reason", text(skip.reason))) return false;
      if (!skip.via.empty() && !set(one.get(), "via", text(skip.via))) return false;
      if (skip.reason == "missing_required_input") {
        PyRef inputs = PyRef::steal(PyList_New(0));
        if (!inputs) return false;
        for (const auto& name : skip.inputs) {
          PyRef item = text(name);
          if (!item || PyList_Append(inputs.get(), item.get()) != 0) return false;
        }
        if (!set(one.get(), "inputs", std::move(inputs))) return false;
      }
      if (!set(nodes.get(), inner_id, std::move(one))) return false;
    }
    if (!set(entry.get(), "reason", text("inner_nodes_skipped")) || !set(entry.get(), "nodes", std::move(nodes)))
      return false;
    if (!set(skipped, node_id, std::move(entry))) return false;
  }
  return true;
}

// "skipped" and "inert_gates", each only when there is something to report.
bool gate_report_into_py_dict(PyObject* dict, const ExecutionResult& result) {
  if (!result.skipped.empty() || !result.missing_inputs.empty() || !result.nested_skipped.empty()) {
    PyRef skipped = PyRef::steal(PyDict_New());
    if (!skipped) return false;
    for (const auto& [node_id, reason] : result.skipped) {
      PyRef entry = PyRef::steal(PyDict_New());
      if (!entry) return false;
      if (reason.kind == engine::SkipReason::Kind::GateClosed) {
        if (!set(entry.get(), "reason", text("gate_closed"))) return false;
      } else {
        if (!set(entry.get(), "reason", text("transitively_gated")) || !set(entry.get(), "via", text(reason.via)))
          return false;
      }
      if (!set(skipped.get(), node_id, std::move(entry))) return false;
    }
    if (!missing_inputs_into(skipped.get(), result.missing_inputs)) return false;
    if (!nested_skips_into(skipped.get(), result.nested_skipped)) return false;
    if (!set(dict, "skipped", std::move(skipped))) return false;
  }
  const bool incomplete = result.inert_gates.kind == engine::InertGates::Kind::IncompleteBelowResume;
  if (incomplete || !result.inert_gates.ids.empty()) {
    PyRef inert = PyRef::steal(PyDict_New());
    if (!inert) return false;
    if (!set(inert.get(), "state", text(incomplete ? "incomplete_below_resume" : "complete"))) return false;
    PyRef known = PyRef::steal(PyList_New(0));
    if (!known) return false;
    for (const auto& gate : result.inert_gates.ids) {  // an ordered set: ascending
      PyRef id = text(gate);
      if (!id || PyList_Append(known.get(), id.get()) != 0) return false;
    }
    if (!set(inert.get(), "known", std::move(known))) return false;
    if (!set(dict, "inert_gates", std::move(inert))) return false;
  }
  return true;
}

// "checkpoint_failures", only when a checkpoint the run asked for was not written: a list of
// {"checkpoint_id", "level", "error"} in the order the writes failed.
bool checkpoint_report_into_py_dict(PyObject* dict, const ExecutionResult& result) {
  if (result.checkpoint_failures.empty()) return true;
  PyRef failures = PyRef::steal(PyList_New(0));
  if (!failures) return false;
  for (const auto& failure : result.checkpoint_failures) {
    PyRef entry = PyRef::steal(PyDict_New());
    if (!entry || !set(entry.get(), "checkpoint_id", text(failure.checkpoint_id)) ||
        !set(entry.get(), "level", PyRef::steal(PyLong_FromUnsignedLongLong(failure.current_level))) ||
        !set(entry.get(), "error", text(failure.error)) || PyList_Append(failures.get(), entry.get()) != 0)
      return false;
  }
  return set(dict, "checkpoint_failures", std::move(failures));
}

// A ChainedError seen through the redaction interface, so that its cause chain is
// redacted the same way as the SQL layer's errors.
class ChainedErrorObject final : public redact::ErrorObject {
 public:
  explicit ChainedErrorObject(const ChainedError& error) : error_(error) {
    if (const ChainedError* cause = error.source()) cause_ = std::make_unique<ChainedErrorObject>(*cause);
  }
  std::string display_text() const override { return error_.message(); }
  const redact::ErrorObject* cause() const override { return cause_.get(); }
  const redact::DriverError* as_driver_error() const override {
    return dynamic_cast<const redact::DriverError*>(&error_);
  }

 private:
  const ChainedError& error_;
  std::unique_ptr<ChainedErrorObject> cause_;
};

// "workflow execution failed: {text}", then " -> " and each cause's redacted text, up to
// and including the first driver error.
std::string failure_message(const RuntimeError& error) {
  ChainedErrorObject object(error);
  return "workflow execution failed: " + error.message() + redact::driver_error_redact::redact_error_sources(object);
}

PyObject* instance_of(PyRef type, const std::string& message) {
  if (!type) return nullptr;
  PyRef msg = text(message);
  if (!msg) return nullptr;
  return PyObject_CallFunctionObjArgs(type.get(), msg.get(), nullptr);
}

bool set_attr(PyObject* object, const char* name, PyRef value) {
  return value && PyObject_SetAttrString(object, name, value.get()) == 0;
}

PyRef optional_text(const std::optional<std::string>& s) {
  return s ? text(*s) : PyRef::borrow(Py_None);
}

// The exception instance, or null with the failure to make it pending.
PyObject* make_exception(RuntimeError error) {
  if (const auto* failed = error.get_if<run_errors::NodeFailed>()) {
    if (failed->source && failed->source->is<verided::workflow::node_errors::SoftTimeLimitExceeded>())
      return instance_of(kSoftTimeLimitExceeded.get(),
                         fmt::format("workflow soft time-limit exceeded in node '{}'", failed->node_id));
  }
  if (const auto* gate = error.get_if<run_errors::GateUndetermined>()) {
    const bool absent = gate->reason.kind == verided::workflow::GateUndeterminedReason::Kind::InputAbsent;
    std::string message =
        absent ? fmt::format("node '{}' has a gate whose predicate could not be evaluated: it names the input '{}', "
                             "which the node never received. This is NOT the same as the gate saying no -- the "
                             "predicate had no verdict to give.",
                             gate->node_id, gate->reason.key.view())
               : fmt::format("node '{}' has a gate whose predicate could not be evaluated: {}. This is NOT the same "
                             "as the gate saying no -- the predicate had no verdict to give.",
                             gate->node_id, gate->reason.detail);
    PyRef exc = PyRef::steal(instance_of(kGateUndetermined.get(), message));
    if (!exc) return nullptr;
    if (!set_attr(exc.get(), "kind", text(absent ? "input_absent" : "malformed_predicate")) ||
        !set_attr(exc.get(), "node_id", text(gate->node_id)) ||
        !set_attr(exc.get(), "input_key", absent ? text(gate->reason.key.view()) : PyRef::borrow(Py_None)) ||
        !set_attr(exc.get(), "detail", absent ? PyRef::borrow(Py_None) : text(gate->reason.detail)))
      return nullptr;
    return exc.release();
  }
  std::string message = failure_message(error);
  if (const auto* unwritten = error.get_if<run_errors::TerminalRecordNotWritten>()) {
    std::string store_error;
    if (unwritten->source) store_error = redact::driver_error_redact::redact_error_text(ChainedErrorObject(*unwritten->source));
    PyRef run_result = PyRef::borrow(Py_None);
    PyRef run_error = PyRef::borrow(Py_None);
    if (unwritten->run_result) {
      if (const auto* completed = std::get_if<ExecutionResult>(&unwritten->run_result->value)) {
        run_result = PyRef::steal(execution_result_to_py_dict(*completed));
        if (!run_result) return nullptr;
      } else {
        run_error = PyRef::steal(runtime_error_to_py_err(std::get<RuntimeError>(unwritten->run_result->value)));
      }
    }
    PyRef exc = PyRef::steal(instance_of(kTerminalRecordNotWritten.get(), message));
    if (!exc) return nullptr;
    const bool has_cause = run_error.get() != Py_None;
    if (!set_attr(exc.get(), "run_id", text(unwritten->run_id)) || !set_attr(exc.get(), "run_result", run_result.clone()) ||
        !set_attr(exc.get(), "run_error", run_error.clone()) ||
        !set_attr(exc.get(), "killed_at", optional_text(unwritten->killed_at)) ||
        !set_attr(exc.get(), "store_error", text(store_error)))
      return nullptr;
    if (has_cause) PyException_SetCause(exc.get(), run_error.release());  // steals
    return exc.release();
  }
  return instance_of(PyRef::borrow(PyExc_RuntimeError), message);
}

}  // namespace

namespace {

// dict[key] = value for a borrowed key, taking over the new reference `value` (null: its
// making failed, the error pending). The run tables hold one entry per node, so this runs
// for every node of a run: plain references, no guard objects.
bool put(PyObject* dict, PyObject* key, PyObject* value) {
  if (key == nullptr || value == nullptr) {
    Py_XDECREF(value);
    return false;
  }
  const int rc = PyDict_SetItem(dict, key, value);
  Py_DECREF(value);
  return rc == 0;
}

// A dictionary of a run table (a map by node id, in id order): each entry's value, made by
// `to_py` as a new reference, under its node's id. A table of every node of the workflow
// fills a copy of the workflow's dictionary of every id; one with an id the workflow lacks
// is built afresh.
template <class Table, class ToPy>
PyRef node_table_to_py_dict(const Table& table, const NodeIdStrings* ids, ToPy to_py) {
  const bool every_node = ids != nullptr && !table.empty() && table.size() == ids->size();
  PyRef dict = every_node ? ids->keyed_dict() : PyRef::steal(PyDict_New());
  if (!dict) return {};
  NodeIdStrings::Cursor keys(ids);
  for (const auto& [node_id, entry] : table) {
    PyObject* key = keys.key(node_id);
    if (every_node && !keys.found()) return node_table_to_py_dict(table, nullptr, to_py);
    if (!put(dict.get(), key, to_py(entry))) return {};
  }
  return dict;
}

// The "results" dictionary: each node's outputs under its id. The nodes' output ports repeat
// from node to node, so one converter makes each port name's str once for the whole table.
PyRef results_to_py_dict(const ExecutionResult& result, const NodeIdStrings* ids) {
  ValueToPy convert;
  return node_table_to_py_dict(result.results, ids,
                               [&](const core::ValueMap& outputs) { return convert.map(outputs).release(); });
}

// The "node_durations_ms" dictionary.
PyRef durations_to_py_dict(const ExecutionResult& result, const NodeIdStrings* ids) {
  return node_table_to_py_dict(result.metadata.node_durations, ids,
                               [](std::chrono::nanoseconds duration) { return PyFloat_FromDouble(milliseconds(duration)); });
}

PyObject* execution_result_to_py_dict(const ExecutionResult& result, const NodeIdStrings* ids) {
  PyRef dict = PyRef::steal(PyDict_New());
  PyRef results = results_to_py_dict(result, ids);
  if (!dict || !results) return nullptr;
  if (!set(dict.get(), "results", std::move(results)) || !set(dict.get(), "run_id", text(result.run_id)))
    return nullptr;
  PyRef metadata = PyRef::steal(PyDict_New());
  if (!metadata) return nullptr;
  if (!set(metadata.get(), "total_duration_ms",
           PyRef::steal(PyFloat_FromDouble(milliseconds(result.metadata.total_duration)))) ||
      !set(metadata.get(), "nodes_executed", PyRef::steal(PyLong_FromSize_t(result.metadata.nodes_executed))) ||
      !set(metadata.get(), "levels_executed", PyRef::steal(PyLong_FromSize_t(result.metadata.levels_executed))))
    return nullptr;
  if (!set(metadata.get(), "node_durations_ms", durations_to_py_dict(result, ids)) ||
      !set(dict.get(), "metadata", std::move(metadata)))
    return nullptr;
  if (!gate_report_into_py_dict(dict.get(), result) || !checkpoint_report_into_py_dict(dict.get(), result)) return nullptr;
  return dict.release();
}

}  // namespace

PyObject* execution_result_to_py_dict(const ExecutionResult& result) {
  return execution_result_to_py_dict(result, nullptr);
}

PyObject* runtime_error_to_py_err(RuntimeError error) {
  PyObject* exc = make_exception(std::move(error));
  if (exc != nullptr) return exc;
  // The failure to build or decorate the exception is what the caller raises instead.
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return PyObject_CallFunction(PyExc_SystemError, "s", "exception could not be created");
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return value;
}

namespace {

PyObject* run_result_to_py(engine::RunResult result, const NodeIdStrings* ids) {
  if (result) return execution_result_to_py_dict(*result, ids);
  PyObject* exc = runtime_error_to_py_err(std::move(result.error()));
  if (exc == nullptr) return nullptr;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
  Py_DECREF(exc);
  return nullptr;
}

}  // namespace

PyObject* run_result_to_py(engine::RunResult result) { return run_result_to_py(std::move(result), nullptr); }

PyObject* run_workflow_blocking(const PyRuntime& runtime, std::shared_ptr<const verided::workflow::Workflow> workflow,
                                core::ValueMap inputs, engine::ExecuteOpts opts) {
  auto handle = runtime.runtime.access();
  if (!handle) {
    handle.error().raise();
    return nullptr;
  }
  auto engine = runtime.engine;
  // Called from a callback node of this very runtime, the run would otherwise wait for the
  // node permit its caller holds while the caller waits for the run.
  if (calling_node_runtime_key() == engine->key()) opts.on_callers_permit = true;
  auto task = engine->execute_with_opts(workflow, std::move(inputs), opts);
  engine::RunResult result = block_on(**handle, std::move(task));
  if (!result) return run_result_to_py(std::move(result), nullptr);
  const NodeIdStrings* ids = NodeIdStrings::of(workflow);
  if (ids == nullptr && PyErr_Occurred()) return nullptr;
  return run_result_to_py(std::move(result), ids);
}

}  // namespace verided::py::workflow
