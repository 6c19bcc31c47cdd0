// The protocol's requirement registry and conformance catalogue, as built-in documents.
// The registry is self-checked on every load: its declared totals must match the rows, or
// every figure computed over it would use a wrong denominator. The catalogue is validated
// against a strict schema, fixed versions and provenance, and the registry before its text
// or digest is handed out. Nothing is cached and nothing runs the vectors; pure functions,
// safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::a2a::conformance {

enum class RequirementLevel : std::uint8_t { Must, Should, May };

struct Requirement {
  std::string id;
  std::string module;
  RequirementLevel level = RequirementLevel::Must;
  std::string section;
  std::string title;
  std::vector<std::string> tags;
};

enum class RequirementScope : std::uint8_t { All, JsonRpc };

class RequirementRegistry {
 public:
  const Requirement* get(std::string_view id) const;
  std::vector<const Requirement*> requirements(RequirementScope scope) const;

  std::map<std::string, Requirement, std::less<>> rows;
};

struct RegistryError {
  enum class Kind : std::uint8_t { Parse, DuplicateId, SelfCheck };
  Kind kind = Kind::Parse;
  std::string text;  // the reader's text, the id, or the check's label
  std::uint64_t derived = 0;
  std::uint64_t declared = 0;
  std::string to_string() const;
};

// Loads any registry text in the built-in document's form.
Result<RequirementRegistry, RegistryError> load_registry_text(std::string_view text);
Result<RequirementRegistry, RegistryError> load_registry();

enum class CaseOperation : std::uint8_t { ValidateMessage, ValidateArtifact };
enum class ExpectedOutcome : std::uint8_t { Accepted, Rejected };

struct Action {
  CaseOperation operation = CaseOperation::ValidateMessage;
  core::json::Json input;
  ExpectedOutcome expected = ExpectedOutcome::Accepted;
};

struct Case {
  std::string case_id;
  std::string requirement_id;
  std::string section;
  std::string family;
  std::vector<core::json::Json> preconditions;
  std::vector<core::json::Json> setup;
  std::vector<Action> actions;
};

struct Spec {
  std::string document_version;
  std::string wire_version;
  std::string schema_commit;
};

struct Provenance {
  std::string source_path;
  std::string source_sha256;
  std::string probe;
};

struct Coverage {
  std::vector<std::string> registry_requirement_ids;
  std::vector<std::string> jsonrpc_requirement_ids;
  std::vector<std::string> not_exported_requirement_ids;
  std::string observation;
};

struct Envelope {
  std::string schema_version;
  std::uint32_t catalogue_revision = 0;
  Spec spec;
  Provenance provenance;
  Coverage coverage;
  std::vector<Case> cases;
};

struct CatalogueError {
  enum class Kind : std::uint8_t { Schema, Version, Empty, DuplicateCase, UnknownRequirement, RegistryUnavailable, Metadata };
  Kind kind = Kind::Schema;
  std::string text;
  // "SCHEMA", "VERSION", ...: the stable code callers match on.
  std::string_view code() const;
  std::string to_string() const;
};

Result<Envelope, CatalogueError> parse_catalogue(std::string_view text);
// The built-in catalogue text, byte for byte, once it has passed validation.
Result<std::string, CatalogueError> catalogue_json();
// The SHA-256 of the built-in text (64 lower-case hex digits), once it has passed validation.
Result<std::string, CatalogueError> catalogue_sha256();

}  // namespace verided::a2a::conformance
