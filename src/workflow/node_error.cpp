/*
 * Renders a node failure in two forms and exposes its cause. Both renderings dispatch on the
 * variant held: message() gives the sentence for people, debug() the structured form with field
 * names and quoted strings. The cause of a failed execution is left out of the message, reached
 * through source() and nested inside the debug text. Nothing here changes the error, so the calls
 * may come in any order.
 */
#include "workflow/node_error.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/text_forms.hpp"

namespace verided::workflow {

namespace tf = core::text_forms;

std::string NodeError::message() const {
  using namespace node_errors;
  // There is one handler per variant and no catch-all, so a variant added to NodeError does not
  // compile until it has a text here and in debug().
  return std::visit(
      core::Overloaded{
          [](const MissingInput& e) { return fmt::format("missing required input: {}", e.name); },
          [](const InvalidInput& e) {
            // For name "count", expected "integer" and got "string" this reads: invalid input
            // 'count': expected integer, got string.
            return fmt::format("invalid input '{}': expected {}, got {}", e.name, e.expected, e.got);
          },
          [](const ExecutionFailed& e) { return fmt::format("node execution failed: {}", e.message); },
          [](const Timeout& e) {
            return fmt::format("node execution timed out after {}", tf::duration_debug(e.duration));
          },
          [](const ResourceLimit& e) {
            return fmt::format("resource limit exceeded: {} (limit: {})", e.resource, e.limit);
          },
          [](const UnknownParameters& e) {
            std::string text = fmt::format("unknown parameter(s) for node '{}': {} (declared: {})", e.node_type,
                                           tf::string_list_debug(e.unknown), tf::string_list_debug(e.declared));
            // The suggestion is appended only when a near name was found; otherwise the text ends
            // after the declared names.
            if (e.nearest) text += fmt::format(" (did you mean {}?)", tf::string_debug(*e.nearest));
            return text;
          },
          [](const Cancelled&) { return std::string("node execution was cancelled"); },
          [](const SoftTimeLimitExceeded&) { return std::string("workflow soft time-limit exceeded"); },
          [](const Internal& e) { return fmt::format("internal node error: {}", e.message); },
      },
      v_);
}

const ChainedError* NodeError::source() const {
  using namespace node_errors;
  // The pointer is borrowed from the held variant, so it must not be used after this error is
  // destroyed or reassigned. An ExecutionFailed without a cause gives nullptr, just as the other
  // variants do.
  if (const auto* e = std::get_if<ExecutionFailed>(&v_)) return e->source.get();
  return nullptr;
}

std::string NodeError::debug() const {
  using namespace node_errors;
  // Doubled braces in the format strings are fmt's escape for a single literal brace, so a missing
  // input prints as MissingInput { name: ... }.
  return std::visit(
      core::Overloaded{
          [](const MissingInput& e) { return fmt::format("MissingInput {{ name: {} }}", tf::string_debug(e.name)); },
          [](const InvalidInput& e) {
            return fmt::format("InvalidInput {{ name: {}, expected: {}, got: {} }}", tf::string_debug(e.name),
                               tf::string_debug(e.expected), tf::string_debug(e.got));
          },
          [](const ExecutionFailed& e) {
            // The source may be null and is tested before use. When present, its own debug() is
            // embedded, so a chain of causes unfolds recursively within one text.
            return fmt::format("ExecutionFailed {{ message: {}, source: {} }}", tf::string_debug(e.message),
                               e.source ? tf::some_debug(e.source->debug()) : std::string(tf::kNoneDebug));
          },
          [](const Timeout& e) { return fmt::format("Timeout {{ duration: {} }}", tf::duration_debug(e.duration)); },
          [](const ResourceLimit& e) {
            return fmt::format("ResourceLimit {{ resource: {}, limit: {} }}", tf::string_debug(e.resource),
                               tf::string_debug(e.limit));
          },
          [](const UnknownParameters& e) {
            // The suggested name is not part of this form; only message() shows it.
            return fmt::format("UnknownParameters {{ node_type: {}, unknown: {}, declared: {} }}",
                               tf::string_debug(e.node_type), tf::string_list_debug(e.unknown),
                               tf::string_list_debug(e.declared));
          },
          [](const Cancelled&) { return std::string("Cancelled"); },
          [](const SoftTimeLimitExceeded&) { return std::string("SoftTimeLimitExceeded"); },
          [](const Internal& e) { return fmt::format("Internal {{ message: {} }}", tf::string_debug(e.message)); },
      },
      v_);
}

}  // namespace verided::workflow
