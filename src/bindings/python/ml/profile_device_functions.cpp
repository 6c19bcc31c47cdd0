/*
 * Connects Python callers to the data explorer and the device resolver, turning C++ results into
 * dicts and C++ errors into Python exceptions. profile_rows and resolve_device do the work, and
 * data_profile_def and device_def wrap them with a name, a doc string and argument defaults.
 * device_info_to_dict is declared in the header as well, so that other callers can return a device
 * in the same form.
 */
#include "bindings/python/ml/profile_device_functions.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/explorer_classes.hpp"
#include "core/text_forms.hpp"
#include "ml/device/device.hpp"
#include "ml/explorer/profile.hpp"

namespace verided::py::ml {

namespace profile_device_functions {

namespace explorer = ::verided::ml::explorer;
namespace mldevice = ::verided::ml::device;

// The names reach the explorer as given, an empty optional included. A failed profile is raised as
// the Python exception that ml_error_to_pyerr chooses.
PyResult<PyRef> profile_rows(const F64ArrayAnyValue<2>& x, std::optional<std::vector<std::string>> feature_names) {
  auto profile = explorer::DataExplorer::profile(matrix_view(x), feature_names);
  if (!profile) return std::unexpected(ml_error_to_pyerr(profile.error()));
  return explorer_classes::profile_to_dict(std::move(*profile));
}

// The keys and their order are the ones kDeviceDoc lists, so a new key has to be added in both
// places.
PyRef device_info_to_dict(const mldevice::BackendInfo& info) {
  return DictBuilder{}
      .add("backend", std::string(mldevice::backend_name(info.backend)))
      .add("accelerator", info.accelerator)
      .add("device_string", info.device_string)
      .add("device_count", static_cast<std::uint64_t>(info.device_count))
      .add("available", info.available)
      .add("diagnostic_source", info.diagnostic_source)
      .finish();
}

// A preferred device string first; otherwise the thread's pin; otherwise the CPU.
PyResult<PyRef> resolve_device(std::optional<std::string> prefer) {
  std::optional<mldevice::DeviceSpec> request;
  if (prefer) {
    // A string that does not parse ends in ValueError at once; the thread's pin is not consulted
    // as a second choice.
    auto parsed = mldevice::parse_device_spec(*prefer);
    if (!parsed)
      return std::unexpected(value_error(fmt::format("invalid device string {}: {}",
                                                     ::verided::core::text_forms::string_debug(*prefer),
                                                     parsed.error().message())));
    request = *parsed;
  } else {
    request = mldevice::pinned_device();
  }
  // A pin goes through the same resolver as a preferred string. With neither, the CPU entry is
  // built directly and the resolver is not called.
  const mldevice::BackendInfo info =
      request ? mldevice::resolve_device(*request) : mldevice::BackendInfo::cpu("no override; default ladder");
  PyRef dict = device_info_to_dict(info);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

constexpr const char kDataProfileDoc[] =
    "Profile a dataset, returning comprehensive statistics.\n"
    "\n"
    "Args:\n"
    "    X: Data matrix, shape (n_samples, n_features).\n"
    "    feature_names: Optional list of column names.\n"
    "\n"
    "Returns:\n"
    "    Dict with keys: n_rows, n_columns, columns (list of column dicts),\n"
    "    duplicate_rows, duplicate_pct, memory_bytes, alerts.";
constexpr const char kDeviceDoc[] =
    "Resolve the active backend, honoring any active `use_device` pin.\n"
    "\n"
    "Args:\n"
    "    prefer: Optional device string such as \"cuda:0\", \"mps\" or \"cpu\". When given,\n"
    "        that device is probed through the fallback ladder; when omitted, the thread's\n"
    "        active `use_device` pin is returned, or the CPU when no pin is set.\n"
    "\n"
    "Returns:\n"
    "    Dict with keys: backend, accelerator, device_string, device_count, available,\n"
    "    diagnostic_source.";

}  // namespace profile_device_functions

PyMethodDef* data_profile_def() {
  using namespace profile_device_functions;  // NOLINT: scoped to this definition
  return function_def<&profile_rows>("data_profile", kDataProfileDoc, {"x", arg("feature_names", none)});
}

PyMethodDef* device_def() {
  using namespace profile_device_functions;  // NOLINT: scoped to this definition
  // Called without arguments, prefer is None and resolve_device turns to the thread's pin.
  return function_def<&resolve_device>("device", kDeviceDoc, {arg("prefer", none)});
}

}  // namespace verided::py::ml
