/*
 * Converts agent and app manifests between TOML text and records, and turns an agent manifest into
 * a registry card. Reading goes from file to text to a generic Value to a record, then through a
 * check for blank fields, and stops at the first failure. Writing fills a ManifestTomlTable field
 * by field and renders it at the end. The inner readers and writers report plain strings, which
 * the outer functions wrap in a ManifestError whose kind tells the stage that failed. The key
 * arrays steer the reading: their order decides which field a value fills and which keys are
 * required.
 */
#include "pellix/agent/manifest.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/utf8.hpp"
#include "formats/toml/toml_text.hpp"

#include "formats/toml/ordered_table.hpp"

namespace verided::pellix::agent {

namespace {

using core::Value;

// Integers show their value as well as their kind, so `name = 5` is reported as "invalid type:
// integer `5`, expected a string for key `name`".
std::string kind_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Object: return "table";
    case Value::Kind::Array: return "array";
    case Value::Kind::Integer: return fmt::format("integer `{}`", v.as_integer());
    default: return std::string(v.kind_word());
  }
}

std::string type_error(const Value& found, std::string_view expected, std::string_view key) {
  return fmt::format("invalid type: {}, expected {} for key `{}`", kind_of(found), expected, key);
}

Result<std::string, std::string> read_text(const Value& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected(type_error(v, "a string", key));
  return v.as_string().str();
}

Result<std::vector<std::string>, std::string> read_text_list(const Value& v, std::string_view key) {
  if (!v.is_array()) return std::unexpected(type_error(v, "a sequence", key));
  std::vector<std::string> out;
  out.reserve(v.as_array().size());
  for (const Value& item : v.as_array()) {
    // One wrong item fails the whole list, and the error describes the item but names the list's
    // key. `tools = ["a", 3]` gives "invalid type: integer `3`, expected a string for key
    // `tools`".
    if (!item.is_string()) return std::unexpected(type_error(item, "a string", key));
    out.push_back(item.as_string().str());
  }
  return out;
}

Result<std::uint64_t, std::string> read_budget(const Value& v, std::string_view key) {
  if (!v.is_integer()) return std::unexpected(type_error(v, "u64", key));
  // A negative integer has the right type but not the right range, hence "invalid value" here and
  // "invalid type" above. The check must come before the cast, which would turn -1 into a huge
  // budget.
  if (v.as_integer() < 0) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected u64 for key `{}`", v.as_integer(), key));
  }
  return static_cast<std::uint64_t>(v.as_integer());
}

// Walks a table's keys against a record's key list: an unknown key is skipped, a known one
// handed to `read` with its position in the list. Reports the first required key missing.
template <std::size_t N, class Read>
Result<void, std::string> walk_table(const Value& table, std::string_view record,
                                     const std::array<std::string_view, N>& keys,
                                     std::size_t required, Read&& read) {
  if (!table.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct {}", kind_of(table), record));
  }
  // Marks which keys of the list have been met. It serves both the duplicate check in the loop and
  // the missing-key check after it.
  std::array<bool, N> seen{};
  for (const auto& [key, value] : table.as_object()) {
    // N is one past the last position and stands for "not in the list".
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] == key.view()) index = i;
    }
    if (index == N) continue;
    if (seen[index]) return std::unexpected(fmt::format("duplicate field `{}`", keys[index]));
    seen[index] = true;
    // A key that is present but malformed ends the walk here, so its error is reported ahead of
    // any missing key.
    if (auto ok = read(index, value); !ok) return std::unexpected(std::move(ok.error()));
  }
  // Only the first `required` entries of `keys` are checked, so required keys must lead their
  // array. Other absent keys leave their fields at the record's defaults.
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", keys[i]));
  }
  return {};
}

// Assigns the result of a field reader, or passes its failure on.
template <class T>
Result<void, std::string> assign(T& field, Result<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  field = std::move(*read);
  return {};
}
// Chosen for optional fields, whose reader gives a plain T. The template above cannot match there,
// since its one T would have to be both the optional and the value inside it.
template <class T>
Result<void, std::string> assign(std::optional<T>& field, Result<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  field = std::move(*read);
  return {};
}

// The position in this array is the `index` that `read_agent_manifest` switches on, and the first
// four keys are the required ones. Reordering or inserting a key means changing that switch and
// the count passed to `walk_table` as well.
constexpr std::array<std::string_view, 9> kAgentKeys = {"name",       "version",     "module",
                                                        "class_name", "description", "capabilities",
                                                        "tools",      "models",      "governance"};
// The same rule holds for `read_app_manifest`, where the first two keys are required.
constexpr std::array<std::string_view, 4> kAppKeys = {"name", "version", "description", "agents"};
constexpr std::array<std::string_view, 3> kGovernanceKeys = {"posture", "constraints",
                                                             "max_budget_microdollars"};

// Serves both forms of the section: `index` is a key's position in kGovernanceKeys for a table, or
// an item's position for an array. Both callers keep it below 3, so `default` means the budget.
Result<void, std::string> read_governance_field(GovernanceSection& out, std::size_t index,
                                                const Value& value) {
  switch (index) {
    case 0: return assign(out.posture, read_text(value, kGovernanceKeys[0]));
    case 1: return assign(out.constraints, read_text(value, kGovernanceKeys[1]));
    default: return assign(out.max_budget_microdollars, read_budget(value, kGovernanceKeys[2]));
  }
}

}  // namespace

// Accepts the section as a table or as an array whose items follow the order of kGovernanceKeys.
// An array may be shorter than three items, and the fields it does not reach stay unset: one item
// sets only the posture.
Result<GovernanceSection, std::string> read_governance_section(const Value& value) {
  GovernanceSection out;
  if (value.is_array()) {
    const auto& items = value.as_array();
    // Checked before the loop because `read_governance_field` would take every index past 1 as the
    // budget, so a fourth item would overwrite the third.
    if (items.size() > kGovernanceKeys.size()) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct GovernanceSection with 3 elements", items.size()));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto ok = read_governance_field(out, i, items[i]); !ok)
        return std::unexpected(std::move(ok.error()));
    }
    return out;
  }
  // The required count is 0, so an empty table gives a section with no field set.
  auto walked = walk_table(
      value, "GovernanceSection", kGovernanceKeys, 0,
      [&](std::size_t index, const Value& v) { return read_governance_field(out, index, v); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

// Builds the record from an already parsed table. It checks that the required keys are there and
// that types fit, while blank text such as `name = ""` passes here and is left to `validate`.
Result<AgentManifest, std::string> read_agent_manifest(const Value& table) {
  AgentManifest out;
  auto walked =
      walk_table(table, "AgentManifest", kAgentKeys, 4, [&](std::size_t index, const Value& v) {
        const std::string_view key = kAgentKeys[index];
        switch (index) {
          case 0: return assign(out.name, read_text(v, key));
          case 1: return assign(out.version, read_text(v, key));
          case 2: return assign(out.module, read_text(v, key));
          case 3: return assign(out.class_name, read_text(v, key));
          case 4: return assign(out.description, read_text(v, key));
          case 5: return assign(out.capabilities, read_text_list(v, key));
          case 6: return assign(out.tools, read_text_list(v, key));
          case 7: return assign(out.models, read_text_list(v, key));
          // Position 8, the governance section, is the only index left. Its error text passes
          // through unchanged, without the name of the enclosing key.
          default: return assign(out.governance, read_governance_section(v));
        }
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

Result<AppManifest, std::string> read_app_manifest(const Value& table) {
  AppManifest out;
  auto walked =
      walk_table(table, "AppManifest", kAppKeys, 2, [&](std::size_t index, const Value& v) {
        const std::string_view key = kAppKeys[index];
        switch (index) {
          case 0: return assign(out.name, read_text(v, key));
          case 1: return assign(out.version, read_text(v, key));
          case 2: return assign(out.description, read_text(v, key));
          default: return assign(out.agents, read_text_list(v, key));
        }
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

ManifestTomlTable::ManifestTomlTable() : table_(std::make_unique<formats::toml::OrderedTomlTable>()) {}
// Defined in this file because `unique_ptr` needs the complete OrderedTomlTable type to destroy
// it.
ManifestTomlTable::~ManifestTomlTable() = default;

void ManifestTomlTable::put_string_field(std::string key, const std::string& text) {
  // Once a failure is recorded, further puts do nothing. Callers can therefore chain puts without
  // checking each one and learn of the failure from `render`.
  if (failure_) return;
  table_->put(std::move(key), text);
}

void ManifestTomlTable::put_optional_string_field(std::string key,
                                                  const std::optional<std::string>& text) {
  // An unset value leaves the key out altogether, so reading the text back gives an unset field
  // again rather than an empty string.
  if (failure_ || !text) return;
  table_->put(std::move(key), *text);
}

void ManifestTomlTable::put_string_list_field(std::string key,
                                              const std::vector<std::string>& items) {
  if (failure_) return;
  // An empty list is put too, unlike an unset optional field.
  table_->put(std::move(key), formats::toml::OrderedTomlTable::StringList{items});
}

// Collects the set fields in a table of its own and attaches it only at the end, so an
// out-of-range budget leaves the outer table without a partial section. A section with no field
// set is still attached, as an empty table.
void ManifestTomlTable::put_governance_table(const std::optional<GovernanceSection>& section) {
  if (failure_ || !section) return;
  formats::toml::OrderedTomlTable governance;
  if (section->posture) governance.put("posture", *section->posture);
  if (section->constraints) governance.put("constraints", *section->constraints);
  // The record holds an unsigned 64-bit budget, so its upper half has no TOML form.
  // 9223372036854775807 is written, while 9223372036854775808 records a failure.
  if (section->max_budget_microdollars) {
    // TOML integers are signed 64-bit.
    if (*section->max_budget_microdollars >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      failure_ = "out-of-range value for u64 type";
      return;
    }
    governance.put("max_budget_microdollars",
                   static_cast<std::int64_t>(*section->max_budget_microdollars));
  }
  table_->put_table("governance", std::move(governance));
}

Result<std::string, std::string> ManifestTomlTable::render() const {
  // A recorded failure wins over the fields already put, so no partial text is given out.
  if (failure_) return std::unexpected(*failure_);
  return table_->render();
}

// Puts the fields in the order of kAgentKeys, with the governance sub-table last. In TOML, keys
// that follow a table header belong to that table, so top-level keys have to come before it.
Result<std::string, std::string> write_agent_manifest(const AgentManifest& manifest) {
  ManifestTomlTable table;
  table.put_string_field("name", manifest.name);
  table.put_string_field("version", manifest.version);
  table.put_string_field("module", manifest.module);
  table.put_string_field("class_name", manifest.class_name);
  table.put_optional_string_field("description", manifest.description);
  table.put_string_list_field("capabilities", manifest.capabilities);
  table.put_string_list_field("tools", manifest.tools);
  table.put_string_list_field("models", manifest.models);
  table.put_governance_table(manifest.governance);
  return table.render();
}

Result<std::string, std::string> write_app_manifest(const AppManifest& manifest) {
  ManifestTomlTable table;
  table.put_string_field("name", manifest.name);
  table.put_string_field("version", manifest.version);
  table.put_optional_string_field("description", manifest.description);
  table.put_string_list_field("agents", manifest.agents);
  return table.render();
}

namespace {

using llm::ManifestError;

ManifestError manifest_error(ManifestError::Kind kind, std::string message) {
  return ManifestError{kind, std::move(message)};
}

Result<Value, ManifestError> parse_manifest_text(std::string_view text) {
  auto doc = formats::toml::read_toml(text);
  if (!doc) {
    const auto& fault = doc.error();
    std::string message = fault.description;
    if (fault.line != 0) message += fmt::format(" at line {} column {}", fault.line, fault.column);
    return std::unexpected(manifest_error(ManifestError::Kind::InvalidToml, std::move(message)));
  }
  return std::move(*doc);
}

Result<std::string, ManifestError> read_manifest_file(const std::string& path) {
  // Binary mode keeps the platform from translating line ends, so the parser gets the file's own
  // bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Copied at once, because later library calls may overwrite `errno`.
    const int error = errno;
    return std::unexpected(manifest_error(
        ManifestError::Kind::Io, std::error_code(error, std::generic_category()).message()));
  }
  std::ostringstream bytes;
  // For an empty file this sets the fail bit on `bytes`, not on `in`, so the result is an empty
  // string and not an Io error.
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(manifest_error(ManifestError::Kind::Io, "read failed"));
  std::string text = bytes.str();
  // A document is text: bytes that are no UTF-8 are a failure to read it, not a TOML fault.
  if (!core::utf8::is_valid(text)) {
    return std::unexpected(manifest_error(ManifestError::Kind::Io, "stream did not contain valid UTF-8"));
  }
  return text;
}

// The first field of the list that is empty once white space is trimmed.
Result<void, ManifestError> check_not_blank(
    std::initializer_list<std::pair<std::string_view, const std::string*>> fields) {
  // The list holds pointers to the manifest's own strings, so nothing is copied and the manifest
  // must outlive the call. Fields are tested in the order given, and later blank ones go
  // unreported.
  for (const auto& [key, text] : fields) {
    if (core::utf8::trim_white_space(*text).empty()) {
      return std::unexpected(manifest_error(ManifestError::Kind::Validation,
                                            fmt::format("'{}' must not be empty", key)));
    }
  }
  return {};
}

// Shared last step of both `to_toml` functions: passes the text on, or wraps the writer's plain
// message as a TomlSerialization error.
Result<std::string, ManifestError> serialized(Result<std::string, std::string> written) {
  if (!written)
    return std::unexpected(
        manifest_error(ManifestError::Kind::TomlSerialization, std::move(written.error())));
  return std::move(*written);
}

}  // namespace

// Runs parsing, reading and validation in that order. Bad syntax, wrong types and missing keys all
// come back as InvalidToml, while a required field that is present but blank comes back as
// Validation.
Result<AgentManifest, ManifestError> agent_manifest_from_toml(std::string_view text) {
  auto doc = parse_manifest_text(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto manifest = read_agent_manifest(*doc);
  if (!manifest)
    return std::unexpected(
        manifest_error(ManifestError::Kind::InvalidToml, std::move(manifest.error())));
  if (auto checked = validate(*manifest); !checked) return std::unexpected(std::move(checked.error()));
  return std::move(*manifest);
}

// Covers the same four fields that `read_agent_manifest` requires. It also works on a manifest
// built in code, which never went through the reader.
Result<void, ManifestError> validate(const AgentManifest& manifest) {
  return check_not_blank({{"name", &manifest.name},
                          {"version", &manifest.version},
                          {"module", &manifest.module},
                          {"class_name", &manifest.class_name}});
}

Result<void, ManifestError> validate(const AppManifest& manifest) {
  return check_not_blank({{"name", &manifest.name}, {"version", &manifest.version}});
}

// Each call draws a new agent_id through `create`, so converting one manifest twice and
// registering both cards leaves two entries in the registry. The schemas stay empty objects, as a
// manifest has nothing to fill them with.
a2a::AgentCard to_agent_card(const AgentManifest& manifest) {
  using core::json::Json;
  a2a::AgentCard card = a2a::AgentCard::create(manifest.name, manifest.description.value_or(""));
  // Capabilities go into the card's own field, where `AgentRegistry::discover` searches. The
  // manifest fields without a card field go into the metadata.
  card.capabilities = manifest.capabilities;
  auto strings = [](const std::vector<std::string>& items) {
    Json::Array out;
    for (const std::string& s : items) out.emplace_back(s);
    return Json(std::move(out));
  };
  Json::Object metadata;
  metadata.insert("version", manifest.version);
  metadata.insert("module", manifest.module);
  metadata.insert("class_name", manifest.class_name);
  // Empty lists are left out, so a missing "tools" or "models" entry means that none were listed.
  if (!manifest.tools.empty()) metadata.insert("tools", strings(manifest.tools));
  if (!manifest.models.empty()) metadata.insert("models", strings(manifest.models));
  // The entry follows the presence of the section, not its content: a section with no field set
  // gives an empty "governance" object.
  if (const auto& g = manifest.governance) {
    Json::Object governance;
    if (g->posture) governance.insert("posture", *g->posture);
    if (g->constraints) governance.insert("constraints", *g->constraints);
    if (g->max_budget_microdollars) governance.insert("max_budget_microdollars", *g->max_budget_microdollars);
    metadata.insert("governance", std::move(governance));
  }
  card.metadata = std::move(metadata);
  return card;
}

// A file that cannot be read, or is not UTF-8, fails as Io before any parsing. From there on the
// errors are those of `agent_manifest_from_toml`.
Result<AgentManifest, ManifestError> agent_manifest_from_file(const std::string& path) {
  auto text = read_manifest_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return agent_manifest_from_toml(*text);
}

// Does not call `validate`, so blank required fields are written as they stand.
Result<std::string, ManifestError> agent_manifest_to_toml(const AgentManifest& manifest) {
  return serialized(write_agent_manifest(manifest));
}

// Goes through the same stages as `agent_manifest_from_toml`, but only the name and version must
// be present and not blank. An absent description or agents list is accepted.
Result<AppManifest, ManifestError> app_manifest_from_toml(std::string_view text) {
  auto doc = parse_manifest_text(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto manifest = read_app_manifest(*doc);
  if (!manifest)
    return std::unexpected(
        manifest_error(ManifestError::Kind::InvalidToml, std::move(manifest.error())));
  if (auto checked = validate(*manifest); !checked) return std::unexpected(std::move(checked.error()));
  return std::move(*manifest);
}

Result<AppManifest, ManifestError> app_manifest_from_file(const std::string& path) {
  auto text = read_manifest_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return app_manifest_from_toml(*text);
}

Result<std::string, ManifestError> app_manifest_to_toml(const AppManifest& manifest) {
  return serialized(write_app_manifest(manifest));
}

}  // namespace verided::pellix::agent
