/*
 * Writes a workflow definition as JSON, reads it back, hashes it, and converts its cycle groups to
 * and from builder declarations. The writers append to one shared string from the outside in. The
 * hash is taken over exactly that text, so key order, list order and left-out fields all affect
 * it. The cycle conversions copy field by field, changing only the form of the name and of the
 * durations.
 */
#include "workflow/definition.hpp"

#include <fmt/format.h>

#include "core/fnv1a.hpp"
#include "core/json/writer.hpp"

namespace verided::workflow {

namespace {

void write_string_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    core::json::write_string(out, items[i]);
  }
  out += ']';
}

// `node_ids` is always written, which settles the commas: the optional name before it brings a
// trailing one, and each optional field after it a leading one.
void write_cycle_group(std::string& out, const CycleGroupDefinition& g) {
  out += '{';
  if (g.name) {
    out += "\"name\":";
    core::json::write_string(out, *g.name);
    out += ',';
  }
  out += "\"node_ids\":";
  write_string_list(out, g.node_ids);
  auto number = [&](std::string_view key, const auto& field) {
    // Tests presence, not value: an unset field is left out, while a set 0 is written.
    if (!field) return;
    out += ",\"";
    out += key;
    out += "\":";
    core::json::write_unsigned(out, *field);
  };
  number("max_iterations", g.max_iterations);
  number("max_cycle_duration_nanos", g.max_cycle_duration_nanos);
  number("max_iteration_duration_nanos", g.max_iteration_duration_nanos);
  number("history_lookback", g.history_lookback);
  if (g.termination) {
    out += ",\"termination\":";
    g.termination->write_json(out);
  }
  out += '}';
}

}  // namespace

std::uint64_t TimeSpan::to_nanos_saturating() const {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // Compares by division because the product itself could wrap. 18446744073 s with 709551615 ns
  // passes and gives exactly the largest value; one nanosecond more lowers the quotient to
  // 18446744072 and saturates.
  if (seconds > (kMax - nanos) / 1'000'000'000u) return kMax;
  return seconds * 1'000'000'000u + nanos;
}

CycleDeclaration CycleGroupDefinition::to_declaration() const {
  CycleDeclaration d;
  if (name) d.name = core::SharedText(*name);
  d.node_ids = node_ids;
  d.max_iterations = max_iterations;
  d.history_lookback = history_lookback;
  if (max_cycle_duration_nanos) d.max_cycle_duration = TimeSpan::from_nanos(*max_cycle_duration_nanos);
  if (max_iteration_duration_nanos) d.max_iteration_duration = TimeSpan::from_nanos(*max_iteration_duration_nanos);
  d.termination = termination;
  return d;
}

CycleGroupDefinition CycleGroupDefinition::from_declaration(const CycleDeclaration& d) {
  CycleGroupDefinition g;
  if (d.name) g.name = d.name->str();
  g.node_ids = d.node_ids;
  g.max_iterations = d.max_iterations;
  g.history_lookback = d.history_lookback;
  // A duration beyond 64 bits of nanoseconds (about 584 years) is stored as the largest count, so
  // it does not survive a round trip; shorter ones do.
  if (d.max_cycle_duration) g.max_cycle_duration_nanos = d.max_cycle_duration->to_nanos_saturating();
  if (d.max_iteration_duration) g.max_iteration_duration_nanos = d.max_iteration_duration->to_nanos_saturating();
  g.termination = d.termination;
  return g;
}

Result<WorkflowDefinition, core::json::Error> WorkflowDefinition::from_json(std::string_view text) {
  return core::json::read<WorkflowDefinition>(text);
}

void WorkflowDefinition::write_json(std::string& out) const {
  out += "{\"version\":";
  core::json::write_string(out, version);
  out += ",\"nodes\":[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) out += ',';
    out += "{\"type_name\":";
    core::json::write_string(out, nodes[i].type_name);
    out += ",\"node_id\":";
    core::json::write_string(out, nodes[i].node_id);
    out += ",\"config\":";
    core::json::write(out, nodes[i].config);
    out += '}';
  }
  out += "],\"connections\":[";
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const ConnectionDefinition& c = connections[i];
    if (i != 0) out += ',';
    out += "{\"source_node\":";
    core::json::write_string(out, c.source_node);
    out += ",\"source_output\":";
    core::json::write_string(out, c.source_output);
    out += ",\"target_node\":";
    core::json::write_string(out, c.target_node);
    out += ",\"target_input\":";
    core::json::write_string(out, c.target_input);
    out += '}';
  }
  out += "],\"enable_cycles\":";
  out += enable_cycles ? "true" : "false";
  // An empty list is left out rather than written as [], so a definition without groups has no
  // such key in its text or its hash.
  if (!cycle_groups.empty()) {
    out += ",\"cycle_groups\":[";
    for (std::size_t i = 0; i < cycle_groups.size(); ++i) {
      if (i != 0) out += ',';
      write_cycle_group(out, cycle_groups[i]);
    }
    out += ']';
  }
  out += '}';
}

std::string WorkflowDefinition::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

std::string workflow_definition_hash(const WorkflowDefinition& definition) {
  // Zero-padded to at least 16 hex digits, so the length is constant: 0x2a becomes
  // 000000000000002a.
  return fmt::format("{:016x}", core::fnv1a64(definition.to_json()));
}

}  // namespace verided::workflow
