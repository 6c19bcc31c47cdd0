// Error reports: a framework failure turned into something a developer can act on, its
// message, one line of context and, where the kind of failure allows, a suggestion. A
// class-23 SQLSTATE gets a typed constraint report that does not depend on the server's
// language. The statement of a report passes through the password masking and its
// parameters appear only as their count, so a report never carries bound values.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/error.hpp"

namespace verided::vantor {

// What the caller knows about the failed operation.
struct ErrorContext {
  std::optional<std::string> model;
  std::optional<std::string> table;
  std::optional<std::string> sql;
  std::vector<std::string> params;  // only their number is ever shown
  std::vector<std::string> known_columns;
  std::optional<std::string> connection;  // the engine's database URL

  ErrorContext with_known_columns(const std::vector<std::string>& columns) const;
};

struct EnhancedError {
  std::string original_message;
  std::string context;  // never empty
  std::optional<std::string> suggestion;
};

namespace error_enhancer {

EnhancedError enhance(const VantorError& error, const ErrorContext& context);
// No report unless the SQLSTATE is of class 23; the names and the message pass the
// driver-error redaction patterns first.
std::optional<EnhancedError> enhance_sqlstate(std::string_view sqlstate, std::string_view message,
                                              const std::optional<std::string>& constraint,
                                              const std::optional<std::string>& table, const ErrorContext& context);
EnhancedError constraint_report(std::string message, ConstraintKind kind, const std::optional<std::string>& constraint,
                                const std::optional<std::string>& table, const ErrorContext& context);

// A message of unknown origin classified by case-sensitive words, the first that holds:
// "not found" (NotFound), "conflict" or "duplicate" (Conflict), "configuration" or "url"
// (Config), "model definition" (ModelDefinition), else QueryBuild; the message is kept
// unchanged. A guess: a server reporting in another language is misclassified.
VantorError classify_message(std::string message);

// The edit distance (insert, delete, substitute, each 1) counted in Unicode scalar values.
std::size_t edit_distance(std::string_view a, std::string_view b);
// "model: {}" and "table: {}" joined with ", ", else "no additional context".
std::string context_or_default(const ErrorContext& context);
// "Did you mean column '{}'?" for the known column nearest (edit distance below 3) to the
// name the error text quotes (or names after its last ':'); none otherwise.
std::optional<std::string> suggest_column(std::string_view error_text, const std::vector<std::string>& known);

}  // namespace error_enhancer

}  // namespace verided::vantor
