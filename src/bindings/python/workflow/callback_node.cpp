/*
 * Turns a Python callable into a workflow node type. The factory checks a configuration's keys and
 * makes nodes that share one reference to the callable. Running such a node first captures plain
 * C++ values; later, on the polling thread, it takes the interpreter lock, converts the inputs to
 * a dict, calls the callable and converts the returned dict back. A failure on that path becomes a
 * node error while the lock is still held. During the call a thread-local mark names the runtime,
 * and calling_node_runtime_key reads it.
 */
#include "bindings/python/workflow/callback_node.hpp"

#include <utility>

#include "bindings/python/workflow/execution_context.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/async_callables.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "nodes/node_settings.hpp"

namespace verided::py::workflow {

namespace {

// Set only by CallingNodeScope. A thread-local is enough because the Python call runs from start
// to end without suspending, so the thread that set the mark is also the one that restores it.
thread_local const void* t_calling_runtime_key = nullptr;

// Marks this thread as running a node of the given runtime for the scope's lifetime;
// nested callbacks restore the outer mark.
class CallingNodeScope {
 public:
  // Installs the new key and keeps the old one in a single step. With key A running and a nested
  // callback for key B on the same thread, previous_ is A, so the end of the inner scope puts A
  // back instead of null.
  explicit CallingNodeScope(const void* key) : previous_(std::exchange(t_calling_runtime_key, key)) {}
  ~CallingNodeScope() { t_calling_runtime_key = previous_; }
  // A copy would restore the mark a second time, so the scope cannot be copied.
  CallingNodeScope(const CallingNodeScope&) = delete;
  CallingNodeScope& operator=(const CallingNodeScope&) = delete;

 private:
  const void* previous_;
};

verided::workflow::NodeError failed(std::string message) { return verided::workflow::NodeError::execution_failed(std::move(message)); }

// The `str()` of a raised exception; the pending error is consumed.
std::string str_of(PyObject* exception) {
  // Stays as the answer when str() raises, and also when its text has no UTF-8 form, such as a
  // lone surrogate. The clear below drops the error in both cases.
  std::string text = "<exception str() failed>";
  if (PyRef s = PyRef::steal(PyObject_Str(exception))) {
    Py_ssize_t size = 0;
    if (const char* c = PyUnicode_AsUTF8AndSize(s.get(), &size)) text.assign(c, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  return text;
}

// The class the module offers under `SoftTimeLimitExceeded` now: code that swaps it for
// its own subclass is honoured. Null (error cleared) when the module or name is missing.
PyRef current_soft_limit_class() {
  PyRef module = PyRef::steal(PyImport_ImportModule("verided._verided"));
  PyRef soft = module ? PyRef::steal(PyObject_GetAttrString(module.get(), "SoftTimeLimitExceeded")) : PyRef();
  if (!soft) PyErr_Clear();
  return soft;
}

// The node error for the exception the callable raised (pending); clears it.
verided::workflow::NodeError error_of_raised() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  // Fetching moves the pending error into the three pointers, so the import and isinstance calls
  // below start with none pending. Normalizing makes the value a real exception instance, which
  // isinstance and str() need.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  // The fetched references belong to this function; the three PyRefs release them on every return
  // path.
  PyRef t = PyRef::steal(type), v = PyRef::steal(value), traceback = PyRef::steal(tb);
  if (!v) return failed("Python callback raised: <exception str() failed>");
  if (PyRef soft = current_soft_limit_class()) {
    // Minus 1 means the check itself raised; that error is cleared and the exception is reported
    // as an ordinary failure. Only 1, which covers subclasses too, gives the soft time-limit
    // error.
    int is_soft = PyObject_IsInstance(v.get(), soft.get());
    PyErr_Clear();
    if (is_soft == 1) return verided::workflow::NodeError::soft_time_limit_exceeded();
  }
  PyErr_Clear();
  return failed("Python callback raised: " + str_of(v.get()));
}

// Nothing in a node changes after construction; what differs between runs travels through the
// arguments of execute, body and call.
class CallbackNode final : public verided::workflow::Node {
 public:
  CallbackNode(std::string type_name, std::vector<verided::workflow::ParamDef> inputs, std::vector<verided::workflow::ParamDef> outputs,
               std::shared_ptr<const PyCallable> callable, bool passes_context)
      : type_name_(std::move(type_name)),
        inputs_(std::move(inputs)),
        outputs_(std::move(outputs)),
        callable_(std::move(callable)),
        passes_context_(passes_context) {}

  std::string_view type_name() const override { return type_name_; }
  const std::vector<verided::workflow::ParamDef>& input_params() const override { return inputs_; }
  const std::vector<verided::workflow::ParamDef>& output_params() const override { return outputs_; }

  // Takes from the context only what the call needs (the context object's values when the
  // callable wants one, and the runtime's key) and hands back the body, which has not run:
  // no Python code runs and the interpreter lock is not taken here.
  async::Task<verided::workflow::NodeResult> execute(core::ValueMap inputs, verided::workflow::ExecutionContext ctx) const override {
    std::optional<PyExecutionContext> captured;
    // Whether this optional is filled decides later, in call(), between the two-argument and the
    // one-argument form.
    if (passes_context_) captured = PyExecutionContext{ctx.run_id.str(), ctx.node_id.str(), ctx.soft_limit, ctx.cancellation};
    // Everything goes by value because the body starts later, when this call's inputs and ctx are
    // gone. The body still uses `this`, so the node must outlive the task.
    return body(std::move(inputs), std::move(captured), ctx.runtime_key);
  }

 private:
  // Completes in one step: the Python call runs on the thread that polls the node.
  async::Task<verided::workflow::NodeResult> body(core::ValueMap inputs, std::optional<PyExecutionContext> captured,
                                                  const void* runtime_key) const {
    co_return call(inputs, std::move(captured), runtime_key);
  }

  verided::workflow::NodeResult call(const core::ValueMap& inputs, std::optional<PyExecutionContext> captured,
                                     const void* runtime_key) const {
    // Declared first so that it is destroyed last: the Python references below are dropped, and
    // the runtime mark restored, while the lock is still held.
    GilAcquire gil;
    CallingNodeScope calling(runtime_key);
    PyRef dict = value_map_to_py_dict(inputs);
    if (!dict) return std::unexpected(failed("failed to convert inputs to Python dict: " + take_pending_error_text()));
    PyRef result;
    if (captured) {
      PyRef context_object = PyRef::steal(new_execution_context_object(std::move(*captured)));
      if (!context_object)
        return std::unexpected(failed("failed to allocate PyExecutionContext: " + take_pending_error_text()));
      // The argument list ends at the first null pointer, so a null dict or context object would
      // silently shorten the call; both are checked before this point.
      result = PyRef::steal(
          PyObject_CallFunctionObjArgs(callable_->object.get(), dict.get(), context_object.get(), nullptr));
    } else {
      result = PyRef::steal(PyObject_CallFunctionObjArgs(callable_->object.get(), dict.get(), nullptr));
    }
    if (!result) return std::unexpected(error_of_raised());
    // Dict subclasses pass. An `async def` callable ends up here, because calling it only yields a
    // coroutine object.
    if (!PyDict_Check(result.get())) {
      const std::string name = pycall::type_name(result.get()).value_or("<unknown>");
      close_if_coroutine(result.get());  // named below; closed so that it never warns as un-awaited
      return std::unexpected(failed("Python callback must return a dict, got " + name));
    }
    // Can fail even for a dict, when its content does not convert; the text of the Python error is
    // then moved into the node error.
    auto outputs = py_dict_to_value_map_checked(result.get());
    if (!outputs)
      return std::unexpected(failed("failed to convert Python result to ValueMap: " + take_pending_error_text()));
    return std::move(*outputs);
  }

  std::string type_name_;
  std::vector<verided::workflow::ParamDef> inputs_;
  std::vector<verided::workflow::ParamDef> outputs_;
  // Shared with the factory and its other nodes, so the callable lives until the last holder is
  // gone.
  std::shared_ptr<const PyCallable> callable_;
  bool passes_context_;
};

std::vector<verided::workflow::ParamDef> any_params(const std::vector<std::string>& names) {
  std::vector<verided::workflow::ParamDef> params;
  params.reserve(names.size());
  for (const auto& name : names) params.push_back(verided::workflow::ParamDef::make(name, verided::workflow::ParamType::Kind::Any, false));
  return params;
}

// The inputs a callback is registered with are its settings, each of any kind and read when it
// runs; a callback registered with none is open: it is handed whatever reaches it.
verided::workflow::NodeSettings callback_settings(const std::vector<std::string>& inputs) {
  // Inputs of ["text"] give one entry and open = false; an empty list gives no entry and open =
  // true. The registry's takes_undeclared_keys reads the same flag.
  verided::workflow::NodeSettings declared;
  declared.open = inputs.empty();
  for (const auto& name : inputs) declared.entries.push_back({.key = name, .description = "Callback input"});
  return declared;
}

verided::workflow::NodeMetadata callback_metadata(std::string type_name, const std::vector<std::string>& inputs,
                                     const std::vector<std::string>& outputs) {
  verided::workflow::NodeMetadata m;
  // Reads type_name, so it must stay ahead of the next line, which moves the string away.
  m.description = "Python callback node: " + type_name;
  m.type_name = std::move(type_name);
  m.category = "callback";
  m.inputs = any_params(inputs);
  m.outputs = any_params(outputs);
  m.version = "0.1.0";
  m.author = "user";
  m.tags = {"python", "callback"};
  // Set even for a callback without inputs; CallbackNodeFactory::create dereferences it without a
  // check.
  m.settings = callback_settings(inputs);
  return m;
}

}  // namespace

// Looks at the calling thread only: a helper thread started by the callable does not see the
// callable's mark.
const void* calling_node_runtime_key() { return t_calling_runtime_key; }

std::vector<verided::workflow::ParamDef> clone_param_defs(const std::vector<verided::workflow::ParamDef>& params) { return params; }

// The metadata goes to the base class, and create reads it back through metadata(). The callable
// is wrapped once here, so making a node copies a shared pointer and needs no interpreter lock for
// the reference.
CallbackNodeFactory::CallbackNodeFactory(std::string type_name, const std::vector<std::string>& inputs,
                                         const std::vector<std::string>& outputs, PyRef callable,
                                         bool passes_context)
    : verided::workflow::NodeFactory(callback_metadata(std::move(type_name), inputs, outputs)),
      callable_(std::make_shared<const PyCallable>(std::move(callable))),
      passes_context_(passes_context) {}

verided::Result<std::unique_ptr<verided::workflow::Node>, verided::workflow::NodeError> CallbackNodeFactory::create(
    core::ValueMap config) const {
  const auto& m = metadata();
  // The configuration is only checked here; it is not stored in the node, whose values arrive as
  // the inputs of execute.
  if (auto keys = verided::nodes::settings::check_keys(m.type_name, *m.settings, config); !keys)
    return std::unexpected(std::move(keys).error());
  return std::make_unique<CallbackNode>(m.type_name, clone_param_defs(m.inputs), clone_param_defs(m.outputs),
                                        callable_, passes_context_);
}

std::function<bool(std::string_view)> py_text_predicate(PyRef callable) {
  // std::function may copy its target. Copies share this one holder instead of each taking a
  // Python reference, which would need the interpreter lock.
  auto shared = std::make_shared<const PyCallable>(std::move(callable));
  return [shared](std::string_view text) {
    GilAcquire gil;
    PyRef arg = PyRef::steal(ToPython<std::string_view>::convert(text));
    PyRef result = arg ? PyRef::steal(PyObject_CallFunctionObjArgs(shared->object.get(), arg.get(), nullptr)) : PyRef();
    Loader<BoolArg> verdict;
    // The order matters: a failed call leaves result null, and the short circuit keeps that null
    // away from the loader.
    const bool answer = result && verdict.load(result.get()) && verdict.get().value;
    // Runs on every path, so an error from the conversion, the call or the loader does not stay
    // pending on a thread that goes back to C++ code.
    PyErr_Clear();
    return answer;
  };
}

// Counts parameters by kind. (inputs, ctx=None) counts 2 and gives true; (inputs, *, ctx) and
// (inputs, *args) count 1 and give false, since keyword-only and variadic parameters are left out.
bool callable_takes_context(PyObject* callable) {
  PyRef inspect = PyRef::steal(PyImport_ImportModule("inspect"));
  // The comma operator clears the error and then yields false, a form the early exits below
  // repeat.
  if (!inspect) return PyErr_Clear(), false;
  PyRef signature = PyRef::steal(PyObject_CallMethod(inspect.get(), "signature", "O", callable));
  if (!signature) return PyErr_Clear(), false;
  PyRef parameters = PyRef::steal(PyObject_GetAttrString(signature.get(), "parameters"));
  if (!parameters) return PyErr_Clear(), false;
  PyRef parameter_class = PyRef::steal(PyObject_GetAttrString(inspect.get(), "Parameter"));
  if (!parameter_class) return PyErr_Clear(), false;
  PyRef positional_only = PyRef::steal(PyObject_GetAttrString(parameter_class.get(), "POSITIONAL_ONLY"));
  PyRef positional_or_keyword = PyRef::steal(PyObject_GetAttrString(parameter_class.get(), "POSITIONAL_OR_KEYWORD"));
  if (!positional_only || !positional_or_keyword) return PyErr_Clear(), false;
  PyRef values = PyRef::steal(PyObject_CallMethod(parameters.get(), "values", nullptr));
  if (!values) return PyErr_Clear(), false;
  PyRef iterator = PyRef::steal(PyObject_GetIter(values.get()));
  if (!iterator) return PyErr_Clear(), false;
  int positional = 0;
  while (PyRef parameter = PyRef::steal(PyIter_Next(iterator.get()))) {
    PyRef kind = PyRef::steal(PyObject_GetAttrString(parameter.get(), "kind"));
    if (!kind) {
      PyErr_Clear();
      // A parameter whose kind cannot be read is skipped, not counted, and the scan goes on.
      continue;
    }
    // A comparison that raises counts as unequal.
    auto equal = [&](PyObject* other) {
      int r = PyObject_RichCompareBool(kind.get(), other, Py_EQ);
      if (r < 0) PyErr_Clear();
      return r == 1;
    };
    if (equal(positional_only.get()) || equal(positional_or_keyword.get())) {
      if (++positional >= 2) return true;
    }
  }
  // PyIter_Next returns null both at the end and on an error, so a failed iteration also lands
  // here and counts as fewer than two.
  PyErr_Clear();
  return false;
}

}  // namespace verided::py::workflow
