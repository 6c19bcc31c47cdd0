/*
 * Decides which texts may serve as anchors of a derives_from edge, and stores and looks up such
 * edges through VantorExpress. persist_edge passes both ends through validate_anchor_ref before it
 * writes, so a refused anchor never reaches the store. query_edges filters on one column, rebuilds
 * the edges with edge_from_row and reports the lookup as a tracing span. The small text predicates
 * build on each other, and the order in which validate_anchor_ref asks them decides which error a
 * text gets.
 */
#include "vantor/rag_provenance/edges.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "observability/tracer.hpp"
#include "vantor/rag_provenance/model.hpp"

namespace verided::vantor::rag_provenance {

namespace {

// Plain ASCII ranges, independent of the locale; the bytes of a multi-byte character count as
// neither digit nor letter.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One or more ASCII digits, exactly.
bool all_digits(std::string_view s) {
  // Without this an empty side would pass, and "12-" would count as a line range.
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// "<digits>" or "<digits><sep><digits>" to the end of the text.
bool is_line_range(std::string_view s, std::string_view separator) {
  // With "-" as separator "10-20" passes, while "10-20-30" fails because "20-30" is left after the
  // first separator. The two numbers are not compared with each other.
  if (all_digits(s)) return true;
  auto at = s.find(separator);
  return at != std::string_view::npos && all_digits(s.substr(0, at)) && all_digits(s.substr(at + separator.size()));
}

// The text after a "#" is "L<n>" or "L<n>-L<m>" up to the end.
bool is_pure_line_anchor(std::string_view after_hash) {
  // "L10-L20" is cut at "-L" into 10 and 20 and is a line anchor; "Login" leaves "ogin" and is
  // not, so it can still be a name.
  return after_hash.starts_with('L') && is_line_range(after_hash.substr(1), "-L");
}

// Looks at the first "#" only. "a.md#setup" has a named anchor; "a.md#7" does not start with a
// letter, and "a.cpp#L10" only points at a line.
bool has_named_hash_anchor(std::string_view text) {
  auto hash = text.find('#');
  if (hash == std::string_view::npos || hash + 1 >= text.size()) return false;
  return is_letter(text[hash + 1]) && !is_pure_line_anchor(text.substr(hash + 1));
}

// Looks for a "(" directly after a letter, digit or underscore: "run()" matches, "see (x)" does
// not. The scan starts at 1 because a bracket at the start has nothing before it.
bool has_call_like_symbol(std::string_view text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '(') continue;
    char c = text[i - 1];
    if (is_letter(c) || is_digit(c) || c == '_') return true;
  }
  return false;
}

// Steps by whole UTF-8 sequences, so that white space outside ASCII is found too. The caller
// passes trimmed text, so whatever is found lies between words.
bool has_inner_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto seq = core::utf8::next(text, i);
    if (seq.valid && core::utf8::is_white_space(seq.scalar)) return true;
    i += seq.length;
  }
  return false;
}

// Recognises a place given by line number alone. "src/a.cpp:42" is one, since "42" is a number and
// "src/a.cpp" names no symbol; "a::b:42" is not, because the part before the colon can be searched
// for.
bool is_bare_line_citation(std::string_view text) {
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    // A line anchor after "#" decides at once, whatever stands before it, so "run()#L10" is a bare
    // citation too.
    if (is_pure_line_anchor(text.substr(hash + 1))) return true;
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  return is_line_range(text.substr(colon + 1), "-") && !is_grep_stable(text.substr(0, colon));
}

AnchorError refused(AnchorError::Kind kind, std::string_view anchor) { return AnchorError{kind, std::string(anchor)}; }

// Leaves emitted_by out when it is not set. The tenant is not part of the record; persist_edge
// hands it over in the write scope.
core::ValueMap edge_record(const DerivesFromEdge& edge) {
  core::ValueMap record{{"id", core::Value(edge.id)},
                        {"artifact", core::Value(edge.artifact)},
                        {"endpoint", core::Value(edge.endpoint)}};
  if (edge.emitted_by) record.insert("emitted_by", core::Value(*edge.emitted_by));
  return record;
}

// A missing column and a value that is not a string both give an empty text, so reading a row back
// does not fail.
std::string text_or_empty(const core::ValueMap& row, std::string_view column) {
  const core::Value* v = row.find(column);
  return v && v->is_string() ? v->as_string().str() : std::string();
}

}  // namespace

std::string AnchorError::to_string() const {
  switch (kind) {
    case Kind::Empty: return "derives_from anchor is empty";
    case Kind::KpMeshTuple:
      return fmt::format(
          "derives_from anchor `{}` is a kp:// mesh tuple \u2014 the readable plane MUST NOT store a mesh name-blind "
          "handle",
          anchor);
    case Kind::BareLineNumber:
      return fmt::format(
          "derives_from anchor `{}` is a bare line number \u2014 endpoints MUST be a grep-stable \u00a7section OR "
          "<path> + named-symbol anchor",
          anchor);
    case Kind::NotGrepStable:
      return fmt::format(
          "derives_from anchor `{}` is not grep-stable \u2014 it is neither a \u00a7section heading nor a <path> + "
          "named-symbol anchor",
          anchor);
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

// std::get throws for anything but Store here, so a further error kind needs a branch of its own
// before this line.
std::string DerivesFromError::to_string() const {
  if (const auto* invalid = std::get_if<InvalidAnchor>(&kind))
    return fmt::format("derives_from `{}`: {}", invalid->field, invalid->error.to_string());
  return fmt::format("derives_from store error: {}", std::get<Store>(kind).error.to_string());
}

// One sign anywhere in the text is enough: a section sign, "::", a named "#" anchor or a call-like
// symbol.
bool is_grep_stable(std::string_view text) {
  return text.find("\u00a7") != std::string_view::npos || text.find("::") != std::string_view::npos ||
         has_named_hash_anchor(text) || has_call_like_symbol(text);
}

Result<void, AnchorError> validate_anchor_ref(std::string_view text) {
  std::string_view trimmed = core::utf8::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(refused(AnchorError::Kind::Empty, {}));
  if (trimmed.size() >= 5 && core::ascii_iequals(trimmed.substr(0, 5), "kp://"))
    return std::unexpected(refused(AnchorError::Kind::KpMeshTuple, trimmed));
  // Only a text without white space is tested as a citation. "run() in a.cpp#L10" skips this test
  // and is accepted for its "run()".
  if (!has_inner_white_space(trimmed) && is_bare_line_citation(trimmed))
    return std::unexpected(refused(AnchorError::Kind::BareLineNumber, trimmed));
  if (is_grep_stable(trimmed)) return {};
  return std::unexpected(refused(AnchorError::Kind::NotGrepStable, trimmed));
}

DerivesFromEdge edge_from_row(const core::ValueMap& row) {
  DerivesFromEdge edge{text_or_empty(row, "id"), text_or_empty(row, "artifact"), text_or_empty(row, "endpoint"), {}};
  if (const core::Value* by = row.find("emitted_by"); by && by->is_string()) edge.emitted_by = by->as_string().str();
  return edge;
}

// Checks the artifact first, so if both ends are bad the error names the artifact. Nothing is
// written unless both pass.
async::Task<Result<void, DerivesFromError>> persist_edge(std::shared_ptr<express::VantorExpress> express,
                                                         DerivesFromEdge edge, std::string tenant_id) {
  if (auto ok = validate_anchor_ref(edge.artifact); !ok)
    co_return std::unexpected(DerivesFromError{DerivesFromError::InvalidAnchor{"artifact", ok.error()}});
  if (auto ok = validate_anchor_ref(edge.endpoint); !ok)
    co_return std::unexpected(DerivesFromError{DerivesFromError::InvalidAnchor{"endpoint", ok.error()}});
  express::WriteScope scope{std::move(tenant_id), std::nullopt};
  auto creating = express->create_scoped(std::string(kDerivesFromEdge), edge_record(edge), false, std::move(scope));
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(DerivesFromError{DerivesFromError::Store{std::move(created.error())}});
  co_return Result<void, DerivesFromError>{};
}

// The column should be "artifact" or "endpoint": it names the filtered column and also sets the
// direction in the span, where anything but "artifact" counts as reverse. A failed listing returns
// before the span is emitted.
async::Task<Result<std::vector<DerivesFromEdge>, DerivesFromError>> query_edges(
    std::shared_ptr<express::VantorExpress> express, std::string column, std::string value, std::string tenant_id) {
  express::ListOptions options;
  // The value is copied into the filter, not moved, because the span below needs it again.
  options.filters = std::vector<query::FilterCondition>{query::FilterCondition::compare(column, query::FilterOp::Kind::Eq, core::Value(value))};
  options.tenant_id = std::move(tenant_id);
  auto listing = express->list(std::string(kDerivesFromEdge), std::move(options));
  auto rows = co_await std::move(listing);
  if (!rows) co_return std::unexpected(DerivesFromError{DerivesFromError::Store{std::move(rows.error())}});
  std::vector<DerivesFromEdge> edges;
  edges.reserve(rows->size());
  for (const auto& row : *rows) edges.push_back(edge_from_row(row));
  emit_retrieval_span(column == "artifact" ? "forward" : "reverse", value, static_cast<std::int64_t>(edges.size()));
  co_return edges;
}

// Records a lookup that is already over: the span starts and ends within this call, so its length
// says nothing about the time the query took. It becomes a child of the current span context.
void emit_retrieval_span(std::string_view direction, std::string_view key, std::int64_t result_count) {
  observability::Tracer tracer = observability::global_tracer("verided_rag_provenance");
  std::vector<observability::SpanAttribute> attributes{
      {"gen_ai.operation.name", std::string("retrieve")},
      {"gen_ai.system", std::string("verided_rag_provenance")},
      {"rag.retrieval.direction", std::string(direction)},
      {"rag.index_key", std::string(key)},
      {"rag.result_count", result_count},
  };
  observability::Span span =
      tracer.start_span("retrieve", std::move(attributes), observability::current_span_context());
  span.end(observability::SpanClock::now());
}

}  // namespace verided::vantor::rag_provenance
