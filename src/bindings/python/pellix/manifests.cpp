// GovernanceSection, AgentManifest and AppManifest as Python classes.
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/pellix/manifests.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/pellix/a2a_card.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace agent = ::verided::pellix::agent;
namespace tf = core::text_forms;
using ManifestError = ::verided::pellix::llm::ManifestError;

namespace manifests_ops {
namespace {

// Handed to ClassDef as the class text in define(). Adjacent string literals join with nothing
// between them, so every line needs its own \n: dropping one runs two lines together, and the
// entries holding just \n are the blank lines that set off the Args and Example blocks.
constexpr const char kGovernanceDoc[] =
    "Governance constraints for an agent manifest.\n"
    "\n"
    "Args:\n"
    "    posture: The trust posture name (for example ``\"Supervised\"``).\n"
    "    constraints: The path of the constraints file.\n"
    "    max_budget_microdollars: The maximum budget in microdollars.\n"
    "\n"
    "Example::\n"
    "\n"
    "    section = GovernanceSection(posture=\"Supervised\", max_budget_microdollars=5000000)";

// The calls in this example are registered in define() below. Nothing ties the two together at
// compile time, so renaming from_toml, to_agent_card or to_toml there means changing this text as
// well.
constexpr const char kAgentManifestDoc[] =
    "Agent manifest parsed from TOML.\n"
    "\n"
    "Describes the agent's identity, module location, capabilities, tools, supported\n"
    "models and optional governance constraints.\n"
    "\n"
    "Example::\n"
    "\n"
    "    manifest = AgentManifest.from_toml(\"agent.toml\")\n"
    "    print(manifest.name, manifest.version)\n"
    "    card = manifest.to_agent_card()\n"
    "    text = manifest.to_toml()";

constexpr const char kAppManifestDoc[] =
    "Application manifest parsed from TOML.\n"
    "\n"
    "Declares a multi-agent application, listing the agents it contains.\n"
    "\n"
    "Example::\n"
    "\n"
    "    app = AppManifest.from_toml(\"app.toml\")\n"
    "    print(app.name, app.agents)";

constexpr const char kAgentFromTomlDoc[] =
    "Parse an AgentManifest from a TOML file.\n"
    "\n"
    "Args:\n"
    "    path: The path of the TOML file.\n"
    "\n"
    "Returns:\n"
    "    The parsed AgentManifest.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the TOML is invalid or validation fails.\n"
    "    OSError: If the file cannot be read.";

constexpr const char kAgentFromTomlStrDoc[] =
    "Parse an AgentManifest from a TOML string.\n"
    "\n"
    "Args:\n"
    "    content: The TOML document.\n"
    "\n"
    "Returns:\n"
    "    The parsed AgentManifest.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the TOML is invalid or validation fails.";

constexpr const char kAppFromTomlDoc[] =
    "Parse an AppManifest from a TOML file.\n"
    "\n"
    "Args:\n"
    "    path: The path of the TOML file.\n"
    "\n"
    "Returns:\n"
    "    The parsed AppManifest.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the TOML is invalid or validation fails.";

constexpr const char kAppFromTomlStrDoc[] =
    "Parse an AppManifest from a TOML string.\n"
    "\n"
    "Args:\n"
    "    content: The TOML document.\n"
    "\n"
    "Returns:\n"
    "    The parsed AppManifest.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the TOML is invalid or validation fails.";

// Registered on both AgentManifest and AppManifest, so the wording has to fit either class.
constexpr const char kToTomlDoc[] = "Serialize this manifest to a TOML string.";
constexpr const char kToCardDoc[] = "Convert this manifest to an A2A AgentCard.";

// Used by the two constructors, which check values the caller passed in. This and parse_failure
// both go through value_error, so the message prefix is what tells a rejected field from
// unreadable TOML.
ErrorValue validation_failure(const ManifestError& error) {
  return value_error("manifest validation failed: " + error.to_string());
}
ErrorValue parse_failure(const ManifestError& error) {
  return value_error("failed to parse manifest: " + error.to_string());
}
// Goes through runtime_error rather than value_error, because the caller passes to_toml() no
// argument that could be at fault. Python code that catches only ValueError around to_toml() will
// not catch this.
ErrorValue serialize_failure(const ManifestError& error) {
  return runtime_error("failed to serialize manifest: " + error.to_string());
}

// A manifest the library read, in its class; a failure to read it as the parse error.
template <class PyManifest, class Read>
std::expected<PyManifest, ErrorValue> read_manifest(Read read) {
  // The test has to come before the dereference below, since a result that holds an error has no
  // manifest to move out.
  if (!read) return std::unexpected(parse_failure(read.error()));
  // Read was taken by value, so emptying it affects nobody else. PyManifest cannot be deduced from
  // the argument, so callers name it; it has to be a struct that can be brace-built from the
  // native record alone.
  return PyManifest{std::move(*read)};
}

// A manifest's TOML text; a failure to write it as the serialize error.
template <class Written>
std::expected<std::string, ErrorValue> written_toml(Written written) {
  if (!written) return std::unexpected(serialize_failure(written.error()));
  // Dereferencing gives an lvalue, so without std::move the whole TOML text would be copied just
  // before the local result is destroyed.
  return std::move(*written);
}

// Tests whether a value is present, not whether it is empty: an empty string takes the some_debug
// branch and so prints differently from a missing one.
std::string optional_debug(const std::optional<std::string>& text) {
  return text ? tf::some_debug(tf::string_debug(*text)) : std::string(tf::kNoneDebug);
}

// ---- GovernanceSection

PyGovernanceSection make_governance(std::optional<std::string> posture, std::optional<std::string> constraints,
                                    std::optional<CountArg<std::uint64_t>> max_budget_microdollars) {
  // Cannot fail: the fields are stored as given, with no validate call, so a section built alone
  // is unchecked at this point. An omitted budget stays empty, while a budget of 0 is stored as a
  // present value; the two must not be merged.
  return {agent::GovernanceSection{std::move(posture), std::move(constraints), max_budget_microdollars}};
}

// Returns a copy, as the other getters here do, so Python gets a value of its own and not a view
// into the record.
std::optional<std::string> gov_posture(const PyGovernanceSection& self) { return self.section.posture; }
std::optional<std::string> gov_constraints(const PyGovernanceSection& self) { return self.section.constraints; }
std::optional<std::uint64_t> gov_budget(const PyGovernanceSection& self) {
  return self.section.max_budget_microdollars;
}

std::string gov_repr(const PyGovernanceSection& self) {
  const auto& s = self.section;
  // Formatted here instead of through optional_debug, which would pass the number through
  // string_debug as if it were text. A budget of 5000000 reaches some_debug as the plain digits
  // 5000000.
  const std::string budget = s.max_budget_microdollars
                                 ? tf::some_debug(std::to_string(*s.max_budget_microdollars))
                                 : std::string(tf::kNoneDebug);
  // The fields appear in the order of the constructor arguments, under the same names.
  return "GovernanceSection(posture=" + optional_debug(s.posture) + ", constraints=" + optional_debug(s.constraints) +
         ", max_budget_microdollars=" + budget + ")";
}

// ---- AgentManifest

std::expected<PyAgentManifest, ErrorValue> make_agent_manifest(
    std::string name, std::string version, std::string module, std::string class_name,
    std::optional<std::string> description, std::optional<std::vector<std::string>> capabilities,
    std::optional<std::vector<std::string>> tools, std::optional<std::vector<std::string>> models,
    std::optional<PyGovernanceSection> governance) {
  // The record is filled completely before it is checked, because validate receives it as a whole.
  // Every parameter is owned by this function, so each one can be moved in.
  agent::AgentManifest m;
  m.name = std::move(name);
  m.version = std::move(version);
  m.module = std::move(module);
  m.class_name = std::move(class_name);
  m.description = std::move(description);
  // None and an empty list end up the same: the record holds a plain vector, so the getter gives
  // back an empty list and not None. Calling value_or on the moved optional moves a supplied list
  // out instead of copying it.
  m.capabilities = std::move(capabilities).value_or(std::vector<std::string>{});
  m.tools = std::move(tools).value_or(std::vector<std::string>{});
  m.models = std::move(models).value_or(std::vector<std::string>{});
  // Unlike the lists, a missing section stays missing, and agent_governance later reports it as
  // None. Only the inner native section is stored; the Python-facing wrapper is dropped here and
  // put back by the getter.
  if (governance) m.governance = std::move(governance->section);
  // This has to run after the last field is set and before the record is wrapped, so that a
  // rejected manifest ends as an error and no Python object comes from it.
  if (auto checked = agent::validate(m); !checked) return std::unexpected(validation_failure(checked.error()));
  return PyAgentManifest{std::move(m)};
}

std::expected<PyAgentManifest, ErrorValue> agent_from_toml(PathArg path) {
  return read_manifest<PyAgentManifest>(agent::agent_manifest_from_file(path));
}

// Differs from agent_from_toml only in the library reader it calls. There is no validate call on
// this path, unlike the constructor; an error from the reader carries the parse prefix, not the
// validation one.
std::expected<PyAgentManifest, ErrorValue> agent_from_toml_str(std::string content) {
  return read_manifest<PyAgentManifest>(agent::agent_manifest_from_toml(content));
}

// Takes the manifest by const reference, so writing it out leaves it unchanged and it can be
// written again.
std::expected<std::string, ErrorValue> agent_to_toml(const PyAgentManifest& self) {
  return written_toml(agent::agent_manifest_to_toml(self.manifest));
}

// The card is a separate value built from the manifest at the time of the call. The plain return
// type leaves no way to report a failed conversion, unlike agent_to_toml.
PyAgentCard agent_to_card(const PyAgentManifest& self) { return PyAgentCard{agent::to_agent_card(self.manifest)}; }

std::string agent_name(const PyAgentManifest& self) { return self.manifest.name; }
std::string agent_version(const PyAgentManifest& self) { return self.manifest.version; }
std::string agent_module(const PyAgentManifest& self) { return self.manifest.module; }
std::string agent_class_name(const PyAgentManifest& self) { return self.manifest.class_name; }
std::optional<std::string> agent_description(const PyAgentManifest& self) { return self.manifest.description; }
// The list getters build a new vector on each read. In Python, manifest.tools.append("x")
// therefore changes the returned list alone, and the next read shows the old contents.
std::vector<std::string> agent_capabilities(const PyAgentManifest& self) { return self.manifest.capabilities; }
std::vector<std::string> agent_tools(const PyAgentManifest& self) { return self.manifest.tools; }
std::vector<std::string> agent_models(const PyAgentManifest& self) { return self.manifest.models; }
std::optional<PyGovernanceSection> agent_governance(const PyAgentManifest& self) {
  // The optional must be tested before it is dereferenced. A present section is copied into a new
  // GovernanceSection, so two reads give two separate objects.
  if (!self.manifest.governance) return std::nullopt;
  return PyGovernanceSection{*self.manifest.governance};
}

std::string agent_repr(const PyAgentManifest& self) {
  const auto& m = self.manifest;
  // Shows the four required fields only; description, the lists and governance are left out, so
  // two manifests with equal text here may still differ.
  return "AgentManifest(name=" + tf::string_debug(m.name) + ", version=" + tf::string_debug(m.version) +
         ", module=" + tf::string_debug(m.module) + ", class_name=" + tf::string_debug(m.class_name) + ")";
}

// ---- AppManifest

std::expected<PyAppManifest, ErrorValue> make_app_manifest(std::string name, std::string version,
                                                           std::optional<std::string> description,
                                                           std::optional<std::vector<std::string>> agents) {
  // Follows the same steps as make_agent_manifest: fill the record, check it, then wrap it.
  agent::AppManifest m;
  m.name = std::move(name);
  m.version = std::move(version);
  m.description = std::move(description);
  // An omitted list becomes an empty one before the check, so validate cannot tell None from an
  // empty list.
  m.agents = std::move(agents).value_or(std::vector<std::string>{});
  // The record is moved into the wrapper only after this check has read it; moving it earlier
  // would have validate look at emptied strings.
  if (auto checked = agent::validate(m); !checked) return std::unexpected(validation_failure(checked.error()));
  return PyAppManifest{std::move(m)};
}

std::expected<PyAppManifest, ErrorValue> app_from_toml(PathArg path) {
  return read_manifest<PyAppManifest>(agent::app_manifest_from_file(path));
}

std::expected<PyAppManifest, ErrorValue> app_from_toml_str(std::string content) {
  return read_manifest<PyAppManifest>(agent::app_manifest_from_toml(content));
}

// Shares written_toml with the agent manifest, so a failure has the same error type and prefix for
// both classes.
std::expected<std::string, ErrorValue> app_to_toml(const PyAppManifest& self) {
  return written_toml(agent::app_manifest_to_toml(self.manifest));
}

std::string app_name(const PyAppManifest& self) { return self.manifest.name; }
std::string app_version(const PyAppManifest& self) { return self.manifest.version; }
std::optional<std::string> app_description(const PyAppManifest& self) { return self.manifest.description; }
std::vector<std::string> app_agents(const PyAppManifest& self) { return self.manifest.agents; }

std::string app_repr(const PyAppManifest& self) {
  const auto& m = self.manifest;
  // The agent list is printed in full, so the text grows with it; the description is left out.
  return "AppManifest(name=" + tf::string_debug(m.name) + ", version=" + tf::string_debug(m.version) +
         ", agents=" + tf::string_list_debug(m.agents) + ")";
}

}  // namespace
}  // namespace manifests_ops

}  // namespace verided::py::pellix

namespace verided::py {

// There is no template<> because PyClass<PyGovernanceSection> is already an explicit
// specialization and this defines its ordinary member. It stands in verided::py because the nested
// pellix namespace does not enclose PyClass.
ClassDef<pellix::PyGovernanceSection> PyClass<pellix::PyGovernanceSection>::define() {
  using namespace pellix;
  using namespace pellix::manifests_ops;  // NOLINT: scoped to this definition
  // The argument names are matched to the parameters of make_governance by position. Posture and
  // constraints have the same type, so swapping them in one place would still compile and would
  // store each value under the other name.
  return ClassDef<PyGovernanceSection>("GovernanceSection", kGovernanceDoc)
      .constructor<&make_governance>(
          {arg("posture", none), arg("constraints", none), arg("max_budget_microdollars", none)})
      .getter<&gov_posture>("posture", "The trust posture name.")
      .getter<&gov_constraints>("constraints", "The constraints file path.")
      .getter<&gov_budget>("max_budget_microdollars", "Maximum budget in microdollars.")
      .repr<&gov_repr>();
}

ClassDef<pellix::PyAgentManifest> PyClass<pellix::PyAgentManifest>::define() {
  using namespace pellix;
  using namespace pellix::manifests_ops;  // NOLINT: scoped to this definition
  // The first four names carry no default, so Python callers must supply them; the rest fall back
  // to None. All four are strings, so the compiler would not notice a changed order. Only getters
  // are registered for the fields, which leaves Python no way to alter a manifest after it has
  // been checked.
  return ClassDef<PyAgentManifest>("AgentManifest", kAgentManifestDoc)
      .constructor<&make_agent_manifest>({"name", "version", "module", "class_name", arg("description", none),
                                          arg("capabilities", none), arg("tools", none), arg("models", none),
                                          arg("governance", none)})
      .static_method<&agent_from_toml>("from_toml", kAgentFromTomlDoc, {"path"})
      .static_method<&agent_from_toml_str>("from_toml_str", kAgentFromTomlStrDoc, {"content"})
      .method<&agent_to_toml>("to_toml", kToTomlDoc)
      .method<&agent_to_card>("to_agent_card", kToCardDoc)
      .getter<&agent_name>("name", "Agent name.")
      .getter<&agent_version>("version", "Semver version string.")
      .getter<&agent_module>("module", "Python module path.")
      .getter<&agent_class_name>("class_name", "Python class name.")
      .getter<&agent_description>("description", "Human-readable description.")
      .getter<&agent_capabilities>("capabilities", "List of capabilities.")
      .getter<&agent_tools>("tools", "List of tool names.")
      .getter<&agent_models>("models", "List of model names.")
      .getter<&agent_governance>("governance", "Governance section (if present).")
      .repr<&agent_repr>();
}

ClassDef<pellix::PyAppManifest> PyClass<pellix::PyAppManifest>::define() {
  using namespace pellix;
  using namespace pellix::manifests_ops;  // NOLINT: scoped to this definition
  // Name and version are required; description and agents default to None, which make_app_manifest
  // keeps as missing for the first and turns into an empty list for the second.
  return ClassDef<PyAppManifest>("AppManifest", kAppManifestDoc)
      .constructor<&make_app_manifest>({"name", "version", arg("description", none), arg("agents", none)})
      .static_method<&app_from_toml>("from_toml", kAppFromTomlDoc, {"path"})
      .static_method<&app_from_toml_str>("from_toml_str", kAppFromTomlStrDoc, {"content"})
      .method<&app_to_toml>("to_toml", kToTomlDoc)
      .getter<&app_name>("name", "Application name.")
      .getter<&app_version>("version", "Semver version string.")
      .getter<&app_description>("description", "Human-readable description.")
      .getter<&app_agents>("agents", "List of agent manifest paths or names.")
      .repr<&app_repr>();
}

}  // namespace verided::py
