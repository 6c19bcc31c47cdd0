// Compute device selection: device strings ("cuda:0", "mps", "cpu", "rocm:1") parsed into a
// DeviceSpec and resolved into the backend the ML library actually uses. No accelerator
// backend is built in, so every request resolves to the CPU; a request for an accelerator
// says why through a "device.fallback" warning event. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

namespace verided::ml::device {

enum class DeviceBackend : std::uint8_t { Cpu = 0, Cuda = 1, Mps = 2, Rocm = 3 };
// "cpu", "cuda", "mps", "rocm".
std::string_view backend_name(DeviceBackend backend);

struct DeviceSpec {
  DeviceBackend backend = DeviceBackend::Cpu;
  // Present for cuda and rocm only.
  std::optional<std::uint32_t> index;

  // "cpu", "mps", "cuda:{}", "rocm:{}".
  std::string device_string() const;
  bool operator==(const DeviceSpec&) const = default;
};

struct DeviceSpecError {
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  struct UnknownBackend {
    std::string backend;  // lower-cased
    bool operator==(const UnknownBackend&) const = default;
  };
  struct BadIndex {
    std::string index;  // as written
    bool operator==(const BadIndex&) const = default;
  };
  std::variant<Empty, UnknownBackend, BadIndex> kind;

  // "device string is empty", "unknown backend: {}", "bad device index: {}".
  std::string message() const;
  bool operator==(const DeviceSpecError&) const = default;
};

struct BackendInfo {
  DeviceBackend backend = DeviceBackend::Cpu;
  std::string accelerator;
  std::string device_string;
  std::uint32_t device_count = 0;
  bool available = false;
  std::string diagnostic_source;

  static BackendInfo cpu(std::string diagnostic_source);
  bool operator==(const BackendInfo&) const = default;
};

// Blanks trimmed; the index (after the first ':') is checked before the backend.
Result<DeviceSpec, DeviceSpecError> parse_device_spec(std::string_view text);
// Always the CPU; an accelerator request emits the fallback event.
BackendInfo resolve_device(const DeviceSpec& spec);

// The calling thread's device pin: what a `use_device` block asks for while it is open.
// Per thread; another thread never sees it.
std::optional<DeviceSpec> pinned_device();
// Sets (or with nothing, clears) the calling thread's pin; returns the one it replaces, so
// nested blocks restore their outer pin on exit.
std::optional<DeviceSpec> exchange_pinned_device(std::optional<DeviceSpec> pin);

}  // namespace verided::ml::device
