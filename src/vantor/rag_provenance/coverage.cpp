/*
 * Measures how much of a source reached the index by joining chunk rows with the statuses of index
 * entries. Two loaders decode the rows; count_source_spans, which does no I/O, then folds the
 * chunks of one source into distinct spans and counts them by state. compute_source_coverage runs
 * that path for one source, compute_corpus_coverage for each source id found in the chunks,
 * followed by the anchor sweeps. An unreadable field becomes an error rather than a default value.
 */
#include "vantor/rag_provenance/coverage.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "vantor/query/statement.hpp"

namespace verided::vantor::rag_provenance {

namespace {


// Ordered so that the minimum of two states is the better one.
enum class SpanState : std::uint8_t { Covered = 0, Boilerplate = 1, Uncovered = 2 };

// A chunk whose index key has no status counts as Uncovered. Distilled and FallbackChunked both
// give Covered, so a new CoverageStatus value would count as Covered unless it is handled here.
SpanState chunk_state(const ChunkRow& chunk, const IndexStatusMap& statuses) {
  if (statuses.empty()) return SpanState::Uncovered;
  auto it = statuses.find(chunk.index_key);
  if (it == statuses.end()) return SpanState::Uncovered;
  return it->second == CoverageStatus::BoilerplateDropped ? SpanState::Boilerplate : SpanState::Covered;
}

// Takes the column as an object value, which is copied out of the row, or as JSON text, which is
// parsed here. A null `cell` ends in the same error as a wrong type.
Result<core::ValueMap, VantorError> source_ref_object(const core::Value* cell) {
  if (cell && cell->is_object()) return cell->as_object();
  if (!cell || !cell->is_string())
    return std::unexpected(
        query::build_error(fmt::format("Chunk: column `source_ref` expected a JSON object, got {}", cell_debug(cell))));
  auto parsed = core::json::read_value(cell->as_string().view());
  if (!parsed)
    return std::unexpected(
        query::build_error(fmt::format("Chunk: `source_ref` is not a JSON object literal: {}", parsed.error().to_string())));
  // Text such as `[1]` passes the parse, so the type needs its own check before as_object().
  if (!parsed->is_object())
    return std::unexpected(
        query::build_error(fmt::format("Chunk `source_ref`: expected a JSON object, got {}", parsed->to_json_text())));
  return std::move(parsed->as_object());
}

Result<std::string, VantorError> source_ref_text(const core::ValueMap& object, std::string_view field) {
  const core::Value* v = object.find(field);
  if (v && v->is_string()) return v->as_string().str();
  return std::unexpected(
      query::build_error(fmt::format("Chunk `source_ref`: field `{}` expected a string, got {}", field, cell_debug(v))));
}

}  // namespace

std::string_view coverage_status_text(CoverageStatus status) {
  static constexpr std::string_view kTexts[] = {"distilled", "fallback-chunked", "boilerplate-dropped"};
  return kTexts[static_cast<int>(status)];
}

// Inverts coverage_status_text by trying its three values, so both directions share one table. The
// match is exact: `Distilled` gives nullopt. A new status needs a table entry and a higher bound
// here.
std::optional<CoverageStatus> parse_coverage_status(std::string_view text) {
  for (int i = 0; i < 3; ++i)
    if (coverage_status_text(static_cast<CoverageStatus>(i)) == text) return static_cast<CoverageStatus>(i);
  return std::nullopt;
}

// Boilerplate stays out of both terms: 3 covered, 1 uncovered and 5 boilerplate spans give 3 / 4 =
// 0.75.
std::optional<double> SourceCoverage::coverage() const {
  const std::uint64_t denominator = covered_span_count + uncovered.size();
  if (denominator == 0) return std::nullopt;
  return static_cast<double>(covered_span_count) / static_cast<double>(denominator);
}

Result<SourceRef, VantorError> decode_chunk_source_ref(const Row& row) {
  VERIDED_TRY(object, source_ref_object(row.find("source_ref")));
  VERIDED_TRY(source_id, source_ref_text(*object, "source_id"));
  VERIDED_TRY(locator, source_ref_text(*object, "locator"));
  const core::Value* span = object->find("span");
  // A missing span and a JSON null are refused alike, which upholds the non-null rule of
  // SourceRef::span.
  if (!span || span->is_null()) return std::unexpected(query::build_error("Chunk `source_ref`: field `span` is required and non-null"));
  return SourceRef{std::move(*source_id), std::move(*locator), *span};
}

Result<ChunkRow, VantorError> decode_chunk_row(const Row& row) {
  VERIDED_TRY(index_key, text_column(row, "index_key", kChunk));
  VERIDED_TRY(source_ref, decode_chunk_source_ref(row));
  return ChunkRow{std::move(*index_key), std::move(*source_ref)};
}

// Chunks are grouped by locator and span value together, with a linear search over the spans found
// so far. `uncovered` keeps the order of first appearance. A source id without chunks gives zero
// counts, not an error.
SourceCoverage count_source_spans(std::string_view source_id, std::string_view scope_label,
                                  const std::vector<ChunkRow>& chunks, const IndexStatusMap& statuses) {
  struct Span {
    // Borrowed from `chunks`, which outlives this local list; uncovered refs are copied into the
    // result.
    const SourceRef* ref;
    SpanState state;
  };
  std::vector<Span> spans;
  for (const auto& chunk : chunks) {
    if (chunk.source_ref.source_id != source_id) continue;
    const SpanState state = chunk_state(chunk, statuses);
    auto same = std::find_if(spans.begin(), spans.end(), [&](const Span& s) {
      return s.ref->locator == chunk.source_ref.locator && s.ref->span == chunk.source_ref.span;
    });
    // The first chunk on a span supplies its ref, and later ones can only improve the state:
    // Boilerplate, Uncovered and Covered on one span give min(1, 2, 0) = 0, so one covered span.
    if (same == spans.end()) spans.push_back({&chunk.source_ref, state});
    else same->state = std::min(same->state, state);
  }
  SourceCoverage out{std::string(source_id), std::string(scope_label), {}, 0, 0};
  for (const auto& s : spans) {
    if (s.state == SpanState::Covered) ++out.covered_span_count;
    else if (s.state == SpanState::Boilerplate) ++out.boilerplate_span_count;
    else out.uncovered.push_back(*s.ref);
  }
  return out;
}

async::Task<Result<std::vector<ChunkRow>, VantorError>> load_chunks(ExpressPtr express, std::string tenant_id) {
  auto listing = list_tenant_rows(std::move(express), std::string(kChunk), std::move(tenant_id));
  VERIDED_CO_TRY(rows, co_await std::move(listing));
  co_return decode_all<ChunkRow>(*rows, decode_chunk_row);
}

async::Task<Result<IndexStatusMap, VantorError>> load_index_statuses(ExpressPtr express, std::string tenant_id) {
  auto listing = list_tenant_rows(std::move(express), std::string(kIndexEntry), std::move(tenant_id));
  VERIDED_CO_TRY(rows, co_await std::move(listing));
  IndexStatusMap statuses;
  statuses.reserve(rows->size());
  for (const auto& row : *rows) {
    VERIDED_CO_TRY(id, text_column(row, "id", kIndexEntry));
    VERIDED_CO_TRY(text, text_column(row, "coverage_status", kIndexEntry));
    auto status = parse_coverage_status(*text);
    if (!status)
      co_return std::unexpected(query::build_error(fmt::format(
          "IndexEntry `{}`: unrecognized coverage_status `{}` (fail-closed: unknown status is NOT silently coerced)",
          *id, *text)));
    // If an id occurs twice, the later row wins. The id is moved here, after its last use in the
    // error text.
    statuses.insert_or_assign(std::move(*id), *status);
  }
  co_return statuses;
}

async::Task<Result<SourceCoverage, VantorError>> compute_source_coverage(ExpressPtr express, std::string tenant_id,
                                                                         std::string source_id,
                                                                         std::string scope_label) {
  auto loading_chunks = load_chunks(express, tenant_id);
  VERIDED_CO_TRY(chunks, co_await std::move(loading_chunks));
  auto loading_statuses = load_index_statuses(express, tenant_id);
  VERIDED_CO_TRY(statuses, co_await std::move(loading_statuses));
  co_return count_source_spans(source_id, scope_label, *chunks, *statuses);
}

async::Task<Result<CorpusCoverage, VantorError>> compute_corpus_coverage(ExpressPtr express, std::string tenant_id,
                                                                         std::string scope_label, Resolver resolver) {
  auto loading_chunks = load_chunks(express, tenant_id);
  VERIDED_CO_TRY(chunks, co_await std::move(loading_chunks));
  auto loading_statuses = load_index_statuses(express, tenant_id);
  VERIDED_CO_TRY(statuses, co_await std::move(loading_statuses));
  CorpusCoverage corpus{scope_label, {}, {}, {}};
  // The views point into the strings of `*chunks`, which must stay unchanged while the set is in
  // use. Sources come out in the order of their first chunk.
  std::set<std::string_view> seen;
  for (const auto& chunk : *chunks)
    if (seen.insert(chunk.source_ref.source_id).second)
      corpus.sources.push_back(count_source_spans(chunk.source_ref.source_id, scope_label, *chunks, *statuses));
  auto loading_anchors = load_anchors(express, tenant_id);
  VERIDED_CO_TRY(anchors, co_await std::move(loading_anchors));
  // Both sweeps work on the same loaded anchor list; the resolver is passed to the orphan sweep
  // alone.
  corpus.orphaned = filter_orphaned_anchors(*anchors, resolver);
  corpus.unbacked = filter_unbacked_anchors(*anchors);
  co_return corpus;
}

}  // namespace verided::vantor::rag_provenance
