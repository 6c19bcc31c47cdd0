/*
 * Turns manifest JSON into a checked PluginManifest, writes one back as compact JSON, and gives
 * plugin errors their texts. Reading goes through the record descriptions in the header, then
 * applies checks the field types cannot express. Writing is done by hand: small helpers append to
 * one shared output string, each leaving it ready for the next key or closing bracket.
 */
#include "velder/plugins/plugin_manifest.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"

namespace verided::velder {

namespace {

// Each prefix carries its own ": ", so callers append the message directly. A new kind needs a
// case here and in `kind_name`, or its text comes out empty.
std::string_view prefix(PluginError::Kind kind) {
  using K = PluginError::Kind;
  switch (kind) {
    case K::Load: return "plugin load failed: ";
    case K::Instantiation: return "plugin instantiation failed: ";
    case K::Execution: return "plugin execution failed: ";
    case K::Serialization: return "plugin serialization error: ";
    case K::Manifest: return "plugin manifest error: ";
    case K::Memory: return "plugin memory limit exceeded: ";
    case K::Timeout: return "plugin fuel exhausted (timeout): ";
    case K::MissingExport: return "missing required WASM export: ";
    case K::AbiMismatch: return "plugin ABI mismatch: ";
    case K::Io: return "plugin I/O error: ";
  }
  return "";
}

// Keeps an absent limit apart from a limit of zero: the first is written as null, the second as 0.
void write_optional_u64(std::string& out, const std::optional<std::uint64_t>& v) {
  if (v) {
    core::json::write_unsigned(out, *v);
  } else {
    out += "null";
  }
}

// The comma goes before the key, so no object ends in a stray one. Pass `first` for the opening
// key of each object and for no other.
void write_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  core::json::write_string(out, key);
  out += ':';
}

void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void write_param(std::string& out, const PluginParamDef& p) {
  out += '{';
  write_key(out, "name", true);
  core::json::write_string(out, p.name);
  write_key(out, "param_type");
  core::json::write_string(out, p.param_type);
  write_key(out, "required");
  write_bool(out, p.required);
  write_key(out, "description");
  // An absent description still gets its key, with null, while an empty one is written as "".
  if (p.description) {
    core::json::write_string(out, *p.description);
  } else {
    out += "null";
  }
  out += '}';
}

// An empty list comes out as [].
void write_params(std::string& out, const std::vector<PluginParamDef>& params) {
  out += '[';
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ',';
    write_param(out, params[i]);
  }
  out += ']';
}

void write_capabilities(std::string& out, const WasiCapabilities& c) {
  out += '{';
  write_key(out, "filesystem", true);
  write_bool(out, c.filesystem);
  write_key(out, "network");
  write_bool(out, c.network);
  write_key(out, "env_vars");
  out += '[';
  for (std::size_t i = 0; i < c.env_vars.size(); ++i) {
    if (i > 0) out += ',';
    core::json::write_string(out, c.env_vars[i]);
  }
  out += ']';
  write_key(out, "clock");
  write_bool(out, c.clock);
  out += '}';
}

PluginError manifest_error(std::string message) {
  return PluginError{PluginError::Kind::Manifest, std::move(message)};
}

}  // namespace

// An AbiMismatch, for instance, reads "plugin ABI mismatch: plugin ABI version 2 does not match
// host version 1".
std::string PluginError::to_string() const { return fmt::format("{}{}", prefix(kind), message); }

std::string_view kind_name(PluginError::Kind kind) {
  using K = PluginError::Kind;
  switch (kind) {
    case K::Load: return "Load";
    case K::Instantiation: return "Instantiation";
    case K::Execution: return "Execution";
    case K::Serialization: return "Serialization";
    case K::Manifest: return "Manifest";
    case K::Memory: return "Memory";
    case K::Timeout: return "Timeout";
    case K::MissingExport: return "MissingExport";
    case K::AbiMismatch: return "AbiMismatch";
    case K::Io: return "Io";
  }
  return "";
}

// The first failed check decides the error, so a manifest with both an empty name and a foreign
// ABI version reports the name.
Result<PluginManifest, PluginError> PluginManifest::deserialize(std::string_view json) {
  auto read = core::json::read<PluginManifest>(json);
  if (!read) {
    return unexpected(
        manifest_error(fmt::format("invalid manifest JSON: {}", read.error().to_string())));
  }
  if (read->name.empty()) return unexpected(manifest_error("manifest 'name' must not be empty"));
  if (read->version.empty()) {
    return unexpected(manifest_error("manifest 'version' must not be empty"));
  }
  // The match is exact: with a host version of 1, both 0 and 2 are refused.
  if (read->abi_version != kHostAbiVersion) {
    return unexpected(PluginError{
        PluginError::Kind::AbiMismatch,
        fmt::format("plugin ABI version {} does not match host version {}", read->abi_version,
                    kHostAbiVersion)});
  }
  // The reader's result has another error type, so the manifest is moved out of it into a new
  // result.
  return std::move(*read);
}

// The keys are spelled out here and do not follow from `json_record`, so a new field must be added
// in both places to survive a round trip.
std::string PluginManifest::to_json() const {
  std::string out;
  // Only a starting capacity; longer manifests grow the string as usual.
  out.reserve(256);
  out += '{';
  write_key(out, "name", true);
  core::json::write_string(out, name);
  write_key(out, "version");
  core::json::write_string(out, version);
  write_key(out, "description");
  core::json::write_string(out, description);
  write_key(out, "abi_version");
  core::json::write_unsigned(out, abi_version);
  write_key(out, "inputs");
  write_params(out, inputs);
  write_key(out, "outputs");
  write_params(out, outputs);
  write_key(out, "memory_limit_bytes");
  // Writes the stored limit as it is, without filling in the default that applies when there is
  // none.
  write_optional_u64(out, memory_limit_bytes);
  write_key(out, "fuel_limit");
  write_optional_u64(out, fuel_limit);
  write_key(out, "wasi_capabilities");
  write_capabilities(out, wasi_capabilities);
  out += '}';
  return out;
}

}  // namespace verided::velder
