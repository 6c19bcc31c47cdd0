// The device pin of a `with` block: entry pins the parsed request on the calling thread and
// returns how it resolves; exit restores the pin the matching entry replaced, whether or not
// the block raised.
#include "bindings/python/ml/device_context_class.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "bindings/python/frame/converted_arg.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "bindings/python/ml/profile_device_functions.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

namespace ml {
namespace device_context_ops {

namespace mldevice = ::verided::ml::device;
// The RuntimeError text that entry and exit share when the lock around the saved pins gives no
// access.
constexpr const char kLockPoisoned[] = "lock poisoned";

// The name is parsed here and not at entry, so a malformed string raises ValueError before any
// block starts. Construction pins nothing.
PyResult<PyUseDevice> make_use_device(std::string name) {
  auto parsed = mldevice::parse_device_spec(name);
  if (!parsed)
    return std::unexpected(value_error(fmt::format("invalid device string {}: {}",
                                                   ::verided::core::text_forms::string_debug(name),
                                                   parsed.error().message())));
  PyUseDevice made;
  made.spec = *parsed;
  return made;
}

PyResult<PyRef> use_device_enter(const PyUseDevice& self) {
  // The exchange comes first because it yields the value to save. An empty previous pin is pushed
  // as well, so that the matching exit has an entry to pop and can return the thread to "no pin".
  PyUseDevice::SavedPin replaced = mldevice::exchange_pinned_device(self.spec);
  auto saved = self.saved->with([&](std::vector<PyUseDevice::SavedPin>& stack) { stack.push_back(replaced); });
  if (!saved) return std::unexpected(runtime_error(kLockPoisoned));
  // The `as` target receives this dict, not the context object. It describes how the request
  // resolves, while the pin itself holds the request as given.
  PyRef dict = profile_device_functions::device_info_to_dict(mldevice::resolve_device(self.spec));
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// The exit arguments' type: None or a type object.
PyResult<PyRef> exception_type_or_none(PyRef given) {
  // Python passes None here when the block ended normally and the exception's class when it
  // raised.
  if (given.get() == Py_None || PyType_Check(given.get())) return given;
  return std::unexpected(type_error(type_mismatch_message(given.get(), "PyType")));
}
using ExcType = Converted<PyRef, &exception_type_or_none>;

PyResult<bool> use_device_exit(const PyUseDevice& self, ExcType, PyRef, PyRef) {
  // The result has three layers: no value at all means the lock failed, an empty outer optional
  // means nothing was saved, and an empty inner one is a saved "no pin". Returning `top` wraps it
  // in the outer optional, so a saved "no pin" still counts as found.
  auto taken = self.saved->with([](std::vector<PyUseDevice::SavedPin>& stack) -> std::optional<PyUseDevice::SavedPin> {
    if (stack.empty()) return std::nullopt;
    // Copied before pop_back, which destroys the element.
    PyUseDevice::SavedPin top = stack.back();
    stack.pop_back();
    return top;
  });
  if (!taken) return std::unexpected(runtime_error(kLockPoisoned));
  // Entering a "cuda:0" object twice from an unpinned thread saves "no pin", then cuda:0; the
  // first exit puts back cuda:0 and the second "no pin". An exit with nothing saved leaves the
  // current pin alone.
  if (*taken) mldevice::exchange_pinned_device(**taken);
  // False tells Python to let an exception from the block propagate.
  return false;
}

constexpr const char kUseDeviceDoc[] =
    "Context-manager pinning the active device for a `with` block.\n"
    "\n"
    "Args:\n"
    "    name: Device string (``\"cuda:0\"``, ``\"mps\"``, ``\"cpu\"``, ``\"rocm:1\"``).\n"
    "\n"
    "Example:\n"
    "    >>> import verided.ml as vm\n"
    "    >>> with vm.use_device(\"cuda:0\") as info:\n"
    "    ...     # info[\"backend\"] reflects the resolved backend (after fallback)\n"
    "    ...     pass\n"
    "\n"
    "The resolved backend honors the fallback ladder: when the requested\n"
    "backend is feature-gated off OR not present at runtime, the resolver\n"
    "emits a structured WARN ``device.fallback`` event and the ``info``\n"
    "reports CPU with ``diagnostic_source`` carrying the fallback fingerprint.";
constexpr const char kEnterDoc[] =
    "`__enter__` \u2014 install the override + return the resolved BackendInfo\n"
    "dict so callers can verify the pin took (or surfaced a fallback).";
constexpr const char kExitDoc[] = "`__exit__` \u2014 restore the prior override regardless of exception.";

}  // namespace device_context_ops
}  // namespace ml

ClassDef<ml::PyUseDevice> PyClass<ml::PyUseDevice>::define() {
  using namespace ml::device_context_ops;  // NOLINT: scoped to this definition
  // The three exit arguments default to None, so `__exit__()` can also be called by hand without
  // any.
  return ClassDef<ml::PyUseDevice>("verided.ml.use_device", kUseDeviceDoc)
      .constructor<&make_use_device>({"name"})
      .text_signature("use_device(name)")
      .method<&use_device_enter>("__enter__", kEnterDoc, {})
      .method<&use_device_exit>("__exit__", kExitDoc,
                                {arg("_exc_type", none), arg("_exc_value", none), arg("_traceback", none)});
}

}  // namespace verided::py
