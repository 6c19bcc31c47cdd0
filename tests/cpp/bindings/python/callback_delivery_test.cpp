// Python event handlers run by the dispatch thread, in an interpreter embedded in the test: a
// handler that raises is reported by one warning per failure under the event-bus target,
// naming the exception's type and its text (or that the text could not be had), and still
// receives every later delivery; a value of the event that cannot become a Python object
// leaves only its own key out of the dict, silently.
#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "bindings/python/events/callback_delivery.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "events/domain_event.hpp"
#include "support/event_capture.hpp"

namespace {

using verided::py::PyRef;
namespace obs = verided::observability;

constexpr char kHandlers[] = R"(
import threading
seen, keys = [], []
done = threading.Event()

class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")

def failing(event):
    n = event["payload"]["n"]
    seen.append(n)
    if n == 2:
        done.set()
        return "ignored"
    if n == 0:
        raise ValueError("boom")
    raise Unprintable()

def record_keys(event):
    keys.append(list(event))
    done.set()
)";

constexpr std::string_view kTarget = "_verided::event_bus";

// Runs Python statements in __main__; false with the error printed when they raise.
bool run(const char* code) {
  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  PyRef compiled = PyRef::steal(Py_CompileString(code, "<test>", Py_file_input));
  PyRef result = compiled ? PyRef::steal(PyEval_EvalCode(compiled.get(), globals, globals)) : PyRef();
  if (!result) PyErr_Print();
  return static_cast<bool>(result);
}

// One interpreter for the whole binary, with the lock released between tests.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    Py_InitializeEx(0);
    ASSERT_TRUE(run(kHandlers));
    released_ = PyEval_SaveThread();
  }
  void TearDown() override {
    PyEval_RestoreThread(released_);
    // Interpreter exit stops the dispatch thread after what is queued.
    EXPECT_EQ(Py_FinalizeEx(), 0);
  }

 private:
  PyThreadState* released_ = nullptr;
};

const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// Subscribes the function of __main__ named `name`, delivers the events and waits until the
// Python side sets `done`; returns with the lock held and the handler dropped.
class Delivering {
 public:
  explicit Delivering(const char* name) : gil_(PyGILState_Ensure()) {
    EXPECT_TRUE(run("done.clear()"));
    PyObject* function = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), name);
    handler_ = verided::py::events::python_event_handler(PyRef::borrow(function));
  }
  ~Delivering() {
    handler_.reset();
    PyGILState_Release(gil_);
  }

  void deliver(std::vector<verided::events::DomainEvent> events) {
    PyThreadState* state = PyEval_SaveThread();
    auto runtime = verided::async::Runtime::create();
    for (auto& event : events) (*runtime)->block_on(handler_->handle(std::move(event)));
    PyEval_RestoreThread(state);
    EXPECT_TRUE(run("assert done.wait(10)"));
  }

 private:
  PyGILState_STATE gil_;
  std::shared_ptr<verided::events::EventHandler> handler_;
};

verided::events::DomainEvent numbered(std::int64_t n) {
  verided::core::json::JsonObject payload{{"n", verided::core::json::Json(n)}};
  return verided::events::DomainEvent::create("e", "t", "a", verided::core::json::Json(std::move(payload)));
}

TEST(PythonEventHandler, ARaisingHandlerIsWarnedAboutAndKeepsReceiving) {
  verided::testing::DiagCapture capture(obs::Level::Warn);
  {
    Delivering delivering("failing");
    delivering.deliver({numbered(0), numbered(1), numbered(2)});
    EXPECT_TRUE(run("assert seen == [0, 1, 2], seen"));
  }
  std::vector<std::string> warnings;
  for (const auto& e : capture.events_for(kTarget)) {
    EXPECT_EQ(e.level, obs::Level::Warn);
    warnings.push_back(e.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"Python event handler error: ValueError: boom",
                                                "Python event handler error: Unprintable: <exception str() failed>"}));
}

TEST(PythonEventHandler, AValueThatCannotConvertLeavesOnlyItsKeyOut) {
  verided::testing::DiagCapture capture(obs::Level::Trace);
  {
    Delivering delivering("record_keys");
    // Not UTF-8, so no Python str can hold it.
    delivering.deliver({verided::events::DomainEvent::create("e", "t", "\xff", verided::core::json::Json())});
    EXPECT_TRUE(run("assert keys == [['id', 'event_type', 'topic', 'schema_version', 'correlation_id', "
                    "'causation_id', 'timestamp', 'payload', 'metadata']], keys"));
    EXPECT_EQ(PyErr_Occurred(), nullptr);
  }
  EXPECT_TRUE(capture.events_for(kTarget).empty());
}

}  // namespace
