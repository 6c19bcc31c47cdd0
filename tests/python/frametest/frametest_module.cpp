// `_frametest`: a test-only extension module that exercises every mechanism of the
// binding frame (class builder, argument binding and conversion, borrow flags, exception
// types, the blocking bridge) on small native types of its own.
#include <Python.h>

#include <atomic>
#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <cerrno>
#include <new>
#include <system_error>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "bindings/python/a2a/a2a_exceptions.hpp"
#include "bindings/python/frame/native_exception.hpp"
#include "bindings/python/a2a/a2a_functions.hpp"
#include "bindings/python/align_serving/align_serving_functions.hpp"
#include "bindings/python/workflow/workflow_exceptions.hpp"
#include "bindings/python/delegate/delegate_exceptions.hpp"
#include "bindings/python/enterprise_security/enterprise_exceptions.hpp"
#include "bindings/python/governed_runtime/governed_runtime_exceptions.hpp"
#include "bindings/python/locks/lock_exceptions.hpp"
#include "bindings/python/mcp/mcp_exceptions.hpp"
#include "bindings/python/pellix/llm_exceptions.hpp"
#include "bindings/python/rag_diagnostics/rag_diagnostics_functions.hpp"
#include "bindings/python/rag_provenance/rag_provenance_functions.hpp"
#include "rag_provenance_hooks.hpp"
#include "bindings/python/schedule/scheduler_exceptions.hpp"
#include "bindings/python/vantor/caller_clearance.hpp"
#include "bindings/python/vantor/clearance_guard.hpp"
#include "bindings/python/vantor/data_classification.hpp"
#include "bindings/python/vantor/vantor_exceptions.hpp"
#include "bindings/python/velder/velder_exceptions.hpp"
#include "bindings/python/vrix/vrix_exceptions.hpp"
#include "bindings/python/zarn/zarn_exceptions.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "core/error.hpp"
#include "redact/driver_error.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/converted_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/exception_type.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "async/runtime.hpp"
#include "core/json/reader.hpp"

namespace py = verided::py;
namespace core = verided::core;
namespace async = verided::async;

namespace frametest {

// The address of PyExc_RuntimeError is stored and not its value, since the value is known just at
// run time and the object must be initialised at compile time.
constinit const py::ExceptionType kFrameError{"_frametest.FrameError", "Root of the test errors.",
                                              &PyExc_RuntimeError};
// A built-in base goes in the third place and a base defined by the frame in the fourth. Python
// code can thus catch this error as FrameError or as RuntimeError.
constinit const py::ExceptionType kFrameSubError{"_frametest.FrameSubError", "A specific test error.", nullptr,
                                                 &kFrameError};

// Created only when first asked for, never at import: for the first-use race.
constinit const py::ExceptionType kLazyError{"_frametest.LazyError", "Created on first use.", nullptr,
                                             &kFrameSubError};
// The first call creates the type, below FrameSubError. frametest_exec must not add kLazyError to
// the module, or the race of several first callers could no longer be provoked.
py::PyRef lazy_error_type() { return kLazyError.get(); }

// A small mutable value with a label.
struct Counter {
  std::int64_t value = 0;
  // The amount that add uses when the caller gives none.
  std::int64_t step = 1;
  std::string label;

  // The values go to the fields in the order of their declaration. The defaults that Python sees
  // for step and label are set in the class definition further down, not here.
  static Counter make(std::int64_t start, std::int64_t step, std::string label) {
    return Counter{start, step, std::move(label)};
  }
  static Counter zero() { return Counter{0, 1, "zero"}; }

  // An absent amount means the step, but an explicit 0 stays 0. With value 10 and step 3, add()
  // gives 13 and add(5) after it gives 18.
  std::int64_t add(std::optional<std::int64_t> amount) {
    value += amount.value_or(step);
    return value;
  }
  std::int64_t get_value() const { return value; }
  // Reads the same number as get_value, but is bound as a method while get_value serves the
  // property.
  std::int64_t peek() const { return value; }
  void set_value(std::int64_t v) { value = v; }
  // An absent suffix adds nothing: for value 7, prefix "<" and suffix ">" give "<7>", and "<"
  // alone gives "<7".
  std::string describe(std::string_view prefix, std::optional<std::string> suffix) const {
    return fmt::format("{}{}{}", prefix, value, suffix.value_or(""));
  }
  std::string repr() const { return fmt::format("Counter(value={}, label='{}')", value, label); }
  // The step is left out, so two counters with the same value and label are equal even if they
  // step differently.
  bool operator==(const Counter& o) const { return value == o.value && label == o.label; }

  // Calls back into Python while the object is held exclusively / shared.
  py::PyRef call_exclusive(py::PyRef callback) { return py::PyRef::steal(PyObject_CallNoArgs(callback.get())); }
  // Being const is what makes this the shared case, as against call_exclusive. When the callback
  // raises, the null result is passed on with the Python error still pending.
  py::PyRef call_shared(py::PyRef callback) const { return py::PyRef::steal(PyObject_CallNoArgs(callback.get())); }

  // Needs this counter exclusively and the other one shared, so c.absorb(c) asks for both kinds of
  // hold on one object.
  std::int64_t absorb(const Counter& other) {
    value += other.value;
    return value;
  }
  // The reverse of absorb: this counter is held shared and the argument is the one that changes.
  void push_into(Counter& target) const { target.value += value; }
};

// The text points into the name object, so it is copied into the returned string before `name` is
// released. "?" stands for a failure of either call.
std::string class_name(PyTypeObject* cls) {
  py::PyRef name = py::PyRef::steal(PyType_GetName(cls));
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  return text ? text : "?";
}

// Owns a runtime; its blocking methods go through the bridge.
struct Pool {
  std::shared_ptr<async::Runtime> runtime;
  // Counts the callers of meet. It sits behind a shared pointer because the tasks hold it too and
  // because an atomic could not be moved with the Pool. It is not reset: after two calls of
  // meet(2) it stands at 2, and a third such call returns at once.
  std::shared_ptr<std::atomic<std::uint64_t>> arrived = std::make_shared<std::atomic<std::uint64_t>>(0);

  // Has to be spelled out, since the destructor below suppresses the implicit move, and make needs
  // it to put the Pool in its result. A moved-from Pool has a null runtime, which the destructor
  // checks for.
  Pool(Pool&&) = default;
  explicit Pool(std::shared_ptr<async::Runtime> rt) : runtime(std::move(rt)) {}
  ~Pool() {
    // Joining the workers with the lock held would deadlock against a worker waiting for it.
    if (runtime && py::gil_held()) {
      // The reset has to happen inside this block, while the lock is released. Left to the
      // member's own destructor, it would run after the lock had been taken back.
      py::GilRelease unlocked;
      runtime.reset();
    }
  }

  // A factory and not a constructor, so that a runtime that cannot start becomes a RuntimeError
  // with the runtime's message.
  static std::expected<Pool, py::ErrorValue> make(std::uint64_t workers, bool single_threaded) {
    auto rt = async::Runtime::create({single_threaded ? async::RuntimeFlavour::SingleThread
                                                     : async::RuntimeFlavour::MultiThread,
                                     workers, "frametest"});
    if (!rt) return std::unexpected(py::runtime_error(rt.error().message));
    return Pool(std::move(*rt));
  }

  void sleep_ms(std::uint64_t ms) const {
    py::block_on(*runtime, async::sleep_for(std::chrono::milliseconds(ms)));
  }

  // Blocks the caller until `parties` calls are inside at once: calls that cannot be in
  // flight together never return.
  void meet(std::uint64_t parties) const {
    // The counter and the limit are parameters and not captures, so they are kept in the coroutine
    // itself. For meet(2) the first caller raises the count to 1 and polls; the second raises it
    // to 2 and both leave.
    auto task = [](std::shared_ptr<std::atomic<std::uint64_t>> count, std::uint64_t n) -> async::Task<void> {
      // Waiting is a suspended sleep and not a blocked thread, so even one worker can serve
      // several callers that wait for one another.
      count->fetch_add(1);
      while (count->load() < n) co_await async::sleep_for(std::chrono::milliseconds(1));
    };
    py::block_on(*runtime, task(arrived, parties));
  }

  // Runs the callable on a worker thread (holding the interpreter lock there) and returns
  // its result; a Python exception comes back as a RuntimeError with its rendering.
  std::expected<py::PyRef, py::ErrorValue> call_on_worker(py::PyRef callback) const {
    // The lock is taken inside the task, on the worker. A Python error is pending per thread, so
    // it has to be turned into text there; the calling thread would not see it.
    auto task = [](py::PyRef cb) -> async::Task<std::expected<py::PyRef, py::ErrorValue>> {
      py::GilAcquire locked;
      py::PyRef result = py::PyRef::steal(PyObject_CallNoArgs(cb.get()));
      if (!result) co_return std::unexpected(py::runtime_error(py::take_pending_error_text()));
      co_return std::move(result);
    };
    // The calling thread must not hold the interpreter lock while it waits here, since the worker
    // needs that lock to run the callable. This is what makes the method a test of the bridge.
    return py::block_on(*runtime, task(std::move(callback)));
  }

  std::uint64_t live_threads() const { return runtime->live_threads(); }
};

// Owns a runtime through a GuardedRuntime, as the module's objects do.
struct Owner {
  py::GuardedRuntime runtime;

  // Like Pool::make, but the runtime is wrapped in the guard, so Owner needs no destructor of its
  // own.
  static std::expected<Owner, py::ErrorValue> make(std::uint64_t workers) {
    auto rt = async::Runtime::create({async::RuntimeFlavour::MultiThread, workers, "frametest-own"});
    if (!rt) return std::unexpected(py::runtime_error(rt.error().message));
    return Owner{py::GuardedRuntime::wrap(std::move(*rt))};
  }

  std::expected<void, py::ErrorValue> sleep_ms(std::uint64_t ms) const {
    // Access can be refused, and the refusal is passed on as the Python error. The handle stays in
    // scope until block_on has returned. The first star opens the result, the second reaches the
    // runtime.
    auto handle = runtime.access();
    if (!handle) return std::unexpected(std::move(handle.error()));
    py::block_on(**handle, async::sleep_for(std::chrono::milliseconds(ms)));
    return {};
  }

  // Gives a second owner of the same runtime; a later release on one of the two gives up just that
  // one's reference.
  Owner share() const { return Owner{runtime.share()}; }
  void release() { runtime.release(); }

  // Hands this holder to a task on the pool's runtime, which lets go of it there; returns
  // how long the release took inside the task, in seconds.
  double release_inside(const Pool& pool) {
    // The holder is moved into the task, so this Owner has nothing left to release afterwards. The
    // pool has a runtime of its own, so the task runs on a thread that does not belong to the
    // released runtime.
    auto task = [](py::GuardedRuntime held) -> async::Task<double> {
      auto start = std::chrono::steady_clock::now();
      // Timed from inside the task: together with occupy_worker, the result shows whether the
      // release waited for the busy worker.
      held.release();
      co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    return py::block_on(*pool.runtime, task(std::move(runtime)));
  }

  // A task that keeps one worker busy (not suspended) for the given time, so a shutdown
  // has to wait for it.
  std::expected<void, py::ErrorValue> occupy_worker(std::uint64_t ms) const {
    // Returns as soon as the task has been spawned, so the caller can go on to release the runtime
    // while its worker is still busy.
    auto handle = runtime.access();
    if (!handle) return std::unexpected(std::move(handle.error()));
    (*handle)->spawn([](std::uint64_t n) -> async::Task<void> {
      // Blocks the thread itself, which co_await would not do. The duration arrives as a parameter
      // because the lambda object is gone when the spawning statement ends, while parameters are
      // kept in the coroutine.
      std::this_thread::sleep_for(std::chrono::milliseconds(n));
      co_return;
    }(ms));
    return {};
  }

  // A task that soon needs the interpreter lock: it calls the callable.
  std::expected<void, py::ErrorValue> spawn_lock_waiter(py::PyRef callback) const {
    auto handle = runtime.access();
    if (!handle) return std::unexpected(std::move(handle.error()));
    (*handle)->spawn([](py::PyRef cb) -> async::Task<void> {
      // The short sleep lets the caller return and begin its next step, such as a release, before
      // this task asks for the interpreter lock.
      co_await async::sleep_for(std::chrono::milliseconds(5));
      py::GilAcquire locked;
      py::PyRef ignored = py::PyRef::steal(PyObject_CallNoArgs(cb.get()));
      // Nobody waits for the outcome, so an error raised by the callable is dropped here and not
      // left pending on the worker thread.
      if (!ignored) PyErr_Clear();
    }(std::move(callback)));
    return {};
  }
};

// Compares with a str operand only.
struct Mode {
  std::string name;
  static Mode make(std::string name) { return Mode{std::move(name)}; }
  // The view refers to the stored name and is valid just as long as the Mode it came from.
  std::string_view text() const { return name; }
};

enum class Colour : std::uint8_t { Red, Green, Blue };

// The codes follow the order of declaration: Red is 0, Green 1 and Blue 2. Reordering the variants
// changes what Python reads.
std::uint64_t colour_code(const Colour& c) { return static_cast<std::uint64_t>(c); }
std::expected<py::PyRef, py::ErrorValue> colour_from_str(std::string_view name);  // once Colour is bound

// A stream that hands itself out for iteration and `with`.
struct Stream {
  std::int64_t left = 0;
  static Stream make(std::int64_t n) { return Stream{n}; }
  // False tells Python not to swallow an exception raised inside the `with` block.
  bool exit(py::PyRef, py::PyRef, py::PyRef) { return false; }
};

// Field getters of every conversion kind.
struct Stamp {
  core::UtcTime at;
  std::optional<std::string> note;
  std::uint64_t big = 0;
  // Seconds and nanoseconds are added up, so 1 and 1500000000 give 2.5 seconds after the epoch.
  // The sum is kept in 64-bit nanoseconds, which limits the range to about 292 years on either
  // side of 1970.
  static Stamp make(std::int64_t seconds, std::int64_t nanos, std::optional<std::string> note, std::uint64_t big) {
    auto t = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
    return Stamp{core::UtcTime::from(t), std::move(note), big};
  }
};

// A record with a field of every accessor kind; `hold` keeps it exclusively while Python
// code runs, `count` is a len() and `health` a small enumeration read as flags.
struct Record {
  // make casts a plain integer to this type, so the order is part of the interface: 0 is Healthy,
  // 1 Degraded and 2 Unhealthy.
  enum class Health { Healthy, Degraded, Unhealthy };
  std::uint64_t count = 0;
  double ratio = 0;
  bool flag = false;
  std::string name;
  std::optional<std::string> note;
  std::map<std::string, std::string> headers;
  Health health = Health::Healthy;
  // Sets ratio, flag and headers to fixed values that differ from the defaults of the fields, so a
  // test can tell that an accessor really read them. health is cast as it stands, so callers pass
  // 0 to 2.
  static Record make(std::uint64_t count, std::string name, std::optional<std::string> note, std::int64_t health) {
    return Record{count, 0.25, true, std::move(name), std::move(note), {{"a", "1"}, {"b", "2"}},
                  static_cast<Health>(health)};
  }
  std::size_t size() const { return count; }
};
// Counts add up, names join: the sum is a new record.
Record record_sum(const Record& a, const Record& b) {
  // A count of 2 named "a" plus a count of 3 named "b" gives 5 and "ab". Ratio, flag and health
  // come from the left operand; note and headers start out empty.
  return Record{a.count + b.count, a.ratio, a.flag, a.name + b.name, std::nullopt, {}, a.health};
}
py::PyRef record_hold(Record& self, py::PyRef fn) {
  // The name changes before the callback runs, so the "!" stays even if the callback raises.
  self.name += "!";
  return py::PyRef::steal(PyObject_CallNoArgs(fn.get()));
}

// Conversions seen from Python.
py::PyRef value_roundtrip(core::Value v) { return py::value_to_py(v); }
std::string value_kind(core::Value v) {
  // Indexed by the number of the kind, so this list has to keep the order in which the kinds of
  // core::Value are declared.
  static const char* names[] = {"Null", "Bool", "Integer", "Float", "String", "Bytes", "Array", "Object"};
  return names[static_cast<int>(v.kind())];
}
// Does nothing itself: the conversions on the way in and on the way out are what is being tested.
core::ValueMap map_roundtrip(core::ValueMap m) { return m; }
// The parser's own message is replaced by a fixed text, so a test can rely on it whatever the
// input was.
std::expected<core::json::Json, py::ErrorValue> parse_json(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return std::unexpected(py::value_error("invalid JSON"));
  return std::move(*doc);
}

// Every exception type the binding topics define, family by family.
const py::ExceptionType* const kExceptionTypes[]{
    &py::workflow::kSoftTimeLimitExceeded,
    &py::workflow::kGateUndetermined,
    &py::workflow::kTerminalRecordNotWritten,
    &py::schedule::kSchedulerError,
    &py::schedule::kInvalidCron,
    &py::schedule::kScheduleNotFound,
    &py::locks::kDistributedLockError,
    &py::locks::kLockAcquireTimeout,
    &py::locks::kLeaseStale,
    &py::vantor::kVantorDatabaseError,
    &py::vantor::kConstraintViolationError,
    &py::vantor::kUniqueViolationError,
    &py::vantor::kForeignKeyViolationError,
    &py::vantor::kNotNullViolationError,
    &py::vantor::kCheckViolationError,
    &py::vantor::kTenantRequiredError,
    &py::vantor::kTenantMismatchError,
    &py::vantor::kRowClassificationRequiredError,
    &py::vantor::kRowLockUnsupportedError,
    &py::vantor::kRowClassifiedAggregateRefusedError,
    &py::vantor::kRequiredFieldUnavailableError,
    &py::velder::kVelderError,
    &py::velder::kNotFoundError,
    &py::velder::kValidationError,
    &py::velder::kVelderPermissionError,
    &py::velder::kConflictError,
    &py::velder::kUnauthorizedError,
    &py::velder::kStaleSessionError,
    &py::velder::kSessionCustodyHeldError,
    &py::velder::kForgedProjectionError,
    &py::velder::kProjectionNotBoundError,
    &py::velder::kAuthorityRecordMismatchError,
    &py::velder::kAuthorityCapacityError,
    &py::velder::kHttpClientError,
    &py::velder::kServiceClientError,
    &py::velder::kServiceClientHttpError,
    &py::velder::kServiceClientHttpStatusError,
    &py::velder::kServiceClientSerializeError,
    &py::velder::kServiceClientDeserializeError,
    &py::velder::kServiceClientInvalidPathError,
    &py::velder::kServiceClientInvalidHeaderError,
    &py::pellix::kLlmError,
    &py::pellix::kLlmApiError,
    &py::pellix::kLlmAuthError,
    &py::pellix::kLlmProviderError,
    &py::pellix::kLlmTimeoutError,
    &py::pellix::kBudgetWindowExceeded,
    &py::governed_runtime::kGovernedRuntimeError,
    &py::governed_runtime::kGovernedEgressDenied,
    &py::vrix::kVrixError,
    &py::vrix::kVrixValidationError,
    &py::vrix::kVrixAuthorityError,
    &py::vrix::kVrixEnvelopeError,
    &py::vrix::kVrixConstraintError,
    &py::vrix::kVrixDelegationError,
    &py::delegate::kDelegateError,
    &py::delegate::kDelegateGenesisError,
    &py::delegate::kDelegateLifecycleError,
    &py::delegate::kDelegateAccessDeniedError,
    &py::delegate::kDelegateEnvelopeError,
    &py::delegate::kDelegateCascadeError,
    &py::delegate::kDelegateTenantIsolationError,
    &py::delegate::kDelegateCascadeWideningError,
    &py::delegate::kDelegateTighteningError,
    &py::delegate::kDelegateConformanceError,
    &py::zarn::kEnvelopeIntersectionError,
    &py::enterprise_security::kUnconstrainedPolicyWarning,
    &py::a2a::kA2AValidationError,
    &py::a2a::kA2ATransportError,
    &py::a2a::kRequiredFieldDisclosureError,
    &py::a2a::kA2ADisclosureMetadataError,
    &py::a2a::kA2AConformanceError,
    &py::mcp_bindings::kElicitationCancelledError,
    &py::mcp_bindings::kElicitationSchemaValidationError,
    &py::mcp_bindings::kElicitationTimeoutError,
    &py::mcp_bindings::kElicitationTransportReboundError,
    &py::mcp_bindings::kMcpHttpError,
};

py::PyRef exception_types() {
  py::PyRef list = py::PyRef::steal(PyList_New(0));
  // Asking a descriptor for its type creates it if need be. Any failure gives up the whole list
  // and returns a null reference, with the Python error left pending.
  for (const py::ExceptionType* e : kExceptionTypes) {
    py::PyRef type = e->get();
    if (!type) return {};
    // The "O" format takes a reference of its own to the type, and so does the append to the pair,
    // so the local references can be dropped at the end of each round.
    py::PyRef pair = py::PyRef::steal(Py_BuildValue("(sO)", py::detail::short_name(e->qualified_name), type.get()));
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) return {};
  }
  return list;
}

std::expected<std::uint64_t, py::ErrorValue> area_runtime(std::string_view area) {
  namespace sr = py::shared_runtime;
  // Starts out as the error, so a name that matches no branch falls through to it.
  std::expected<async::Runtime*, py::ErrorValue> rt = std::unexpected(py::value_error("unknown area"));
  if (area == "core") rt = sr::core();
  else if (area == "durability") rt = sr::durability();
  else if (area == "task-queue") rt = sr::task_queue();
  else if (area == "distributed-lock") rt = sr::distributed_lock();
  else if (area == "infra") rt = sr::infra();
  else if (area == "durable-metering") rt = sr::durable_metering();
  else if (area == "scheduler") rt = sr::scheduler();
  if (!rt) return std::unexpected(std::move(rt.error()));
  // The address serves as an identity: two calls that give the same number were served by the same
  // runtime object.
  return reinterpret_cast<std::uintptr_t>(*rt);
}

// Goes through area_runtime, so an unknown area is refused in the same way, and then turns the
// number back into the pointer it was made from. No address from outside is accepted.
std::expected<std::uint64_t, py::ErrorValue> area_runtime_workers(std::string_view area) {
  auto address = area_runtime(area);
  if (!address) return std::unexpected(std::move(address.error()));
  return reinterpret_cast<async::Runtime*>(*address)->live_threads();
}

// The capture step of the database framework's blocking calls, on a multi-threaded runtime
// from this (plain) thread: the verdict the operation decides by after it resumed on a
// worker, and the calling thread's unverified slot as it is once the call has returned.
async::Runtime& clearance_runtime() {
  // Created by the first call and then kept for the rest of the process; the initialisation of a
  // local static is safe against several first callers.
  static std::shared_ptr<async::Runtime> rt = *async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "clr"});
  return *rt;
}

// With `fail` the operation throws after its first step: the binding raises PanicException
// and the slot is restored on the way out.
py::PyRef blocking_clearance_verdict(bool fail) {
  auto seen = py::vantor::block_on_with_caller_clearance(
      clearance_runtime(), [](bool fail) -> async::Task<async::ClearanceVerdict> {
        // Forces a suspension before the verdict is read, so the read happens after the task has
        // resumed on a worker, where the caller's thread-local state is not at hand by itself.
        co_await async::sleep_for(std::chrono::milliseconds(2));
        if (fail) throw std::runtime_error("operation failed on purpose");
        co_return async::current_clearance_verdict();
      }(fail));
  py::PyRef verdict = py::PyRef::steal(
      py::ToPython<py::vantor::PyClearanceVerdict>::convert(py::vantor::PyClearanceVerdict::of(seen)));
  if (!verdict) return {};
  // Read after the blocking call has returned, on the calling thread, to show what the call left
  // in its slot.
  const async::CallerClearance after = async::current_caller_clearance();
  // An unset slot is shown as None, so it differs from a clearance of level 0.
  py::PyRef slot = py::PyRef::steal(after ? PyLong_FromLong(*after) : Py_NewRef(Py_None));
  if (!slot) return {};
  // PyTuple_Pack takes references of its own, so both local references may still be released on
  // return.
  return py::PyRef::steal(PyTuple_Pack(2, verdict.get(), slot.get()));
}

// A class without a module path in its name.
struct Bare {
  std::int64_t n = 0;
  static Bare make() { return Bare{}; }
};

// A class without a constructor; instances come from `make_token`.
struct Token {
  std::string text;
};
// Declared here and defined after the PyClass specialisation of Token, which has to come before
// any use that would instantiate it.
Token make_token(std::string text);

// A class whose definition is malformed (parameter count mismatch): building it fails.
struct Broken {
  // Takes one parameter, while the class definition below names two for it.
  void f(std::int64_t) {}
};

// Module-level functions, one per extractable type, each echoing what it received.
std::string take_str(std::string v) { return v; }
// The view is copied into a string, so the result does not depend on the argument's buffer.
std::string take_view(std::string_view v) { return std::string(v); }
std::int64_t take_i64(std::int64_t v) { return v; }
std::uint64_t take_u64(std::uint64_t v) { return v; }
double take_f64(double v) { return v; }
bool take_bool(bool v) { return v; }
std::vector<std::int64_t> take_list(std::vector<std::int64_t> v) { return v; }
std::optional<std::string> take_opt(std::optional<std::string> v) { return v; }
// The parameter is narrower than the result, so a number outside 32 bits has to be refused while
// the argument is converted; the body would not notice. take_u32 does the same without a sign.
std::int64_t take_i32(std::int32_t v) { return v; }
std::uint64_t take_u32(std::uint32_t v) { return v; }
std::vector<std::string> take_names(py::ExactList<std::string> v) { return v.items; }
std::uint64_t take_dict(py::DictArg v) { return static_cast<std::uint64_t>(PyDict_Size(v.dict.get())); }
// None gives None and an empty dict gives 0, so a test can tell the two apart.
std::optional<std::uint64_t> take_dict_or_none(py::DictOrNone v) {
  if (!v) return std::nullopt;
  return static_cast<std::uint64_t>(PyDict_Size(v->dict.get()));
}
// The limit itself is allowed: 0.5 passes and 0.51 is a ValueError.
std::expected<double, py::ErrorValue> at_most_half(double v) {
  if (v > 0.5) return std::unexpected(py::value_error("above one half"));
  return v;
}
// The check belongs to the parameter's type and has run before the body, which finds the accepted
// number in `value`.
double take_half(py::Converted<double, &at_most_half> v) { return v.value; }
// Claims that a Python error is pending although none has been set, to show how the boundary copes
// with that.
std::expected<void, py::ErrorValue> pending_without_error() { return std::unexpected(py::pending_error()); }
std::int64_t take_counter(const Counter& c) { return c.value; }
// Bound with d defaulting to 4 and e as keyword-only, so three(1, 2, 3, e=5) gives "1 2 3 4 5".
std::string three(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d, std::int64_t e) {
  return fmt::format("{} {} {} {} {}", a, b, c, d, e);
}

// Returns the error as a value; throw_native below covers the other route, an exception that
// travels through the binding.
std::expected<void, py::ErrorValue> raise_sub_error(std::string message) {
  return std::unexpected(py::custom_error(kFrameSubError, std::move(message)));
}
void throw_native(std::string message) { throw std::runtime_error(message); }

// Throws one of the operational failures the boundary turns into a Python exception.
void throw_operational(std::string kind) {
  // The branches differ in exception type and in error category, because the boundary has to tell
  // them apart. An unknown kind throws a logic_error, which is none of the operational failures.
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "timed_out") throw std::system_error(std::make_error_code(std::errc::timed_out), "wait");
  if (kind == "asio_aborted") throw boost::system::system_error(boost::asio::error::operation_aborted, "co_await");
  if (kind == "no_such_file") throw std::system_error(ENOENT, std::generic_category(), "open");
  throw std::logic_error("unknown kind " + kind);
}

// The same failure thrown on another thread, kept there and raised here under the lock, as
// a task's completion hands its exception over.
std::expected<void, py::ErrorValue> raise_operational_from_thread(std::string kind) {
  // Filled on the other thread and read after join, which orders the two accesses, so no lock is
  // needed.
  std::exception_ptr thrown;
  std::thread([&] {
    try {
      throw_operational(kind);
    } catch (...) {
      // Has to be caught here, since an exception leaving a thread's function would end the
      // process.
      thrown = std::current_exception();
    }
  }).join();
  // Puts the matching Python error in place on this thread; the return value then just says that
  // one is pending.
  py::raise_native_exception(thrown);
  return std::unexpected(py::pending_error());
}

// A native error chain for the cause mapping: each link its own text and the next as its
// source; the link at `driver_at` is a database driver error.
class ChainLink : public verided::ChainedError {
 public:
  ChainLink(std::string text, std::shared_ptr<const ChainLink> next) : text_(std::move(text)), next_(std::move(next)) {}
  std::string message() const override { return text_; }
  // A borrowed pointer into the next link, valid while this link lives. Null marks the end of the
  // chain.
  const verided::ChainedError* source() const override { return next_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const ChainLink> next_;
};

// Has both bases, so one object can be walked as a link of the chain and also be recognised as a
// database error. Both display_text and debug_text give the link's own message.
class DriverLink final : public ChainLink, public verided::redact::DriverError {
 public:
  using ChainLink::ChainLink;
  bool is_database_error() const override { return true; }
  std::string display_text() const override { return message(); }
  std::string debug_text() const override { return message(); }
  std::optional<std::string> code() const override { return "23505"; }
  std::optional<std::string> constraint_name() const override { return std::nullopt; }
  std::optional<std::string> table_name() const override { return std::nullopt; }
};

std::expected<void, py::ErrorValue> raise_with_causes(std::vector<std::string> causes, std::int64_t driver_at) {
  std::shared_ptr<const ChainLink> chain;
  // Builds from the last cause to the first, since each link needs its successor when it is made.
  // Testing before decrementing keeps the unsigned index from wrapping, and an empty list skips
  // the loop.
  for (std::size_t i = causes.size(); i-- > 0;) {
    // For causes ["a", "b"] and driver_at 1 the chain reads top, a, b, with b as the driver error.
    // An index outside the list, such as -1, makes a chain without one.
    if (static_cast<std::int64_t>(i) == driver_at)
      chain = std::make_shared<const DriverLink>(causes[i], std::move(chain));
    else
      chain = std::make_shared<const ChainLink>(causes[i], std::move(chain));
  }
  const ChainLink top("top", std::move(chain));
  return std::unexpected(py::with_causes(py::value_error("top"), top));
}
py::PyRef broken_class();  // defined once Broken is bound

// Returns a new reference. It is a function because the number object can be made just when the
// interpreter is running.
PyObject* answer_attr() { return PyLong_FromLong(42); }

}  // namespace frametest

using frametest::Bare;
using frametest::Colour;
using frametest::Mode;
using frametest::Owner;
using frametest::Stamp;
using frametest::Record;
using frametest::Stream;
using frametest::Broken;
using frametest::Counter;
using frametest::Pool;
using frametest::Token;

template <>
struct py::PyClass<Counter> {
  static ClassDef<Counter> define() {
    // Names are matched to the parameters by position, and kwarg marks those that must be given by
    // keyword. The default `none` for amount arrives as an empty optional, which is what makes add
    // fall back to the step.
    return ClassDef<Counter>("_frametest.Counter", "A counter that steps.")
        .constructor<&Counter::make>({"start", arg("step", 1), kwarg("label", "counter")})
        .method<&Counter::add>("add", "Adds amount (default: the step); returns the value.", {arg("amount", none)})
        .method<&Counter::describe>("describe", "The value between prefix and suffix.",
                                    {"prefix", kwarg("suffix", none)})
        .method<&Counter::call_exclusive>("call_exclusive", "Calls back while held exclusively.", {"callback"})
        .method<&Counter::call_shared>("call_shared", "Calls back while held shared.", {"callback"})
        .method<&Counter::absorb>("absorb", "Adds another counter's value.", {"other"})
        .method<&Counter::push_into>("push_into", "Adds this value to the target.", {"target"})
        .method<&Counter::peek>("peek", "The current value.")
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
    // The factory is bound as the constructor, so its error value is raised by Pool(...) itself.
    // The counter behind meet is not exposed to Python.
    return ClassDef<Pool>("_frametest.Pool", "Owns a runtime with its own workers.")
        .constructor<&Pool::make>({arg("workers", 1), kwarg("single_threaded", false)})
        .method<&Pool::sleep_ms>("sleep_ms", "Sleeps on the runtime, blocking the caller.", {"ms"})
        .method<&Pool::meet>("meet", "Returns once that many callers are inside at once.", {"parties"})
        .method<&Pool::call_on_worker>("call_on_worker", "Calls the callable on a worker thread.", {"callback"})
        .getter<&Pool::live_threads>("live_threads", "Worker threads running now.");
  }
};

template <>
struct py::PyClass<Owner> {
  static ClassDef<Owner> define() {
    // release_inside takes a Pool as its argument, which is the reason that both classes belong to
    // the same module.
    return ClassDef<Owner>("_frametest.Owner", "Owns a runtime through a GuardedRuntime.")
        .constructor<&Owner::make>({arg("workers", 1)})
        .method<&Owner::sleep_ms>("sleep_ms", "Sleeps on the owned runtime.", {"ms"})
        .method<&Owner::share>("share", "Another owner of the same runtime.")
        .method<&Owner::release>("release", "Lets go of this owner's reference.")
        .method<&Owner::release_inside>("release_inside", "Lets go of the reference inside a task of the pool.",
                                        {"pool"})
        .method<&Owner::occupy_worker>("occupy_worker", "Keeps a worker busy for ms milliseconds.", {"ms"})
        .method<&Owner::spawn_lock_waiter>("spawn_lock_waiter", "Spawns a task that calls back under the lock.",
                                           {"callback"});
  }
};

template <>
struct py::PyClass<Mode> {
  static ClassDef<Mode> define() {
    // No equality between two Mode objects is asked for here, just the comparison with text.
    return ClassDef<Mode>("_frametest.Mode", "Equal to the str of its name.")
        .constructor<&Mode::make>({"name"})
        .text_equality<&Mode::text>();
  }
};

template <>
struct py::PyClass<Colour> {
  static ClassDef<Colour> define() {
    // There is no constructor, so Python code gets its values from the class attributes or from
    // from_str.
    return ClassDef<Colour>("_frametest.Colour", "An enumeration with one object per variant.")
        .variant<Colour::Red>("Red")
        .variant<Colour::Green>("Green")
        .variant<Colour::Blue>("Blue")
        .static_method<&frametest::colour_from_str>("from_str", "The variant of the name.", {"name"})
        .getter<&frametest::colour_code>("code", "The variant's code.")
        .equality();
  }
};

template <>
struct py::PyClass<Stream> {
  static ClassDef<Stream> define() {
    // The three parameters of `__exit__` are those of Python's context manager protocol.
    // self_iterable covers the iteration and the entering of the block.
    return ClassDef<Stream>("_frametest.Stream", "Iterates and enters as itself.")
        .constructor<&Stream::make>({"n"})
        .method<&Stream::exit>("__exit__", "Leaves the block.", {"exc_type", "exc", "tb"})
        .self_iterable();
  }
};

template <>
struct py::PyClass<Stamp> {
  static ClassDef<Stamp> define() {
    // Two getters are given without a doc string, so that form is built as well.
    return ClassDef<Stamp>("_frametest.Stamp", "Fields of every getter kind.")
        .constructor<&Stamp::make>({"seconds", "nanos", arg("note", none), arg("big", 0)})
        .getter<&Stamp::at>("at", "When, as RFC 3339 text.")
        .getter<&Stamp::note>("note")
        .getter<&Stamp::big>("big");
  }
};

template <>
struct py::PyClass<Record> {
  static ClassDef<Record> define() {
    using H = Record::Health;
    // note is bound as a frozen field, unlike its neighbours. Health has flags for two of its
    // three variants, so Unhealthy shows as both being false.
    return ClassDef<Record>("_frametest.Record", "Fields of every record accessor kind.")
        .constructor<&Record::make>({"count", "name", arg("note", none), arg("health", 0)})
        .field<&Record::count>("count", "A count.")
        .field<&Record::ratio>("ratio")
        .field<&Record::flag>("flag")
        .field<&Record::name>("name")
        .frozen_field<&Record::note>("note")
        .field<&Record::headers>("headers")
        .field<&py::is_variant<&Record::health, H::Healthy>>("is_healthy")
        .field<&py::is_variant<&Record::health, H::Degraded>>("is_degraded")
        .method<&frametest::record_hold>("hold", "Calls fn while holding the record exclusively.", {"fn"})
        .addition<&frametest::record_sum>()
        .len<&Record::size>();
  }
};

template <>
struct py::PyClass<Bare> {
  static ClassDef<Bare> define() {
    // The name has no dot, unlike the other classes here, which covers the case where no module
    // part can be split off.
    return ClassDef<Bare>("Bare", "A class without a module path.").constructor<&Bare::make>();
  }
};

template <>
struct py::PyClass<Token> {
  static ClassDef<Token> define() {
    // Without a constructor here, make_token is the one source of instances in this module.
    return ClassDef<Token>("_frametest.Token", "Made by make_token().").getter<&Token::text>("text");
  }
};

template <>
struct py::PyClass<Broken> {
  static ClassDef<Broken> define() {
    // Two names for a method with one parameter. The mismatch shows when the class is built, so
    // frametest_exec does not register it; the import would fail otherwise.
    return ClassDef<Broken>("_frametest.Broken", "Never builds.").method<&Broken::f>("f", "", {"a", "b"});
  }
};

frametest::Token frametest::make_token(std::string text) { return Token{std::move(text)}; }

// Accepts lower-case names, although the class attributes are capitalised: "red" works and "Red"
// is a ValueError.
std::expected<py::PyRef, py::ErrorValue> frametest::colour_from_str(std::string_view name) {
  PyObject* made = nullptr;
  if (name == "red") made = py::variant_object<Colour, Colour::Red>();
  else if (name == "green") made = py::variant_object<Colour, Colour::Green>();
  else if (name == "blue") made = py::variant_object<Colour, Colour::Blue>();
  else return std::unexpected(py::value_error(fmt::format("unknown colour: {}", name)));
  // The reference from variant_object is taken over as it is; a null one passes through as a
  // failed call.
  return py::PyRef::steal(made);
}


py::PyRef frametest::broken_class() {
  // type_object keeps its own reference, so one more is taken before it is handed out. When the
  // type could not be built, the result is null and its error stays pending.
  PyTypeObject* t = py::type_object<Broken>();
  return py::PyRef::steal(t ? Py_NewRef(reinterpret_cast<PyObject*>(t)) : nullptr);
}

// The registration walk on a module of its own: two topics (the second one twice when
// `twice`) added in the order of `lines`, pairs of kind ("class", "exception",
// "function") and name.
PyMethodDef* take_str_record() { return py::function_def<&frametest::take_str>("take_str", "", {"x"}); }
// The topics offer one entry of each kind between them: a function and a class here, an exception
// in the second.
constexpr py::Provided kFirstTopic[]{py::fn<&take_str_record>(), py::cls<Token>()};
constexpr py::Provided kSecondTopic[]{py::exc<frametest::kFrameSubError>()};

std::expected<py::PyRef, py::ErrorValue> fill_module(std::vector<std::vector<std::string>> lines, bool twice) {
  std::vector<py::Listed> list;
  for (const auto& line : lines) {
    // Checked before line[0] and line[1] are read, since the rows come from Python and may have
    // any length.
    if (line.size() != 2) return std::unexpected(py::value_error("a line is (kind, name)"));
    const std::string& kind = line[0];
    // Any kind other than "class" and "exception" counts as a function, so a misspelt kind is not
    // refused here.
    auto k = kind == "class" ? py::EntryKind::Class : kind == "exception" ? py::EntryKind::Exception : py::EntryKind::Function;
    list.push_back({k, line[1]});
  }
  // A free-standing module that is not entered among the imported ones, so each call starts from
  // an empty one and tests do not disturb each other.
  py::PyRef module = py::PyRef::steal(PyModule_New("_filled"));
  if (!module) return std::unexpected(py::pending_error());
  // The second topic is in the array twice. The span below covers all three entries or just the
  // first two, which is how `twice` offers the same exception a second time.
  const std::span<const py::Provided> topics[]{kFirstTopic, kSecondTopic, kSecondTopic};
  if (py::add_in_listed_order(module.get(), list, std::span(topics, twice ? 3 : 2)) < 0)
    return std::unexpected(py::pending_error());
  return module;
}

namespace {

int frametest_exec(PyObject* module) {
  py::BindingEntry entry;
  using namespace frametest;
  // The tests run from left to right and stop at the first failure, whose Python error is still
  // pending when -1 is returned. PyClearanceVerdict is registered here as well, since
  // blocking_clearance_verdict returns one.
  if (py::add_class<Counter>(module) < 0 || py::add_class<Pool>(module) < 0 || py::add_class<Bare>(module) < 0 ||
      py::add_class<Token>(module) < 0 || py::add_class<Owner>(module) < 0 || py::add_class<Mode>(module) < 0 ||
      py::add_class<Colour>(module) < 0 || py::add_class<Stream>(module) < 0 || py::add_class<Stamp>(module) < 0 ||
      py::add_class<Record>(module) < 0 ||
      py::add_class<py::vantor::PyDataClassification>(module) < 0 ||
      py::add_class<py::vantor::PyClearanceVerdict>(module) < 0 ||
      py::add_exception(module, "FrameError", kFrameError) < 0 ||
      py::add_exception(module, "FrameSubError", kFrameSubError) < 0 ||
      py::add_exception(module, "PanicException", py::panic_exception()) < 0)
    return -1;
  // The functions defined in this module come first. The rows that call a `..._def` function or a
  // function of a binding topic add the definition which that topic itself provides, so the tests
  // exercise the same binding.
  PyMethodDef* functions[] = {
      py::function_def<&take_str>("take_str", "", {"x"}),
      py::function_def<&take_view>("take_view", "", {"x"}),
      py::function_def<&take_i64>("take_i64", "", {"x"}),
      py::function_def<&take_u64>("take_u64", "", {"x"}),
      py::function_def<&take_f64>("take_f64", "", {"x"}),
      py::function_def<&take_bool>("take_bool", "", {"x"}),
      py::function_def<&take_list>("take_list", "", {"x"}),
      py::function_def<&take_opt>("take_opt", "", {py::arg("x", py::none)}),
      py::function_def<&take_i32>("take_i32", "", {"x"}),
      py::function_def<&take_u32>("take_u32", "", {"x"}),
      py::function_def<&take_names>("take_names", "", {"x"}),
      py::function_def<&take_dict>("take_dict", "", {"x"}),
      py::function_def<&take_dict_or_none>("take_dict_or_none", "", {"x"}),
      py::function_def<&take_half>("take_half", "", {"x"}),
      py::function_def<&pending_without_error>("pending_without_error", "Fails with nothing pending."),
      py::function_def<&take_counter>("take_counter", "", {"x"}),
      py::function_def<&three>("three", "Three required, one optional, one keyword-only.",
                               {"a", "b", "c", py::arg("d", 4), py::kwarg("e")}),
      py::function_def<&raise_sub_error>("raise_sub_error", "Raises FrameSubError.", {"message"}),
      py::function_def<&throw_native>("throw_native", "Throws a C++ exception.", {"message"}),
      py::function_def<&throw_operational>("throw_operational", "Throws an operational C++ failure.", {"kind"}),
      py::function_def<&raise_operational_from_thread>("raise_operational_from_thread",
                                                       "Raises an operational C++ failure kept from another thread.",
                                                       {"kind"}),
      py::function_def<&raise_with_causes>("raise_with_causes", "ValueError 'top' with a chain of native causes.",
                                           {"causes", "driver_at"}),
      py::function_def<&lazy_error_type>("lazy_error_type", "The lazily created error type."),
      py::function_def<&make_token>("make_token", "A token holding the text.", {"text"}),
      py::function_def<&broken_class>("broken_class", "Builds the malformed class."),
      py::function_def<&value_roundtrip>("value_roundtrip", "Python to Value and back.", {"x"}),
      py::function_def<&value_kind>("value_kind", "The Value variant x converts to.", {"x"}),
      py::function_def<&map_roundtrip>("map_roundtrip", "dict to ValueMap and back.", {"d"}),
      py::function_def<&parse_json>("parse_json", "JSON text to Python through the document tree.", {"text"}),
      py::function_def<&exception_types>("exception_types", "(name, type) of every exception type."),
      py::function_def<&area_runtime>("area_runtime", "The identity of the area's shared runtime.", {"area"}),
      py::function_def<&area_runtime_workers>("area_runtime_workers", "Worker threads of the area runtime.",
                                              {"area"}),
      py::function_def<&fill_module>("fill_module", "A new module filled by the registration walk.",
                                     {"lines", "twice"}),
      py::rag_provenance::rag_provenance_model_names(),
      py::a2a::a2a_protocol_version(),
      py::rag_provenance::derives_from_edge_fields(),
      py::align_serving::align_backend_available(),
      py::rag_diagnostics::rag_metric_names(),
      frametest::rag_call_def(),
      py::function_def<&blocking_clearance_verdict>(
          "blocking_clearance_verdict", "(verdict seen by a blocking call's operation, slot level after it)",
          {py::arg("fail", false)}),
      py::vantor::set_caller_clearance_def(),
      py::vantor::reset_caller_clearance_def(),
      py::vantor::with_caller_clearance_def(),
      py::vantor::current_clearance_verdict_def(),
      py::vantor::current_caller_clearance_opt_def(),
  };
  // Adds the functions one by one and gives up at the first failure, which makes the import fail.
  for (PyMethodDef* def : functions)
    if (py::add_function(module, def) < 0) return -1;
  return 0;
}

// The zero entry ends the table. Since frametest_exec is a slot, it runs after the module object
// has been created and not inside PyInit.
PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&frametest_exec)}, {0, nullptr}};
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_frametest", "Test module of the binding frame.", 0, nullptr,
                          slots, nullptr, nullptr, nullptr};

}  // namespace

// Exported under C linkage because the import finds it by its exact name; it returns the
// definition and leaves the creation of the module to the interpreter.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__frametest() {
  return PyModuleDef_Init(&definition);
}
