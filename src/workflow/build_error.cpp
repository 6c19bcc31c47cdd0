/*
 * Renders a refused workflow build in two forms: message() as a sentence for people, debug() as
 * the variant name with its fields. Both visit the same variant with one lambda per alternative
 * and no catch-all, so adding an alternative fails to compile until both handle it. The cause of a
 * failed node creation is exposed by source() and nested in debug(), while message() leaves it
 * out. The helpers at the top only format text and hold no state.
 */
#include "workflow/build_error.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/text_forms.hpp"

namespace verided::workflow {

namespace tf = core::text_forms;
using namespace build_errors;

namespace {

// Ids are written bare here, for message(); debug() uses ld instead.
std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    // The address test covers an empty first id, when out is still empty at the second element: an
    // empty id followed by "a" gives ", a", where testing out alone would lose the separator.
    if (!out.empty() || &id != ids.data()) out += ", ";
    out += id;
  }
  return out;
}

// Quoted form, which keeps empty strings and surrounding spaces visible.
std::string sd(const std::string& s) { return tf::string_debug(s); }

// "unknown node type: X", then the registered types spelt closest and where the whole list is.
std::string unknown_node_type_text(const build_errors::UnknownNodeType& e) {
  std::string text = fmt::format("unknown node type: {}", e.type_name);
  // Without close spellings the whole clause is left out and the sentence goes straight on to the
  // registry hint.
  if (!e.nearest.empty()) {
    text += " (did you mean ";
    // The last name is joined with "or" and earlier ones with commas: three names read "A", "B" or
    // "C", two read "A" or "B", and a single one has no separator.
    for (std::size_t i = 0; i < e.nearest.size(); ++i)
      text += (i == 0 ? "" : i + 1 == e.nearest.size() ? " or " : ", ") + sd(e.nearest[i]);
    text += "?)";
  }
  return text + "; NodeRegistry.list_types() lists every registered type";
}
std::string ld(const std::vector<std::string>& v) { return tf::string_list_debug(v); }

}  // namespace

// Arguments must follow the order of the placeholders. Most fields are strings, so fmt cannot
// notice two of them being swapped; the text would simply be wrong.
std::string BuildError::message() const {
  return std::visit(
      core::Overloaded{
          [](const UnknownNodeType& e) { return unknown_node_type_text(e); },
          [](const DuplicateNodeId& e) { return fmt::format("duplicate node ID: {}", e.node_id); },
          [](const InvalidConnection& e) {
            // Each endpoint is printed as node.port, source first, with the free-text reason at
            // the end.
            return fmt::format("invalid connection from {}.{} to {}.{}: {}", e.source_node, e.source_output,
                               e.target_node, e.target_input, e.reason);
          },
          [](const GateBypassed& e) {
            // The four endpoint fields are passed twice: once to describe the connection, and once
            // to spell out the exact connect call to remove.
            return fmt::format(
                "connection from {}.{} to {}.{} is declared BOTH directly and through gate '{}'; the direct "
                "connection bypasses the gate, so the gate can never take effect \u2014 remove the direct "
                "`connect({}, {}, {}, {})`",
                e.source_node, e.source_output, e.target_node, e.target_input, e.gate_node_id, e.source_node,
                e.source_output, e.target_node, e.target_input);
          },
          [](const CycleDetected& e) { return fmt::format("cycle detected involving nodes: {}", joined(e.nodes)); },
          [](const DisconnectedGraph& e) {
            // Only a count of 1 takes the singular: "1 component", "3 components".
            return fmt::format("disconnected graph with {} component{}", e.components, e.components == 1 ? "" : "s");
          },
          [](const NodeCreationFailed& e) {
            // The cause is left to source(), so a reader that prints the whole error chain does
            // not show it twice.
            return fmt::format("failed to create node '{}' (type: {})", e.node_id, e.type_name);
          },
          [](const EmptyWorkflow&) { return std::string("workflow has no nodes"); },
          [](const CycleMissingMaxIterations& e) {
            // The cap travels in the error, so the text shows the value the check used. The range
            // is written with an inclusive upper end.
            return fmt::format(
                "cycle group involving nodes [{}] declares no max_iterations; every declared cycle must bound its "
                "iterations (1..={})",
                joined(e.cycle_nodes), e.cap);
          },
          [](const CycleIterationLimitExceedsCap& e) {
            // Raised for 0 as well as for values above the cap, which is why the text speaks of a
            // range rather than of exceeding a maximum.
            return fmt::format(
                "cycle group involving nodes [{}] declares max_iterations={}, outside the permitted range 1..={}; "
                "the cap is not configurable",
                joined(e.cycle_nodes), e.declared, e.cap);
          },
          [](const CycleHistoryWindowTooSmall& e) {
            // The configured size is printed before the required one, the reverse of their order
            // in the struct and in debug().
            return fmt::format(
                "cycle group involving nodes [{}] retains {} iteration(s) of history but a termination condition "
                "declares a lookback of {}",
                joined(e.cycle_nodes), e.configured, e.required);
          },
          [](const CycleHistoryWindowTooLarge& e) {
            // The requested figure may come from the termination condition's lookback rather than
            // from a declared history size, since condense applies the cap to whichever it settled
            // on.
            return fmt::format("cycle group involving nodes [{}] requests {} iteration(s) of history, above the cap of {}",
                               joined(e.cycle_nodes), e.requested, e.cap);
          },
          [](const CycleTerminationTooComplex& e) {
            // The two bounds read differently: a depth equal to max_depth is already refused,
            // while a breadth equal to max_breadth is described as allowed.
            return fmt::format(
                "cycle group involving nodes [{}] declares a termination condition too complex to validate (nesting "
                "depth must stay under {}, and no all/any may exceed {} sub-conditions)",
                joined(e.cycle_nodes), e.max_depth, e.max_breadth);
          },
          [](const CycleTerminationUnknownNode& e) {
            // Names one node only, the first unknown one met in the condition; there may be
            // others.
            return fmt::format(
                "cycle group involving nodes [{}] declares a termination condition addressing node '{}', which is "
                "not in this workflow",
                joined(e.cycle_nodes), e.node_id);
          },
          [](const CycleDeclarationNotACycle& e) {
            // The nodes are those the declaration listed, not the members of a cycle found in the
            // graph. A declaration without a name arrives here as <unnamed>.
            return fmt::format(
                "cycle declaration '{}' over nodes [{}] does not describe exactly one cycle in this graph",
                e.cycle_name, joined(e.nodes));
          },
          [](const CycleEntryInputUnsatisfiable& e) {
            return fmt::format("cycle entry node '{}' requires input '{}' that no first iteration can supply",
                               e.node_id, e.input);
          },
          [](const GateDeclaredButNodeDoesNotGate& e) {
            return fmt::format(
                "node '{}' (type: {}) declares a 'when' predicate but does not gate: its node type is not a gate",
                e.node_id, e.type_name);
          },
          [](const CycleTerminationNonFinite& e) {
            // The variant carries only the cycle's nodes, so the text cannot say which number was
            // at fault.
            return fmt::format(
                "cycle group involving nodes [{}] declares a termination condition holding a non-finite number, "
                "which a workflow definition cannot carry",
                joined(e.cycle_nodes));
          },
      },
      v_);
}

// The pointer refers to the cause stored inside this error, so it is valid only while this object
// lives and keeps its value. The other variants return null, which ends the chain.
const ChainedError* BuildError::source() const {
  if (const auto* e = std::get_if<NodeCreationFailed>(&v_)) return &e->source;
  return nullptr;
}

// Doubled braces are fmt's escape for literal ones, so the duplicate id "a" renders as
// DuplicateNodeId { node_id: "a" }. Fields appear in the order the structs declare them.
std::string BuildError::debug() const {
  return std::visit(
      core::Overloaded{
          [](const UnknownNodeType& e) { return fmt::format("UnknownNodeType {{ type_name: {} }}", sd(e.type_name)); },
          [](const DuplicateNodeId& e) { return fmt::format("DuplicateNodeId {{ node_id: {} }}", sd(e.node_id)); },
          [](const InvalidConnection& e) {
            return fmt::format(
                "InvalidConnection {{ source_node: {}, source_output: {}, target_node: {}, target_input: {}, "
                "reason: {} }}",
                sd(e.source_node), sd(e.source_output), sd(e.target_node), sd(e.target_input), sd(e.reason));
          },
          [](const GateBypassed& e) {
            // The gate id leads here, as in the struct, whereas message() names it after the
            // endpoints.
            return fmt::format(
                "GateBypassed {{ gate_node_id: {}, source_node: {}, source_output: {}, target_node: {}, "
                "target_input: {} }}",
                sd(e.gate_node_id), sd(e.source_node), sd(e.source_output), sd(e.target_node), sd(e.target_input));
          },
          [](const CycleDetected& e) { return fmt::format("CycleDetected {{ nodes: {} }}", ld(e.nodes)); },
          [](const DisconnectedGraph& e) {
            return fmt::format("DisconnectedGraph {{ components: {} }}", e.components);
          },
          [](const NodeCreationFailed& e) {
            // Nests the cause's own debug text in full, unlike message().
            return fmt::format("NodeCreationFailed {{ node_id: {}, type_name: {}, source: {} }}", sd(e.node_id),
                               sd(e.type_name), e.source.debug());
          },
          [](const EmptyWorkflow&) { return std::string("EmptyWorkflow"); },
          [](const CycleMissingMaxIterations& e) {
            // ld quotes each id, so an id containing a comma can still be told from two separate
            // ids, which the joined list in message() cannot show.
            return fmt::format("CycleMissingMaxIterations {{ cycle_nodes: {}, cap: {} }}", ld(e.cycle_nodes), e.cap);
          },
          [](const CycleIterationLimitExceedsCap& e) {
            return fmt::format("CycleIterationLimitExceedsCap {{ cycle_nodes: {}, declared: {}, cap: {} }}",
                               ld(e.cycle_nodes), e.declared, e.cap);
          },
          [](const CycleHistoryWindowTooSmall& e) {
            return fmt::format("CycleHistoryWindowTooSmall {{ cycle_nodes: {}, required: {}, configured: {} }}",
                               ld(e.cycle_nodes), e.required, e.configured);
          },
          [](const CycleHistoryWindowTooLarge& e) {
            return fmt::format("CycleHistoryWindowTooLarge {{ cycle_nodes: {}, requested: {}, cap: {} }}",
                               ld(e.cycle_nodes), e.requested, e.cap);
          },
          [](const CycleTerminationTooComplex& e) {
            return fmt::format("CycleTerminationTooComplex {{ cycle_nodes: {}, max_depth: {}, max_breadth: {} }}",
                               ld(e.cycle_nodes), e.max_depth, e.max_breadth);
          },
          [](const CycleTerminationUnknownNode& e) {
            return fmt::format("CycleTerminationUnknownNode {{ cycle_nodes: {}, node_id: {} }}", ld(e.cycle_nodes),
                               sd(e.node_id));
          },
          [](const CycleDeclarationNotACycle& e) {
            return fmt::format("CycleDeclarationNotACycle {{ cycle_name: {}, nodes: {} }}", sd(e.cycle_name),
                               ld(e.nodes));
          },
          [](const CycleEntryInputUnsatisfiable& e) {
            return fmt::format("CycleEntryInputUnsatisfiable {{ node_id: {}, input: {} }}", sd(e.node_id),
                               sd(e.input));
          },
          [](const GateDeclaredButNodeDoesNotGate& e) {
            return fmt::format("GateDeclaredButNodeDoesNotGate {{ node_id: {}, type_name: {} }}", sd(e.node_id),
                               sd(e.type_name));
          },
          [](const CycleTerminationNonFinite& e) {
            return fmt::format("CycleTerminationNonFinite {{ cycle_nodes: {} }}", ld(e.cycle_nodes));
          },
      },
      v_);
}

}  // namespace verided::workflow
