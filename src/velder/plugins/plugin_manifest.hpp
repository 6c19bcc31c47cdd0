// The WebAssembly plugin manifest: the plugin's name, version, description, the plugin ABI
// it was built against, its input and output parameters, its resource limits and its WASI
// sandbox capabilities; read strictly from JSON (object or positional form) and validated
// against the host ABI, and written back as compact JSON. Also PluginError, the error of
// the plugin host, with its display texts. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::velder {

inline constexpr std::uint32_t kHostAbiVersion = 1;
inline constexpr std::uint64_t kDefaultMemoryLimit = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kDefaultFuelLimit = 1'000'000'000ull;

struct PluginParamDef {
  std::string name;
  std::string param_type;  // free text ("String", "Integer", "Object")
  bool required = false;
  std::optional<std::string> description;

  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<PluginParamDef>("PluginParamDef", j::required("name", &PluginParamDef::name),
                                     j::required("param_type", &PluginParamDef::param_type),
                                     j::optional("required", &PluginParamDef::required),
                                     j::optional("description", &PluginParamDef::description));
  }
  friend bool operator==(const PluginParamDef&, const PluginParamDef&) = default;
};

// Every capability off by default: the most isolated sandbox.
struct WasiCapabilities {
  bool filesystem = false;
  bool network = false;
  std::vector<std::string> env_vars;
  bool clock = false;

  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<WasiCapabilities>("WasiCapabilities",
                                       j::optional("filesystem", &WasiCapabilities::filesystem),
                                       j::optional("network", &WasiCapabilities::network),
                                       j::optional("env_vars", &WasiCapabilities::env_vars),
                                       j::optional("clock", &WasiCapabilities::clock));
  }
  friend bool operator==(const WasiCapabilities&, const WasiCapabilities&) = default;
};

struct PluginError {
  enum class Kind {
    Load,
    Instantiation,
    Execution,
    Serialization,
    Manifest,
    Memory,
    Timeout,
    MissingExport,
    AbiMismatch,
    Io,
  };
  Kind kind;
  std::string message;  // for Io, the I/O error's own text

  // The kind's fixed prefix followed directly by the message.
  std::string to_string() const;
  friend bool operator==(const PluginError&, const PluginError&) = default;
};

// "Load", "Instantiation", ... as the Python side names the kinds.
std::string_view kind_name(PluginError::Kind kind);

struct PluginManifest {
  std::string name;
  std::string version;
  std::string description;
  std::uint32_t abi_version = kHostAbiVersion;
  std::vector<PluginParamDef> inputs;
  std::vector<PluginParamDef> outputs;
  std::optional<std::uint64_t> memory_limit_bytes;  // none: kDefaultMemoryLimit applies
  std::optional<std::uint64_t> fuel_limit;          // none: kDefaultFuelLimit applies
  WasiCapabilities wasi_capabilities;

  // Reads one manifest (unknown keys skipped, duplicate and missing fields refused with
  // their position, 127 levels of nesting at most), then requires a non-empty name and
  // version and the host ABI version.
  static Result<PluginManifest, PluginError> deserialize(std::string_view json);
  // Compact JSON with every key, in declaration order; absent limits as null. Does not
  // validate.
  std::string to_json() const;

  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<PluginManifest>(
        "PluginManifest", j::required("name", &PluginManifest::name),
        j::required("version", &PluginManifest::version),
        j::required("description", &PluginManifest::description),
        j::required("abi_version", &PluginManifest::abi_version),
        j::required("inputs", &PluginManifest::inputs),
        j::required("outputs", &PluginManifest::outputs),
        j::optional("memory_limit_bytes", &PluginManifest::memory_limit_bytes),
        j::optional("fuel_limit", &PluginManifest::fuel_limit),
        j::optional("wasi_capabilities", &PluginManifest::wasi_capabilities));
  }
  friend bool operator==(const PluginManifest&, const PluginManifest&) = default;
};

}  // namespace verided::velder
