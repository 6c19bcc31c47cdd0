#include "bindings/python/pellix/py_stream_handler.hpp"

#include <string>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/pellix/stream_handlers.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"

namespace verided::py::pellix {

namespace streaming = ::verided::pellix::agents::streaming;

namespace py_stream_handler_ops {
namespace {

constexpr std::string_view kHandlerTarget = "_verided::pellix::streaming";

// Calls the Python object's callbacks by name at each call, so any object with such
// methods serves; a failing callback is logged and the run goes on.
class PythonStreamHandler final : public streaming::StreamHandler {
 public:
  explicit PythonStreamHandler(PyObject* object) : object_(Py_NewRef(object)) {}
  PythonStreamHandler(const PythonStreamHandler&) = delete;
  PythonStreamHandler& operator=(const PythonStreamHandler&) = delete;
  ~PythonStreamHandler() override {
    // Past interpreter exit the object is left alone: the interpreter may be gone.
    if (interpreter_exiting()) return;
    if (gil_held())
      Py_DECREF(object_);
    else
      defer_decref(object_);
  }

  void on_start() override { call("on_start", nullptr); }
  void on_token(std::string_view chunk) override { call("on_token", &chunk); }
  void on_end(std::string_view full_text) override { call("on_end", &full_text); }
  void on_error(const streaming::AgentError& error) override {
    const std::string text = error.to_string();
    const std::string_view view(text);
    call("on_error", &view);
  }

 private:
  void call(const char* callback, const std::string_view* text) const {
    if (interpreter_exiting()) return;
    if (gil_held()) {
      call_locked(callback, text);
      return;
    }
    GilAcquire gil;
    call_locked(callback, text);
  }

  void call_locked(const char* callback, const std::string_view* text) const {
    PyRef method = pycall::attr(object_, callback);
    PyRef result;
    if (method && text == nullptr) {
      result = pycall::call0(method.get());
    } else if (method) {
      PyRef arg = PyRef::steal(PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size())));
      if (arg) result = pycall::call1(method.get(), arg.get());
    }
    if (result) return;
    // The exception text may quote connection URLs with their credentials.
    observability::emit(observability::Level::Error, kHandlerTarget, "Python stream handler callback raised an exception",
                        {{"callback", callback},
                         {"error", ::verided::redact::url_mask::mask_urls_in_text(take_pending_error_text())}});
  }

  PyObject* object_;
};

// The native handler behind one of the ready-made handler classes, or null.
template <class Front>
const Front* ready_made(PyObject* object) {
  PyTypeObject* type = type_object<Front>();
  if (type == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  if (!PyObject_TypeCheck(object, type)) return nullptr;
  return &Instance<Front>::of(object)->value();
}

}  // namespace
}  // namespace py_stream_handler_ops

std::shared_ptr<streaming::StreamHandler> resolve_stream_handler(PyObject* object) {
  using namespace py_stream_handler_ops;  // NOLINT: scoped to this routine
  if (const auto* collector = ready_made<PyTokenCollector>(object)) return collector->collector;
  if (const auto* channel = ready_made<PyChannelStreamHandler>(object)) return channel->handler;
  return std::make_shared<PythonStreamHandler>(object);
}

}  // namespace verided::py::pellix
