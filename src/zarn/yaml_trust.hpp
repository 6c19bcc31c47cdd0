// YAML readers of the trust-protocol values that governance documents embed: constraint
// envelopes with their dimensions, reasoning traces, subjects, gradient thresholds, UUIDs
// and the trust-protocol enumerations. Records go through their own field lists, so the
// envelope and the five dimension records refuse unknown keys as they do in JSON.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/uuid.hpp"
#include "vrix/envelope.hpp"
#include "vrix/gradient.hpp"
#include "vrix/reasoning.hpp"
#include "vrix/trust_posture.hpp"
#include "zarn/yaml_reader.hpp"

namespace verided::zarn::yaml {

bool read_uuid(Reader& r, core::Uuid& out);
bool read_posture(Reader& r, vrix::Posture& out);
bool read_confidentiality(Reader& r, vrix::ConfidentialityLevel& out);
bool read_thresholds(Reader& r, vrix::GradientThresholds& out);
bool read_u64_map(Reader& r, std::map<std::string, std::uint64_t>& out);
// An enumeration by its exact names, `names[i]` naming value i.
bool read_named_enum(Reader& r, std::span<const std::string_view> names, std::uint8_t& out);

template <>
struct ValueReader<core::Uuid> {
  static bool read(Reader& r, core::Uuid& out) { return read_uuid(r, out); }
};
template <>
struct ValueReader<vrix::Posture> {
  static bool read(Reader& r, vrix::Posture& out) { return read_posture(r, out); }
};
template <>
struct ValueReader<vrix::ConfidentialityLevel> {
  static bool read(Reader& r, vrix::ConfidentialityLevel& out) { return read_confidentiality(r, out); }
};
template <>
struct ValueReader<vrix::GradientThresholds> {
  static bool read(Reader& r, vrix::GradientThresholds& out) { return read_thresholds(r, out); }
};
template <>
struct ValueReader<std::map<std::string, std::uint64_t>> {
  static bool read(Reader& r, std::map<std::string, std::uint64_t>& out) { return read_u64_map(r, out); }
};

template <class E>
  requires(std::is_enum_v<E> && requires { core::json::EnumNames<E>::kNames; })
struct ValueReader<E> {
  static bool read(Reader& r, E& out) {
    std::uint8_t value = 0;
    if (!read_named_enum(r, core::json::EnumNames<E>::kNames, value)) return false;
    out = static_cast<E>(value);
    return true;
  }
};

}  // namespace verided::zarn::yaml
