#include "vantor/error_report.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/nearest_name.hpp"
#include "core/overloaded.hpp"
#include "core/utf8.hpp"
#include "redact/driver_error_redact.hpp"
#include "redact/url_mask.hpp"
#include "vantor/sql_text/sql_log_mask.hpp"

namespace verided::vantor {

ErrorContext ErrorContext::with_known_columns(const std::vector<std::string>& columns) const {
  ErrorContext out = *this;
  out.known_columns = columns;
  return out;
}

namespace error_enhancer {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string patterns(std::string_view text) {
  return redact::driver_error_redact::apply_redaction_patterns(text).value_or(std::string(text));
}

// Unicode white space too: a driver text may quote a name after a no-break space.
std::string trim(std::string_view s) { return std::string(core::utf8::trim_white_space(s)); }

// The text after the first single quote up to the next one (or the end).
std::optional<std::string_view> first_quoted(std::string_view text) {
  auto open = text.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(open + 1);
  return rest.substr(0, rest.find('\''));
}


EnhancedError database_report(std::string message, std::string_view driver_text, const ErrorContext& c) {
  std::vector<std::string> lines;
  if (c.table) lines.push_back("table: " + *c.table);
  if (c.sql) lines.push_back("SQL: " + mask_password_literals(*c.sql));
  // The values themselves are never shown: only how many were bound.
  if (!c.params.empty()) lines.push_back(fmt::format("params: [{} value(s)]", c.params.size()));
  if (c.connection) lines.push_back("connection: " + redact::url_mask::mask_urls_in_text(*c.connection));
  std::string context =
      lines.empty() ? "no additional context available" : fmt::format("{}", fmt::join(lines, ", "));
  EnhancedError out{std::move(message), std::move(context), {}};
  if (contains(driver_text, "UNIQUE constraint failed"))
    out.suggestion = fmt::format("A record with the same unique value already exists in '{}'. {}",
                                 c.table ? *c.table : "table", driver_text);
  else if (contains(driver_text, "no such table"))
    out.suggestion = "Run create_tables() or enable auto_migrate on your Vantor connection.";
  else if (contains(driver_text, "no such column"))
    out.suggestion = suggest_column(driver_text, c.known_columns);
  return out;
}

std::string model_table_or(const ErrorContext& c, std::string_view fallback) {
  std::vector<std::string> parts;
  if (c.model) parts.push_back("model: " + *c.model);
  if (c.table) parts.push_back("table: " + *c.table);
  return parts.empty() ? std::string(fallback) : fmt::format("{}", fmt::join(parts, ", "));
}

constexpr std::string_view kGap = "                  ";  // 18 blanks, as the texts are worded

std::string constraint_text(ConstraintKind kind, std::string_view detail) {
  switch (kind) {
    case ConstraintKind::Unique:
      return fmt::format("A UNIQUE constraint rejected the row{}. Use upsert() instead of{}create() to handle "
                         "duplicate keys, or read() first and branch.",
                         detail, kGap);
    case ConstraintKind::ForeignKey:
      return fmt::format("A FOREIGN KEY constraint rejected the row{}. Insert (or confirm){}the referenced parent "
                         "row before this write, or relax the reference.",
                         detail, kGap);
    case ConstraintKind::NotNull:
      return fmt::format("A NOT NULL constraint rejected the row{}. Supply a value for the{}column, or give it a "
                         "default in the model definition.",
                         detail, kGap);
    case ConstraintKind::Check:
      return fmt::format("A CHECK constraint rejected the row{}. Validate the value against{}the constraint's "
                         "predicate before writing.",
                         detail, kGap);
    case ConstraintKind::Exclusion:
      return fmt::format("An EXCLUSION constraint rejected the row{}. The row overlaps an{}existing one under the "
                         "constraint's operator; narrow the range or{}remove the conflicting row.",
                         detail, kGap, kGap);
    case ConstraintKind::Restrict:
      return fmt::format("A RESTRICT constraint rejected the operation{}. A dependent row{}still references this "
                         "one; delete or re-point the dependents first.",
                         detail, kGap);
    case ConstraintKind::Other: break;
  }
  return fmt::format("An integrity constraint rejected the row{}. The driver reported{}the generic class-23 "
                     "SQLSTATE, which does not name the constraint{}kind — inspect the error's source() for the "
                     "driver's own detail.",
                     detail, kGap, kGap);
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) { return core::edit_distance(a, b); }

std::string context_or_default(const ErrorContext& c) { return model_table_or(c, "no additional context"); }

std::optional<std::string> suggest_column(std::string_view error_text, const std::vector<std::string>& known) {
  if (known.empty()) return std::nullopt;
  std::string name;
  if (auto quoted = first_quoted(error_text))
    name = trim(*quoted);
  else {
    auto colon = error_text.rfind(':');
    name = trim(colon == std::string_view::npos ? error_text : error_text.substr(colon + 1));
  }
  const std::string* best = nullptr;
  std::size_t best_distance = 3;
  for (const auto& column : known) {
    std::size_t d = core::edit_distance(name, column);
    if (d < best_distance) {
      best_distance = d;
      best = &column;
    }
  }
  if (best == nullptr) return std::nullopt;
  return fmt::format("Did you mean column '{}'?", *best);
}

EnhancedError constraint_report(std::string message, ConstraintKind kind, const std::optional<std::string>& constraint,
                                const std::optional<std::string>& table, const ErrorContext& context) {
  std::string detail;
  if (constraint && table)
    detail = fmt::format(" (constraint '{}' on table '{}')", *constraint, *table);
  else if (constraint)
    detail = fmt::format(" (constraint '{}')", *constraint);
  else if (table)
    detail = fmt::format(" (on table '{}')", *table);
  return EnhancedError{std::move(message), context_or_default(context), constraint_text(kind, detail)};
}

std::optional<EnhancedError> enhance_sqlstate(std::string_view sqlstate, std::string_view message,
                                              const std::optional<std::string>& constraint,
                                              const std::optional<std::string>& table, const ErrorContext& context) {
  auto kind = redact::driver_error_redact::constraint_kind_from_sqlstate(sqlstate);
  if (!kind) return std::nullopt;
  auto redacted = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s) return std::nullopt;
    return patterns(*s);
  };
  return constraint_report(patterns(message), *kind, redacted(constraint), redacted(table), context);
}

VantorError classify_message(std::string message) {
  const auto has = [&](std::string_view word) { return message.find(word) != std::string::npos; };
  if (has("not found")) return VantorError::NotFound{std::move(message)};
  if (has("conflict") || has("duplicate")) return VantorError::Conflict{std::move(message)};
  if (has("configuration") || has("url")) return VantorError::Config{std::move(message)};
  if (has("model definition")) return VantorError::ModelDefinition{std::move(message)};
  return VantorError::QueryBuild{std::move(message)};
}

EnhancedError enhance(const VantorError& error, const ErrorContext& c) {
  std::string message = error.to_string();
  using E = VantorError;
  return std::visit(
      core::Overloaded{
          [&](const E::Database& e) {
            std::string driver = e.source ? redact::redact_driver_error(*e.source) : std::string();
            return database_report(std::move(message), driver, c);
          },
          [&](const E::ConstraintViolation& e) {
            return constraint_report(std::move(message), e.kind, e.constraint, e.table, c);
          },
          [&](const E::Config& e) {
            EnhancedError out{std::move(message),
                              c.connection ? "connection URL: " + redact::url_mask::mask_urls_in_text(*c.connection)
                                           : std::string("configuration phase"),
                              {}};
            if (contains(e.text, "url") || contains(e.text, "URL"))
              out.suggestion =
                  "Check your database URL format. Examples: 'sqlite::memory:', 'postgres://user:pass@localhost/db'";
            return out;
          },
          [&](const E::QueryBuild& e) {
            EnhancedError out{std::move(message), model_table_or(c, "query build phase"), {}};
            if (contains(e.text, "missing required field")) {
              auto field = first_quoted(e.text);
              out.suggestion = fmt::format("Provide a value for '{}' in your data dict.",
                                           field ? std::string(*field) : std::string("unknown"));
            } else if (contains(e.text, "unknown column") || contains(e.text, "unknown field")) {
              out.suggestion = suggest_column(e.text, c.known_columns);
            }
            return out;
          },
          [&](const E::ModelDefinition& e) {
            EnhancedError out{std::move(message), c.model ? "model: " + *c.model : "model definition phase", {}};
            if (contains(e.text, "primary key"))
              out.suggestion = "Add a primary key field: model.field(\"id\", FieldType.integer(), primary_key=True)";
            else if (contains(e.text, "no fields"))
              out.suggestion = "Add at least one field to the model definition.";
            return out;
          },
          [&](const E::NotFound&) {
            return EnhancedError{std::move(message), model_table_or(c, "no model/table context"),
                                 "Check that the record exists before attempting to read/update/delete it."};
          },
          [&](const E::Conflict& e) {
            return EnhancedError{std::move(message), context_or_default(c),
                                 contains(patterns(e.text), "duplicate")
                                     ? "Use upsert() instead of create() to handle duplicate key conflicts."
                                     : "The operation conflicts with an existing record. Check unique constraints."};
          },
          [&](const E::MissingEnvVar& e) {
            return EnhancedError{
                std::move(message),
                fmt::format("The environment variable '{}' must be set before creating a Vantor connection.", e.var),
                fmt::format("Set {0} in your .env file or shell environment. Example: {0}=sqlite::memory:", e.var)};
          },
          [&](const E::NodeRegistration& e) {
            return EnhancedError{
                std::move(message),
                fmt::format("Model '{}' generates 11 node type names, and one of them is already registered. Node "
                            "types are immutable after registration, so the earlier factory still serves that type.",
                            e.model),
                "Register this model into a fresh NodeRegistry, or give it a name distinct from every other model "
                "registered into the same registry. Retrying will not help — the refusal is deterministic."};
          },
          [&](const auto&) { return EnhancedError{std::move(message), context_or_default(c), std::nullopt}; },
      },
      error.variant());
}

}  // namespace error_enhancer

}  // namespace verided::vantor
