/*
 * Turns device strings into a DeviceSpec and resolves a spec to the backend that will run, which
 * here is the CPU whatever was asked for. Parsing reports failures as values and has no side
 * effects, while resolving an accelerator also emits a warning event. Separately, one optional
 * spec per thread is held as a pin; resolve_device does not read it, so a caller that wants the
 * pin honoured has to fetch it and pass it on.
 */
#include "ml/device/device.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::ml::device {

std::string_view backend_name(DeviceBackend backend) {
  switch (backend) {
    case DeviceBackend::Cpu: return "cpu";
    case DeviceBackend::Cuda: return "cuda";
    case DeviceBackend::Mps: return "mps";
    case DeviceBackend::Rocm: return "rocm";
  }
  // Reached only for a value outside the four enumerators; the switch has no default, so compilers
  // can warn when a new enumerator is left out.
  return "cpu";
}

std::string DeviceSpec::device_string() const {
  switch (backend) {
    case DeviceBackend::Cpu:
    case DeviceBackend::Mps: return std::string(backend_name(backend));
    case DeviceBackend::Cuda:
    // A spec built without an index prints as device 0, so it gives the same text as an explicit 0
    // although the two compare unequal.
    case DeviceBackend::Rocm: return fmt::format("{}:{}", backend_name(backend), index.value_or(0));
  }
  return "cpu";
}

std::string DeviceSpecError::message() const {
  if (const auto* u = std::get_if<UnknownBackend>(&kind)) return "unknown backend: " + u->backend;
  if (const auto* b = std::get_if<BadIndex>(&kind)) return "bad device index: " + b->index;
  return "device string is empty";
}

BackendInfo BackendInfo::cpu(std::string diagnostic_source) {
  return BackendInfo{DeviceBackend::Cpu, "cpu", "cpu", 1, true, std::move(diagnostic_source)};
}

namespace {

// Accepts one optional '+' and then decimal digits only, so "+7" and "007" give 7 while "", "+"
// and " 1" give nothing. Checking the range after each digit keeps value below 2^32 before the
// next multiplication, so the 64-bit accumulator cannot overflow however long the text is.
std::optional<std::uint32_t> parse_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<DeviceSpec, DeviceSpecError> parse_device_spec(std::string_view text) {
  const std::string_view trimmed = verided::core::utf8::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(DeviceSpecError{DeviceSpecError::Empty{}});
  std::string_view backend_text = trimmed;
  std::uint32_t index = 0;
  // Splitting at the first colon leaves any later one in the index text: "cuda:1:2" fails with the
  // bad index "1:2".
  if (const auto colon = trimmed.find(':'); colon != std::string_view::npos) {
    backend_text = trimmed.substr(0, colon);
    const std::string_view index_text = trimmed.substr(colon + 1);
    const auto parsed = parse_index(index_text);
    if (!parsed) {
      return std::unexpected(DeviceSpecError{DeviceSpecError::BadIndex{std::string(index_text)}});
    }
    index = *parsed;
  }
  std::string lower(backend_text);
  for (char& c : lower) c = verided::core::ascii_lower(c);
  DeviceSpec spec;
  // An index on cpu or mps is checked and then dropped, so "cpu:3" equals "cpu" but "cpu:x" is an
  // error. A bare "cuda" gets index 0.
  if (lower == "cpu") {
    spec.backend = DeviceBackend::Cpu;
  } else if (lower == "cuda") {
    spec = {DeviceBackend::Cuda, index};
  } else if (lower == "mps") {
    spec.backend = DeviceBackend::Mps;
  } else if (lower == "rocm") {
    spec = {DeviceBackend::Rocm, index};
  } else {
    return std::unexpected(DeviceSpecError{DeviceSpecError::UnknownBackend{std::move(lower)}});
  }
  return spec;
}

BackendInfo resolve_device(const DeviceSpec& spec) {
  if (spec.backend == DeviceBackend::Cpu) return BackendInfo::cpu("explicit cpu");
  const std::string requested = spec.device_string();
  constexpr std::string_view kReason = "feature_disabled";
  observability::emit(
      observability::Level::Warn, "verided_ml::device",
      fmt::format("device {} falls back to the CPU because {} support was not enabled when the system was built",
                  requested, backend_name(spec.backend)),
      {{"event_name", "device.fallback"},
       {"requested_device", requested},
       {"fallback_backend", "cpu"},
       {"fallback_reason", std::string(kReason)}});
  // The source records both request and reason, for example "fallback:cuda:0:feature_disabled".
  return BackendInfo::cpu(fmt::format("fallback:{}:{}", requested, kReason));
}

namespace {
thread_local std::optional<DeviceSpec> thread_pin;
}  // namespace

std::optional<DeviceSpec> pinned_device() { return thread_pin; }

std::optional<DeviceSpec> exchange_pinned_device(std::optional<DeviceSpec> pin) {
  return std::exchange(thread_pin, pin);
}

}  // namespace verided::ml::device
