/*
 * Checks and holds the settings Python passes for key rotation and for the governed runner, and
 * registers both value classes. The rotation constructor turns an out-of-range window into a
 * Python error before an object exists, so its getter and repr need no check of their own. The
 * runner constructor starts from the struct's defaults and overwrites the fields Python may
 * choose. Neither class registers a setter, so a changed setting needs a new object.
 */
#include "bindings/python/vrix/vrix_runner_configs.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "vrix/error.hpp"

namespace verided::py::vrix {

namespace vrix_runner_configs_ops {

// The longest transition a rotation may keep both keys valid for.
constexpr std::uint64_t kMaxTransitionHours = 72;

std::string_view flag(bool value) { return value ? "true" : "false"; }

// Goes through the native error type, so a bad setting raises the Python exception that into_pyerr
// picks for a native configuration error.
ErrorValue invalid_configuration(std::string detail) {
  return into_pyerr(native::VrixError(native::errors::InvalidConfiguration{std::move(detail)}));
}

std::expected<PyRotationConfig, ErrorValue> new_rotation_config(std::uint64_t transition_hours) {
  if (transition_hours == 0) return std::unexpected(invalid_configuration("transition window must be at least 1 hour"));
  // Both ends are included: 1 and 72 pass, while 73 is refused with "transition window 73h exceeds
  // maximum 72h".
  if (transition_hours > kMaxTransitionHours)
    return std::unexpected(invalid_configuration(
        fmt::format("transition window {}h exceeds maximum {}h", transition_hours, kMaxTransitionHours)));
  return PyRotationConfig{transition_hours};
}
std::uint64_t transition_hours(const PyRotationConfig& self) { return self.transition_hours; }
std::string rotation_repr(const PyRotationConfig& self) {
  return fmt::format("VrixRotationConfig(transition_hours={})", self.transition_hours);
}

PyGovernedTaodConfig new_taod_config(bool block_on_held, bool reasoning_required, CountArg<std::uint64_t> max_verification_log) {
  // Default construction gives the fields Python cannot set their starting values, such as a warn
  // ratio of 0.8 and a critical ratio of 0.95.
  PyGovernedTaodConfig config;
  config.block_on_held = block_on_held;
  config.reasoning_required = reasoning_required;
  config.max_verification_log = max_verification_log;
  return config;
}
bool block_on_held(const PyGovernedTaodConfig& self) { return self.block_on_held; }
bool reasoning_required(const PyGovernedTaodConfig& self) { return self.reasoning_required; }
std::uint64_t max_verification_log(const PyGovernedTaodConfig& self) { return self.max_verification_log; }
// max_verification_log is left out of the text, so two configurations that differ only there print
// alike.
std::string taod_repr(const PyGovernedTaodConfig& self) {
  return fmt::format("VrixGovernedTaodConfig(block_on_held={}, reasoning_required={})", flag(self.block_on_held),
                     flag(self.reasoning_required));
}

}  // namespace vrix_runner_configs_ops

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyRotationConfig> PyClass<vrix::PyRotationConfig>::define() {
  using namespace vrix::vrix_runner_configs_ops;
  // The default of 24 repeats the struct's own initialiser. Python callers get this one and
  // default-constructed C++ values get the other, so the two have to change together.
  return ClassDef<vrix::PyRotationConfig>("VrixRotationConfig", "Configuration for key rotation.")
      .constructor<&new_rotation_config>({arg("transition_hours", 24)})
      .getter<&transition_hours>("transition_hours")
      .repr<&rotation_repr>();
}

ClassDef<vrix::PyGovernedTaodConfig> PyClass<vrix::PyGovernedTaodConfig>::define() {
  using namespace vrix::vrix_runner_configs_ops;
  return ClassDef<vrix::PyGovernedTaodConfig>("VrixGovernedTaodConfig", "Configuration for the governed TAOD runner.")
      .constructor<&new_taod_config>(
          {arg("block_on_held", true), arg("reasoning_required", false), arg("max_verification_log", 10000)})
      .getter<&block_on_held>("block_on_held")
      .getter<&reasoning_required>("reasoning_required")
      .getter<&max_verification_log>("max_verification_log")
      .repr<&taod_repr>();
}

}  // namespace verided::py
