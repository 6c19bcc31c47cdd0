/*
 * Reads and writes knowledge-sharing policies as JSON. Reading is left to the record reader, while
 * writing appends straight to one output string, member by member in a fixed order. Small helpers
 * supply the commas, nulls and arrays, so the output is well formed only if they are called in
 * sequence.
 */
#include "zarn/policy_json.hpp"

#include <optional>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/time.hpp"
#include "governance/enums.hpp"
#include "zarn/envelope_json.hpp"

namespace verided::zarn {

namespace policy_json_ops {

// Puts the comma before the name, so it cannot write the first member of an object. That is why
// "id" and "not_before" are written together with their opening brace.
void key(std::string& out, std::string_view name) {
  out.push_back(',');
  core::json::write_string(out, name);
  out.push_back(':');
}

void instant(std::string& out, const std::optional<core::UtcNanos>& at) {
  if (at)
    core::json::write_string(out, core::iso8601_z(core::UtcTime::from(*at)));
  else
    out += "null";
}

void optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    core::json::write_string(out, *text);
  else
    out += "null";
}

// Expects `write` to append the item to the same string as `out`; the callers' lambdas capture it
// by reference. An empty range gives "[]".
template <class Range, class Write>
void list(std::string& out, const Range& items, Write write) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write(item);
  }
  out.push_back(']');
}

}  // namespace policy_json_ops

Result<governance::KnowledgeSharePolicy, core::json::Error> read_share_policy(std::string_view json) {
  return core::json::read<governance::KnowledgeSharePolicy>(json);
}

// Absent values are treated in two ways: expires_at and created_by are written as null, whereas
// empty lists and an unset min_clearance, min_authority_level or conditions are left out
// altogether. A reader of the output must accept both.
void write_share_policy(std::string& out, const governance::KnowledgeSharePolicy& p) {
  using namespace policy_json_ops;
  auto text = [&out](const std::string& s) { core::json::write_string(out, s); };
  auto level = [&out](governance::ClassificationLevel l) {
    core::json::write_string(out, governance::classification_name(l));
  };
  out += "{\"id\":";
  core::json::write_string(out, p.id);
  key(out, "source_unit_address");
  write_address_json(out, p.source_unit_address);
  key(out, "target_unit_address");
  write_address_json(out, p.target_unit_address);
  key(out, "max_classification");
  level(p.max_classification);
  key(out, "is_active");
  out += p.is_active ? "true" : "false";
  key(out, "expires_at");
  instant(out, p.expires_at);
  key(out, "created_by");
  optional_text(out, p.created_by);
  if (!p.shared_paths.empty()) {
    key(out, "shared_paths");
    list(out, p.shared_paths, text);
  }
  if (!p.shared_types.empty()) {
    key(out, "shared_types");
    list(out, p.shared_types, text);
  }
  if (!p.shared_classifications.empty()) {
    key(out, "shared_classifications");
    list(out, p.shared_classifications, level);
  }
  if (p.min_clearance) {
    key(out, "min_clearance");
    level(*p.min_clearance);
  }
  if (p.min_authority_level) {
    key(out, "min_authority_level");
    core::json::write_string(out, governance::posture_name(*p.min_authority_level));
  }
  if (p.conditions) {
    key(out, "conditions");
    // Conditions without a window still give {"time_window":null}, which keeps them distinct from
    // no conditions at all. A window with only an end gives "not_before":null followed by the
    // "not_after" time.
    out += "{\"time_window\":";
    if (p.conditions->time_window) {
      out += "{\"not_before\":";
      instant(out, p.conditions->time_window->not_before);
      key(out, "not_after");
      instant(out, p.conditions->time_window->not_after);
      out.push_back('}');
    } else {
      out += "null";
    }
    out.push_back('}');
  }
  out.push_back('}');
}

// Each policy is appended in place to the array's own string, in the order of the vector; no
// policies give "[]".
std::string share_policies_json(const std::vector<governance::KnowledgeSharePolicy>& policies) {
  std::string out;
  policy_json_ops::list(out, policies, [&out](const governance::KnowledgeSharePolicy& p) { write_share_policy(out, p); });
  return out;
}

}  // namespace verided::zarn
