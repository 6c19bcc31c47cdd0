// `_frametest`: a test-only extension module that exercises every mechanism of the
// binding frame (class builder, argument binding and conversion, borrow flags, exception
// types, the blocking bridge) on small native types of its own.
#include <Python.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/exception_type.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "core/async/runtime.hpp"

namespace py = verided::py;
namespace core = verided::core;

namespace frametest {

constinit const py::ExceptionType kFrameError{"_frametest.FrameError", "Root of the test errors.",
                                              &PyExc_RuntimeError};
constinit const py::ExceptionType kFrameSubError{"_frametest.FrameSubError", "A specific test error.", nullptr,
                                                 &kFrameError};

// Created only when first asked for, never at import: for the first-use race.
constinit const py::ExceptionType kLazyError{"_frametest.LazyError", "Created on first use.", nullptr,
                                             &kFrameSubError};
py::PyRef lazy_error_type() { return kLazyError.get(); }

// A small mutable value with a label.
struct Counter {
  std::int64_t value = 0;
  std::int64_t step = 1;
  std::string label;

  static Counter make(std::int64_t start, std::int64_t step, std::string label) {
    return Counter{start, step, std::move(label)};
  }
  static Counter zero() { return Counter{0, 1, "zero"}; }

  std::int64_t add(std::optional<std::int64_t> amount) {
    value += amount.value_or(step);
    return value;
  }
  std::int64_t get_value() const { return value; }
  void set_value(std::int64_t v) { value = v; }
  std::string describe(std::string_view prefix, std::optional<std::string> suffix) const {
    return fmt::format("{}{}{}", prefix, value, suffix.value_or(""));
  }
  std::string repr() const { return fmt::format("Counter(value={}, label='{}')", value, label); }
  bool operator==(const Counter& o) const { return value == o.value && label == o.label; }

  // Calls back into Python while the object is held exclusively / shared.
  py::PyRef call_exclusive(py::PyRef callback) { return py::PyRef::steal(PyObject_CallNoArgs(callback.get())); }
  py::PyRef call_shared(py::PyRef callback) const { return py::PyRef::steal(PyObject_CallNoArgs(callback.get())); }

  std::int64_t absorb(const Counter& other) {
    value += other.value;
    return value;
  }
  void push_into(Counter& target) const { target.value += value; }
};

std::string class_name(PyTypeObject* cls) {
  py::PyRef name = py::PyRef::steal(PyType_GetName(cls));
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  return text ? text : "?";
}

// Owns a runtime; its blocking methods go through the bridge.
struct Pool {
  std::shared_ptr<core::Runtime> runtime;

  Pool(Pool&&) = default;
  explicit Pool(std::shared_ptr<core::Runtime> rt) : runtime(std::move(rt)) {}
  ~Pool() {
    // Joining the workers with the lock held would deadlock against a worker waiting for it.
    if (runtime && py::gil_held()) {
      py::GilRelease unlocked;
      runtime.reset();
    }
  }

  static std::expected<Pool, py::ErrorValue> make(std::uint64_t workers, bool single_threaded) {
    auto rt = core::Runtime::create({single_threaded ? core::RuntimeFlavour::SingleThread
                                                     : core::RuntimeFlavour::MultiThread,
                                     workers, "frametest"});
    if (!rt) return std::unexpected(py::runtime_error(rt.error().message));
    return Pool(std::move(*rt));
  }

  void sleep_ms(std::uint64_t ms) const {
    py::block_on(*runtime, core::sleep_for(std::chrono::milliseconds(ms)));
  }

  // Runs the callable on a worker thread (holding the interpreter lock there) and returns
  // its result; a Python exception comes back as a RuntimeError with its rendering.
  std::expected<py::PyRef, py::ErrorValue> call_on_worker(py::PyRef callback) const {
    auto task = [](py::PyRef cb) -> core::Task<std::expected<py::PyRef, py::ErrorValue>> {
      py::GilAcquire locked;
      py::PyRef result = py::PyRef::steal(PyObject_CallNoArgs(cb.get()));
      if (!result) co_return std::unexpected(py::runtime_error(py::take_pending_error_text()));
      co_return std::move(result);
    };
    return py::block_on(*runtime, task(std::move(callback)));
  }

  std::uint64_t live_threads() const { return runtime->live_threads(); }
};

// A class without a module path in its name.
struct Bare {
  std::int64_t n = 0;
  static Bare make() { return Bare{}; }
};

// A class without a constructor; instances come from `make_token`.
struct Token {
  std::string text;
};
Token make_token(std::string text);

// A class whose definition is malformed (parameter count mismatch): building it fails.
struct Broken {
  void f(std::int64_t) {}
};

// Module-level functions, one per extractable type, each echoing what it received.
std::string take_str(std::string v) { return v; }
std::string take_view(std::string_view v) { return std::string(v); }
std::int64_t take_i64(std::int64_t v) { return v; }
std::uint64_t take_u64(std::uint64_t v) { return v; }
double take_f64(double v) { return v; }
bool take_bool(bool v) { return v; }
std::vector<std::int64_t> take_list(std::vector<std::int64_t> v) { return v; }
std::optional<std::string> take_opt(std::optional<std::string> v) { return v; }
std::int64_t take_counter(const Counter& c) { return c.value; }
std::string three(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d, std::int64_t e) {
  return fmt::format("{} {} {} {} {}", a, b, c, d, e);
}

std::expected<void, py::ErrorValue> raise_sub_error(std::string message) {
  return std::unexpected(py::custom_error(kFrameSubError, std::move(message)));
}
void throw_native(std::string message) { throw std::runtime_error(message); }
py::PyRef broken_class();  // defined once Broken is bound

PyObject* answer_attr() { return PyLong_FromLong(42); }

}  // namespace frametest

using frametest::Bare;
using frametest::Broken;
using frametest::Counter;
using frametest::Pool;
using frametest::Token;

template <>
struct py::PyClass<Counter> {
  static ClassDef<Counter> define() {
    return ClassDef<Counter>("_frametest.Counter", "A counter that steps.")
        .constructor<&Counter::make>({"start", arg("step", 1), kwarg("label", "counter")})
        .method<&Counter::add>("add", "Adds amount (default: the step); returns the value.", {arg("amount", none)})
        .method<&Counter::describe>("describe", "The value between prefix and suffix.",
                                    {"prefix", kwarg("suffix", none)})
        .method<&Counter::call_exclusive>("call_exclusive", "Calls back while held exclusively.", {"callback"})
        .method<&Counter::call_shared>("call_shared", "Calls back while held shared.", {"callback"})
        .method<&Counter::absorb>("absorb", "Adds another counter's value.", {"other"})
        .method<&Counter::push_into>("push_into", "Adds this value to the target.", {"target"})
        .static_method<&Counter::zero>("zero", "A counter at zero.")
        .class_method<&frametest::class_name>("class_name", "The name of the class it is called on.")
        .property<&Counter::get_value, &Counter::set_value>("value", "The current value.")
        .getter<&Counter::label>("label", "The label.")
        .repr<&Counter::repr>()
        .equality()
        .class_attr("ANSWER", &frametest::answer_attr)
        .subclassable();
  }
};

template <>
struct py::PyClass<Pool> {
  static ClassDef<Pool> define() {
    return ClassDef<Pool>("_frametest.Pool", "Owns a runtime with its own workers.")
        .constructor<&Pool::make>({arg("workers", 1), kwarg("single_threaded", false)})
        .method<&Pool::sleep_ms>("sleep_ms", "Sleeps on the runtime, blocking the caller.", {"ms"})
        .method<&Pool::call_on_worker>("call_on_worker", "Calls the callable on a worker thread.", {"callback"})
        .getter<&Pool::live_threads>("live_threads", "Worker threads running now.");
  }
};

template <>
struct py::PyClass<Bare> {
  static ClassDef<Bare> define() {
    return ClassDef<Bare>("Bare", "A class without a module path.").constructor<&Bare::make>();
  }
};

template <>
struct py::PyClass<Token> {
  static ClassDef<Token> define() {
    return ClassDef<Token>("_frametest.Token", "Made by make_token().").getter<&Token::text>("text");
  }
};

template <>
struct py::PyClass<Broken> {
  static ClassDef<Broken> define() {
    return ClassDef<Broken>("_frametest.Broken", "Never builds.").method<&Broken::f>("f", "", {"a", "b"});
  }
};

frametest::Token frametest::make_token(std::string text) { return Token{std::move(text)}; }

py::PyRef frametest::broken_class() {
  PyTypeObject* t = py::type_object<Broken>();
  return py::PyRef::steal(t ? Py_NewRef(reinterpret_cast<PyObject*>(t)) : nullptr);
}

namespace {

int frametest_exec(PyObject* module) {
  py::BindingEntry entry;
  using namespace frametest;
  if (py::add_class<Counter>(module) < 0 || py::add_class<Pool>(module) < 0 || py::add_class<Bare>(module) < 0 ||
      py::add_class<Token>(module) < 0 ||
      py::add_exception(module, "FrameError", kFrameError) < 0 ||
      py::add_exception(module, "FrameSubError", kFrameSubError) < 0 ||
      py::add_exception(module, "PanicException", py::panic_exception()) < 0)
    return -1;
  PyMethodDef* functions[] = {
      py::function_def<&take_str>("take_str", "", {"x"}),
      py::function_def<&take_view>("take_view", "", {"x"}),
      py::function_def<&take_i64>("take_i64", "", {"x"}),
      py::function_def<&take_u64>("take_u64", "", {"x"}),
      py::function_def<&take_f64>("take_f64", "", {"x"}),
      py::function_def<&take_bool>("take_bool", "", {"x"}),
      py::function_def<&take_list>("take_list", "", {"x"}),
      py::function_def<&take_opt>("take_opt", "", {py::arg("x", py::none)}),
      py::function_def<&take_counter>("take_counter", "", {"x"}),
      py::function_def<&three>("three", "Three required, one optional, one keyword-only.",
                               {"a", "b", "c", py::arg("d", 4), py::kwarg("e")}),
      py::function_def<&raise_sub_error>("raise_sub_error", "Raises FrameSubError.", {"message"}),
      py::function_def<&throw_native>("throw_native", "Throws a C++ exception.", {"message"}),
      py::function_def<&lazy_error_type>("lazy_error_type", "The lazily created error type."),
      py::function_def<&make_token>("make_token", "A token holding the text.", {"text"}),
      py::function_def<&broken_class>("broken_class", "Builds the malformed class."),
  };
  for (PyMethodDef* def : functions)
    if (py::add_function(module, def) < 0) return -1;
  return 0;
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&frametest_exec)}, {0, nullptr}};
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_frametest", "Test module of the binding frame.", 0, nullptr,
                          slots, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__frametest() {
  return PyModuleDef_Init(&definition);
}
