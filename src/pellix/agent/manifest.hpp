// Agent and application manifests: the records that describe an agent (identity, where its
// implementation lives, capabilities, tools, models, governance limits) and a multi-agent
// application (the agents it holds), with their TOML document form key by key.
//
// Readers take a parsed TOML table (formats::toml::read_toml) and refuse with the reader's
// message: "missing field `x`" for the first required key absent in declaration order,
// "duplicate field `x`", and type and value errors naming the key. Keys that match no field
// are skipped and are not kept. Writers put the keys in a fixed order and render TOML text.
//
// Plain values; the functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "pellix/a2a/agent_registry.hpp"
#include "pellix/llm/service_errors.hpp"

namespace verided::formats::toml {
class OrderedTomlTable;
}

namespace verided::pellix::agent {

struct GovernanceSection {
  std::optional<std::string> posture;      // a trust posture name; any name is accepted
  std::optional<std::string> constraints;  // path or name of a constraint envelope file
  std::optional<std::uint64_t> max_budget_microdollars;

  friend bool operator==(const GovernanceSection&, const GovernanceSection&) = default;
};

struct AgentManifest {
  std::string name;
  std::string version;  // free text
  std::string module;
  std::string class_name;
  std::optional<std::string> description;
  std::vector<std::string> capabilities;  // in document order
  std::vector<std::string> tools;
  std::vector<std::string> models;
  std::optional<GovernanceSection> governance;

  friend bool operator==(const AgentManifest&, const AgentManifest&) = default;
};

struct AppManifest {
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::vector<std::string> agents;  // in document order

  friend bool operator==(const AppManifest&, const AppManifest&) = default;
};

// ---- Reading from a parsed TOML table.

Result<AgentManifest, std::string> read_agent_manifest(const core::Value& table);
Result<AppManifest, std::string> read_app_manifest(const core::Value& table);
// A table, or an array read by position (posture, constraints, max_budget_microdollars;
// values not given are absent).
Result<GovernanceSection, std::string> read_governance_section(const core::Value& value);

// ---- Writing. A table under construction; each step does nothing once an earlier one
// failed, and `render` reports the first failure.

class ManifestTomlTable {
 public:
  ManifestTomlTable();
  ~ManifestTomlTable();
  ManifestTomlTable(const ManifestTomlTable&) = delete;
  ManifestTomlTable& operator=(const ManifestTomlTable&) = delete;

  void put_string_field(std::string key, const std::string& text);
  // Leaves the key out when there is no text.
  void put_optional_string_field(std::string key, const std::optional<std::string>& text);
  // An empty list is written as an empty array.
  void put_string_list_field(std::string key, const std::vector<std::string>& items);
  // The sub-table `governance` with `posture`, `constraints` and `max_budget_microdollars`,
  // each only when present; nothing when the section is absent. A budget above the largest
  // TOML integer fails with "out-of-range value for u64 type".
  void put_governance_table(const std::optional<GovernanceSection>& section);

  Result<std::string, std::string> render() const;

 private:
  std::unique_ptr<formats::toml::OrderedTomlTable> table_;
  std::optional<std::string> failure_;
};

// name, version, module, class_name, description (when present), capabilities, tools,
// models, then the governance table (when present).
Result<std::string, std::string> write_agent_manifest(const AgentManifest& manifest);
// name, version, description (when present), agents.
Result<std::string, std::string> write_app_manifest(const AppManifest& manifest);

// ---- Whole documents. Reading parses the TOML text (a syntax or reader failure is
// InvalidToml with its message), then checks that `name`, `version`, `module` and
// `class_name` (for an application `name` and `version`) are not empty once white space is
// trimmed, in that order: Validation "'name' must not be empty" and so on. A file that
// cannot be read is Io with the system's text. Writing fails only for a budget above the
// largest TOML integer (TomlSerialization).

// The checks the readers end with (and constructors run): Validation on the first blank
// required text.
Result<void, llm::ManifestError> validate(const AgentManifest& manifest);
Result<void, llm::ManifestError> validate(const AppManifest& manifest);

// A new card (fresh identifier) with the manifest's name, description (empty when absent)
// and capabilities; its metadata object holds "version", "module", "class_name", and
// "tools", "models" and "governance" when there are any.
a2a::AgentCard to_agent_card(const AgentManifest& manifest);

Result<AgentManifest, llm::ManifestError> agent_manifest_from_toml(std::string_view text);
Result<AgentManifest, llm::ManifestError> agent_manifest_from_file(const std::string& path);
Result<std::string, llm::ManifestError> agent_manifest_to_toml(const AgentManifest& manifest);
Result<AppManifest, llm::ManifestError> app_manifest_from_toml(std::string_view text);
Result<AppManifest, llm::ManifestError> app_manifest_from_file(const std::string& path);
Result<std::string, llm::ManifestError> app_manifest_to_toml(const AppManifest& manifest);

}  // namespace verided::pellix::agent
