// Python callables as workflow node types. A CallbackNodeFactory is what
// `NodeRegistry.register_callback` registers: the type's metadata, the callable and whether
// the callable also takes an `ExecutionContext`. Its nodes call the callable under the
// interpreter lock with the node's inputs as a dict and take the returned dict as outputs;
// every failure becomes a node error with a fixed text and leaves no Python error pending.
//
// Thread safety: nodes run on the engine's workers, several at a time; each call takes the
// interpreter lock for its whole duration. The callable's reference may be dropped on any
// thread (through the deferred pool when the lock is not held).
#pragma once

#include <Python.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/frame/py_ref.hpp"
#include "workflow/node.hpp"

namespace verided::py::workflow {

// The `runtime_key` of the node whose callable this thread is running now, or null. A run
// the callable starts and waits for on that same runtime borrows the node's permit.
const void* calling_node_runtime_key();

// The shared reference to the callable that a factory and all of its nodes hold.
struct PyCallable {
  explicit PyCallable(PyRef callable) : object(std::move(callable)) {}
  PyRef object;
};

class CallbackNodeFactory final : public verided::workflow::NodeFactory {
 public:
  // `inputs` and `outputs` are the declared port names, each accepting any value.
  CallbackNodeFactory(std::string type_name, const std::vector<std::string>& inputs,
                      const std::vector<std::string>& outputs, PyRef callable, bool passes_context);

  // Refuses a configuration key beyond the registered inputs (unless it registered none, or
  // the configuration opts out); the configuration is otherwise read as the node's inputs.
  verided::Result<std::unique_ptr<verided::workflow::Node>, verided::workflow::NodeError> create(core::ValueMap config) const override;

  bool passes_context() const { return passes_context_; }

 private:
  std::shared_ptr<const PyCallable> callable_;
  bool passes_context_;
};

// Whether `callable` takes at least two positional parameters (positional-only or
// positional-or-keyword, defaults allowed), as `inspect.signature` reports them; false
// when it cannot be inspected. Requires the lock; leaves no error pending.
bool callable_takes_context(PyObject* callable);

// A Python callable as a predicate over text, callable from any thread: each call takes
// the interpreter lock, passes the text as the one argument and reads the result as a bool
// (or numpy bool). A raising call or any other result answers false. The predicate owns a
// reference to the callable, released with it.
std::function<bool(std::string_view)> py_text_predicate(PyRef callable);

// Copies of declared parameters; the names' text is shared, not duplicated.
std::vector<verided::workflow::ParamDef> clone_param_defs(const std::vector<verided::workflow::ParamDef>& params);

}  // namespace verided::py::workflow

