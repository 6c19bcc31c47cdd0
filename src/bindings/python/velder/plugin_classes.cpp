#include "bindings/python/velder/plugin_classes.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "core/text_forms.hpp"

namespace verided::py::velder {

namespace {

// ---- PluginParamDef

PyPluginParamDef make_param(std::string name, std::string param_type, bool required,
                            std::optional<std::string> description) {
  return {{std::move(name), std::move(param_type), required, std::move(description)}};
}
std::string param_name(const PyPluginParamDef& p) { return p.def.name; }
std::string param_type(const PyPluginParamDef& p) { return p.def.param_type; }
bool param_required(const PyPluginParamDef& p) { return p.def.required; }
std::optional<std::string> param_description(const PyPluginParamDef& p) { return p.def.description; }
std::string param_text(const PyPluginParamDef& p) {
  return fmt::format("PluginParamDef(name='{}', type='{}', required={})", p.def.name,
                     p.def.param_type, p.def.required);
}

// ---- PluginWasiCapabilities

PyPluginWasiCapabilities make_caps(bool filesystem, bool network, bool clock,
                                   std::optional<std::vector<std::string>> env_vars) {
  return {{filesystem, network, env_vars ? std::move(*env_vars) : std::vector<std::string>{}, clock}};
}
bool caps_filesystem(const PyPluginWasiCapabilities& c) { return c.caps.filesystem; }
bool caps_network(const PyPluginWasiCapabilities& c) { return c.caps.network; }
bool caps_clock(const PyPluginWasiCapabilities& c) { return c.caps.clock; }
std::vector<std::string> caps_env_vars(const PyPluginWasiCapabilities& c) { return c.caps.env_vars; }
std::string caps_text(const PyPluginWasiCapabilities& c) {
  return fmt::format("WasiCapabilities(filesystem={}, network={}, clock={}, env_vars={})",
                     c.caps.filesystem, c.caps.network, c.caps.clock,
                     core::text_forms::string_list_debug(c.caps.env_vars));
}

// ---- PluginManifest

std::vector<verided::velder::PluginParamDef> defs_of(std::optional<std::vector<PyPluginParamDef>> given) {
  std::vector<verided::velder::PluginParamDef> out;
  if (!given) return out;
  out.reserve(given->size());
  for (auto& p : *given) out.push_back(std::move(p.def));
  return out;
}

PyPluginManifest make_manifest(std::string name, std::string version, std::string description,
                               std::optional<std::uint32_t> abi_version,
                               std::optional<std::vector<PyPluginParamDef>> inputs,
                               std::optional<std::vector<PyPluginParamDef>> outputs,
                               std::optional<CountArg<std::uint64_t>> memory_limit_bytes,
                               std::optional<CountArg<std::uint64_t>> fuel_limit,
                               std::optional<PyPluginWasiCapabilities> wasi_capabilities) {
  verided::velder::PluginManifest m;
  m.name = std::move(name);
  m.version = std::move(version);
  m.description = std::move(description);
  m.abi_version = abi_version.value_or(verided::velder::kHostAbiVersion);
  m.inputs = defs_of(std::move(inputs));
  m.outputs = defs_of(std::move(outputs));
  m.memory_limit_bytes = memory_limit_bytes;
  m.fuel_limit = fuel_limit;
  if (wasi_capabilities) m.wasi_capabilities = std::move(wasi_capabilities->caps);
  return {std::move(m)};
}

std::expected<PyPluginManifest, ErrorValue> manifest_from_json(std::string_view json) {
  auto read = verided::velder::PluginManifest::deserialize(json);
  if (!read) return std::unexpected(value_error(read.error().to_string()));
  return PyPluginManifest{std::move(*read)};
}
std::string manifest_to_json(const PyPluginManifest& m) { return m.manifest.to_json(); }
std::uint32_t current_abi_version() { return verided::velder::kHostAbiVersion; }
std::uint64_t default_memory_limit() { return verided::velder::kDefaultMemoryLimit; }
std::uint64_t default_fuel_limit() { return verided::velder::kDefaultFuelLimit; }

std::string manifest_name(const PyPluginManifest& m) { return m.manifest.name; }
std::string manifest_version(const PyPluginManifest& m) { return m.manifest.version; }
std::string manifest_description(const PyPluginManifest& m) { return m.manifest.description; }
std::uint32_t manifest_abi(const PyPluginManifest& m) { return m.manifest.abi_version; }
std::vector<PyPluginParamDef> wrap_defs(const std::vector<verided::velder::PluginParamDef>& defs) {
  std::vector<PyPluginParamDef> out;
  out.reserve(defs.size());
  for (const auto& d : defs) out.push_back({d});
  return out;
}
std::vector<PyPluginParamDef> manifest_inputs(const PyPluginManifest& m) { return wrap_defs(m.manifest.inputs); }
std::vector<PyPluginParamDef> manifest_outputs(const PyPluginManifest& m) { return wrap_defs(m.manifest.outputs); }
std::optional<std::uint64_t> manifest_memory(const PyPluginManifest& m) { return m.manifest.memory_limit_bytes; }
std::optional<std::uint64_t> manifest_fuel(const PyPluginManifest& m) { return m.manifest.fuel_limit; }
PyPluginWasiCapabilities manifest_caps(const PyPluginManifest& m) { return {m.manifest.wasi_capabilities}; }
// Name and version go in as they are, unescaped.
std::string manifest_text(const PyPluginManifest& m) {
  return fmt::format("PluginManifest(name='{}', version='{}', inputs={}, outputs={})",
                     m.manifest.name, m.manifest.version, m.manifest.inputs.size(),
                     m.manifest.outputs.size());
}

// ---- PluginError

PyPluginError make_error(std::string variant, std::string message) {
  return {std::move(variant), std::move(message)};
}
std::string error_variant(const PyPluginError& e) { return e.variant; }
std::string error_message(const PyPluginError& e) { return e.message; }
std::string error_repr(const PyPluginError& e) {
  return fmt::format("PluginError(variant='{}', message='{}')", e.variant, e.message);
}

constexpr const char* kManifestDoc =
    "Plugin manifest declaring metadata, I/O schema, and resource limits.\n\n"
    "Example::\n\n"
    "    m = PluginManifest(\"resize\", \"1.0.0\", \"Resizes images\",\n"
    "                       inputs=[PluginParamDef(\"image\", \"String\", required=True)])\n"
    "    same = PluginManifest.from_json(m.to_json())";
constexpr const char* kParamDoc =
    "A parameter definition in a plugin manifest.\n\n"
    "Example::\n\n"
    "    PluginParamDef(\"width\", \"Integer\", required=True, description=\"Target width\")";
constexpr const char* kCapsDoc =
    "WASI sandbox capabilities for a plugin.\n\n"
    "All capabilities default to disabled for maximum isolation.\n\n"
    "Example::\n\n"
    "    PluginWasiCapabilities(clock=True, env_vars=[\"TZ\"])";
constexpr const char* kErrorDoc =
    "Plugin error with variant information.\n\n"
    "A read-only wrapper around the native plugin error: it gives the variant name and the\n"
    "message for error handling and display on the Python side.\n\n"
    "Example::\n\n"
    "    err = PluginError(\"Manifest\", \"manifest 'name' must not be empty\")\n"
    "    err.variant, str(err)";
constexpr const char* kFromJsonDoc =
    "Parse and validate a manifest from a JSON string.\n\n"
    "Args:\n"
    "    json: JSON string.\n\n"
    "Raises:\n"
    "    ValueError: If the JSON is invalid or the manifest fails validation.";
constexpr const char* kVariantDoc =
    "Error variant name.\n\n"
    "One of: Load, Instantiation, Execution, Serialization, Manifest, Memory, Timeout, "
    "MissingExport, AbiMismatch, Io.";

}  // namespace

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;

ClassDef<PyPluginManifest> PyClass<PyPluginManifest>::define() {
  return ClassDef<PyPluginManifest>("PluginManifest", kManifestDoc)
      .constructor<&make_manifest>({"name", "version", "description", arg("abi_version", none),
                                    arg("inputs", none), arg("outputs", none),
                                    arg("memory_limit_bytes", none), arg("fuel_limit", none),
                                    arg("wasi_capabilities", none)})
      .static_method<&manifest_from_json>("from_json", kFromJsonDoc, {"json"})
      .method<&manifest_to_json>("to_json", "Serialize the manifest to a JSON string.")
      .static_method<&current_abi_version>("current_abi_version", "Current host ABI version.")
      .static_method<&default_memory_limit>("default_memory_limit",
                                            "Default memory limit in bytes (64 MiB).")
      .static_method<&default_fuel_limit>("default_fuel_limit",
                                          "Default fuel limit (1 billion instructions).")
      .getter<&manifest_name>("name", "Node type name for registry.")
      .getter<&manifest_version>("version", "Semver version string.")
      .getter<&manifest_description>("description", "Human-readable description.")
      .getter<&manifest_abi>("abi_version", "Plugin ABI version.")
      .getter<&manifest_inputs>("inputs", "Input parameter definitions.")
      .getter<&manifest_outputs>("outputs", "Output parameter definitions.")
      .getter<&manifest_memory>("memory_limit_bytes",
                                "Maximum WASM memory in bytes (None = default 64 MiB).")
      .getter<&manifest_fuel>("fuel_limit", "Maximum fuel / CPU budget (None = default 1 billion).")
      .getter<&manifest_caps>("wasi_capabilities", "WASI sandbox capabilities.")
      .repr<&manifest_text>()
      .str<&manifest_text>();
}

ClassDef<PyPluginParamDef> PyClass<PyPluginParamDef>::define() {
  return ClassDef<PyPluginParamDef>("PluginParamDef", kParamDoc)
      .constructor<&make_param>({"name", "param_type", arg("required", false), arg("description", none)})
      .getter<&param_name>("name", "Parameter name.")
      .getter<&param_type>("param_type",
                           "Type as a string (e.g., \"String\", \"Integer\", \"Object\").")
      .getter<&param_required>("required", "Whether this parameter is required.")
      .getter<&param_description>("description", "Optional description.")
      .repr<&param_text>()
      .str<&param_text>();
}

ClassDef<PyPluginWasiCapabilities> PyClass<PyPluginWasiCapabilities>::define() {
  return ClassDef<PyPluginWasiCapabilities>("PluginWasiCapabilities", kCapsDoc)
      .constructor<&make_caps>({arg("filesystem", false), arg("network", false), arg("clock", false),
                                arg("env_vars", none)})
      .getter<&caps_filesystem>("filesystem", "Whether filesystem access is allowed.")
      .getter<&caps_network>("network", "Whether network access is allowed.")
      .getter<&caps_clock>("clock", "Whether clock access (non-deterministic) is allowed.")
      .getter<&caps_env_vars>("env_vars", "List of allowed environment variable names.")
      .repr<&caps_text>()
      .str<&caps_text>();
}

ClassDef<PyPluginError> PyClass<PyPluginError>::define() {
  return ClassDef<PyPluginError>("PluginError", kErrorDoc)
      .constructor<&make_error>({"variant", "message"})
      .getter<&error_variant>("variant", kVariantDoc)
      .getter<&error_message>("message", "Error message.")
      .repr<&error_repr>()
      .str<&error_message>();
}

}  // namespace verided::py
