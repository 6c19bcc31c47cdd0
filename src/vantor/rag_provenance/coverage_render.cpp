/*
 * Turns the span counts of a CorpusCoverage into a report with ratios, bands and plain sentences,
 * and writes that report as JSON. render_corpus_coverage drives it: it computes the coverage,
 * lists the index entries to decode their descriptions, and passes both to
 * annotate_corpus_coverage, which does no I/O. There each source gets its own figure while the
 * totals build up, and the corpus figure is taken from the finished totals. The write_json
 * overloads mirror the nesting of the report, and coverage_report_json starts from the top.
 */
#include "vantor/rag_provenance/coverage_render.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "vantor/query/statement.hpp"
#include "vantor/rag_provenance/internal/json_out.hpp"

namespace verided::vantor::rag_provenance {

namespace {


constexpr std::string_view kUnbackedAnnotation =
    "This shipped spec/artifact clause claims RAG support but has ZERO backing chunks \u2014 its knowledge never "
    "reached the index.";
constexpr std::string_view kOrphanedAnnotation =
    "This anchor's spec/artifact reference no longer resolves against the tree \u2014 its backing chunks are now "
    "orphaned.";

// Percent rounded half away from zero, as a whole number.
long long rounded_percent(double coverage) { return std::llround(coverage * 100.0); }

// Both builders below leave `coverage` empty exactly when the band is NoData.
struct Figure {
  std::optional<double> coverage;
  CoverageBand band = CoverageBand::NoData;
  std::string annotation;
};

// The zero test must come first: 0 / 0 would be NaN, fail both comparisons and end up as
// PartiallyCovered. The band follows the unrounded ratio, the sentence the rounded one: 2 covered
// and 1 uncovered give "67%", while 399 of 400 gives 0.9975, which reads "100%" yet stays
// PartiallyCovered.
Figure source_figure(std::uint64_t covered, std::uint64_t uncovered) {
  const std::uint64_t denominator = covered + uncovered;
  if (denominator == 0)
    return {std::nullopt, CoverageBand::NoData,
            "No approved-knowledge span was measured for this source (it ingested nothing, or only boilerplate) "
            "\u2014 shown as 'no data', not a green 1.0."};
  const double c = static_cast<double>(covered) / static_cast<double>(denominator);
  if (c >= 1.0)
    return {c, CoverageBand::FullyCovered,
            "All approved knowledge from this source reached the index (an honest 1.0; boilerplate is excluded, not "
            "counted against it)."};
  if (c <= 0.0)
    return {c, CoverageBand::NotCovered,
            fmt::format("None of this source's approved knowledge reached the index; {} area(s) were genuinely missed.",
                        uncovered)};
  return {c, CoverageBand::PartiallyCovered,
          fmt::format("{}% of this source's approved knowledge reached the index; {} area(s) were genuinely missed.",
                      rounded_percent(c), uncovered)};
}

// Works on spans summed over the sources, so a large source weighs more than a small one: 9 of 9
// in one source and 0 of 1 in another give 9 / 10 = 90%, not the mean of 100% and 0%. The order of
// the tests matters as in source_figure.
Figure corpus_figure(std::uint64_t covered, std::uint64_t uncovered) {
  const std::uint64_t denominator = covered + uncovered;
  if (denominator == 0)
    return {std::nullopt, CoverageBand::NoData,
            "The corpus has no measurable approved-knowledge span (nothing ingested, or only boilerplate) \u2014 'no "
            "data', not a green 1.0."};
  const double c = static_cast<double>(covered) / static_cast<double>(denominator);
  if (c >= 1.0)
    return {c, CoverageBand::FullyCovered,
            "Every approved source got all of its knowledge into the index (an honest 1.0 across the corpus; "
            "boilerplate excluded)."};
  if (c <= 0.0)
    return {c, CoverageBand::NotCovered,
            fmt::format("None of the corpus's approved knowledge reached the index; {} area(s) were genuinely missed.",
                        uncovered)};
  return {c, CoverageBand::PartiallyCovered,
          fmt::format("{}% of the corpus's approved knowledge reached the index; {} area(s) across all sources were "
                      "genuinely missed.",
                      rounded_percent(c), uncovered)};
}

// Without a default label, a compiler that checks switches can point out a CoverageStatus value
// that has no text. The return after the switch yields an empty text for a value outside the
// enumerators.
std::string_view status_annotation(CoverageStatus status) {
  switch (status) {
    case CoverageStatus::Distilled: return "Semantically distilled into a retrievable cluster (approved knowledge got in).";
    case CoverageStatus::FallbackChunked: return "Bulk-chunked rather than distilled, but still retrievable in the index.";
    case CoverageStatus::BoilerplateDropped:
      return "Dropped as boilerplate \u2014 legitimately excluded from the coverage denominator, not a gap.";
  }
  return {};
}

AnnotatedSourceCoverage annotate_source(const SourceCoverage& source) {
  AnnotatedSourceCoverage out;
  out.source_id = source.source_id;
  // A string span is shown as its bare text; other kinds of value go through to_text().
  for (const auto& span : source.uncovered)
    out.uncovered.push_back({span.source_id, span.locator,
                             span.span.is_string() ? span.span.as_string().str() : span.span.to_text()});
  // The boilerplate count is not passed in: it is reported beside the figure but does not change
  // it.
  Figure f = source_figure(source.covered_span_count, source.uncovered.size());
  out.coverage = f.coverage;
  out.band = f.band;
  out.annotation = std::move(f.annotation);
  out.covered_span_count = source.covered_span_count;
  out.boilerplate_span_count = source.boilerplate_span_count;
  return out;
}

// Keeps the order of the anchors and gives each finding its own copy of the same annotation, so
// one call must hold anchors of one kind.
std::vector<AnchorFinding> findings(const std::vector<AccountabilityAnchor>& anchors, std::string_view annotation) {
  std::vector<AnchorFinding> out;
  out.reserve(anchors.size());
  for (const auto& a : anchors) out.push_back({a.id, a.anchor, std::string(annotation)});
  return out;
}

}  // namespace

// Indexed by the enum's numeric value, so the texts must stand in the order of the CoverageBand
// enumerators.
std::string_view coverage_band_text(CoverageBand band) {
  static constexpr std::string_view kTexts[] = {"fully-covered", "partially-covered", "not-covered", "no-data"};
  return kTexts[static_cast<int>(band)];
}

// Counts the array's elements without looking at them: a repeated reference counts twice, and an
// empty array is a valid 0. Both an array value and JSON text holding an array are accepted;
// `entry_id` serves the error messages alone.
Result<std::uint64_t, VantorError> count_backing_chunks(const Row& row, std::string_view entry_id) {
  const core::Value* cell = row.find("chunk_refs");
  if (cell && cell->is_array()) return static_cast<std::uint64_t>(cell->as_array().size());
  if (cell && cell->is_string()) {
    auto parsed = core::json::read_value(cell->as_string().view());
    if (parsed && parsed->is_array()) return static_cast<std::uint64_t>(parsed->as_array().size());
    // Two failures share this message: text that parses to something other than an array, such as
    // `{}`, and text that does not parse at all.
    std::string problem = parsed ? fmt::format("invalid type: {}, expected a sequence", parsed->type_name())
                                 : parsed.error().to_string();
    return std::unexpected(
        query::build_error(fmt::format("IndexEntry `{}`: chunk_refs is not a JSON array: {}", entry_id, problem)));
  }
  return std::unexpected(query::build_error(
      fmt::format("IndexEntry `{}`: chunk_refs expected a JSON array, got {}", entry_id, cell_debug(cell))));
}

// The id is decoded first because the later errors name the entry by it. An unknown status is an
// error here as it is in load_index_statuses, so both readings of an entry agree on which statuses
// are valid.
Result<IndexDescription, VantorError> decode_index_description(const Row& row) {
  VERIDED_TRY(id, index_entry_text(row, "id"));
  VERIDED_TRY(description, index_entry_text(row, "description"));
  VERIDED_TRY(status_text, index_entry_text(row, "coverage_status"));
  auto status = parse_coverage_status(*status_text);
  if (!status)
    return std::unexpected(query::build_error(fmt::format(
        "IndexEntry `{}`: unrecognized coverage_status `{}` (fail-closed: unknown status is NOT silently coerced)", *id,
        *status_text)));
  VERIDED_TRY(tag, index_entry_optional_text(row, "framework_tag"));
  VERIDED_TRY(count, count_backing_chunks(row, *id));
  // The moves come last: count_backing_chunks and the status error still read `*id` above.
  return IndexDescription{std::move(*id), std::move(*description), *status, std::string(status_annotation(*status)),
                          std::move(*tag), *count};
}

// Takes the descriptions by value so that it can rewrite their annotations in place and move them
// into the report. The corpus figure has to wait until the loop has summed the spans of the
// sources.
AnnotatedCoverageReport annotate_corpus_coverage(const CorpusCoverage& corpus,
                                                 std::vector<IndexDescription> index_descriptions) {
  AnnotatedCoverageReport report;
  for (const auto& source : corpus.sources) {
    report.sources.push_back(annotate_source(source));
    report.total_covered_spans += source.covered_span_count;
    report.total_boilerplate_spans += source.boilerplate_span_count;
    report.total_uncovered_spans += source.uncovered.size();
    // Adds one for a source with gaps, however many spans it misses; the spans themselves are
    // summed in total_uncovered_spans.
    if (source.has_gaps()) ++report.completeness.sources_with_gaps;
  }
  // Replaces whatever annotation the caller supplied, so the text in the report agrees with the
  // status beside it.
  for (auto& d : index_descriptions) d.status_annotation = std::string(status_annotation(d.coverage_status));
  report.index_descriptions = std::move(index_descriptions);
  auto& c = report.completeness;
  c.sources_represented = corpus.sources.size();
  c.unbacked_anchors = findings(corpus.unbacked, kUnbackedAnnotation);
  c.orphaned_anchors = findings(corpus.orphaned, kOrphanedAnnotation);
  // Boilerplate does not count against completeness. With no sources and no anchors the three
  // conditions hold, so is_complete is true while the corpus band is NoData; read the two
  // together.
  c.is_complete = c.sources_with_gaps == 0 && c.unbacked_anchors.empty() && c.orphaned_anchors.empty();
  Figure f = corpus_figure(report.total_covered_spans, report.total_uncovered_spans);
  report.corpus_coverage = f.coverage;
  report.corpus_band = f.band;
  report.corpus_annotation = std::move(f.annotation);
  report.scope_label = corpus.scope_label;
  return report;
}

async::Task<Result<AnnotatedCoverageReport, VantorError>> render_corpus_coverage(ExpressPtr express,
                                                                                 std::string tenant_id,
                                                                                 std::string scope_label,
                                                                                 Resolver resolver) {
  // The resolver is moved because this is its last use, while `express` and `tenant_id` are copied
  // for the listing below.
  auto computing = compute_corpus_coverage(express, tenant_id, scope_label, std::move(resolver));
  VERIDED_CO_TRY(corpus, co_await std::move(computing));
  // compute_corpus_coverage has already read the index entries, but it keeps their statuses to
  // itself, so the rows are listed again for the descriptions, tags and chunk counts.
  auto listing = list_tenant_rows(express, std::string(kIndexEntry), tenant_id);
  VERIDED_CO_TRY(rows, co_await std::move(listing));
  VERIDED_CO_TRY(descriptions, decode_all<IndexDescription>(*rows, decode_index_description));
  AnnotatedCoverageReport report = annotate_corpus_coverage(*corpus, std::move(*descriptions));
  const auto& c = report.completeness;
  // Emitted after the steps that can return an error, so a failed rendering leaves no such record.
  // `c` refers into `report`, which is still whole at this point.
  observability::emit(observability::Level::Debug, kCoverageRenderTarget, "rendered annotated coverage report",
                      {{"scope_label", report.scope_label},
                       {"sources", std::to_string(report.sources.size())},
                       {"index_descriptions", std::to_string(report.index_descriptions.size())},
                       {"sources_with_gaps", std::to_string(c.sources_with_gaps)},
                       {"unbacked", std::to_string(c.unbacked_anchors.size())},
                       {"orphaned", std::to_string(c.orphaned_anchors.size())},
                       {"is_complete", c.is_complete ? "true" : "false"}});
  co_return report;
}

// In this and the following writers the calls hand over the keys in output order, so moving a line
// changes the form that readers of the JSON see.
void write_json(std::string& out, const UncoveredEntry& entry) {
  json_out::Object o(out);
  o.text("source_id", entry.source_id);
  o.text("locator", entry.locator);
  o.text("span_display", entry.span_display);
}

void write_json(std::string& out, const AnnotatedSourceCoverage& source) {
  json_out::Object o(out);
  o.text("source_id", source.source_id);
  // The ratio is empty for a source without measured spans; the band written next to it then says
  // "no-data".
  o.optional_number("coverage", source.coverage);
  o.text("band", coverage_band_text(source.band));
  o.text("annotation", source.annotation);
  o.count("covered_span_count", source.covered_span_count);
  o.count("boilerplate_span_count", source.boilerplate_span_count);
  o.list("uncovered", source.uncovered);
}

void write_json(std::string& out, const IndexDescription& d) {
  json_out::Object o(out);
  o.text("index_key", d.index_key);
  o.text("description", d.description);
  // Goes out through the same table that parse_coverage_status reads, so the written status can be
  // parsed back.
  o.text("coverage_status", coverage_status_text(d.coverage_status));
  o.text("status_annotation", d.status_annotation);
  o.optional_text("framework_tag", d.framework_tag);
  o.count("backing_chunk_count", d.backing_chunk_count);
}

// Serves unbacked and orphaned anchors alike. The record has no field for the kind; the list that
// holds it and the annotation tell them apart.
void write_json(std::string& out, const AnchorFinding& finding) {
  json_out::Object o(out);
  o.text("anchor_id", finding.anchor_id);
  o.text("anchor", finding.anchor);
  o.text("annotation", finding.annotation);
}

void write_json(std::string& out, const CompletenessSummary& c) {
  json_out::Object o(out);
  o.count("sources_represented", c.sources_represented);
  o.count("sources_with_gaps", c.sources_with_gaps);
  o.list("unbacked_anchors", c.unbacked_anchors);
  o.list("orphaned_anchors", c.orphaned_anchors);
  // Written as stored, not derived again from the lists above, so a summary built by hand must set
  // it to match them.
  o.boolean("is_complete", c.is_complete);
}

void write_json(std::string& out, const AnnotatedCoverageReport& report) {
  json_out::Object o(out);
  o.text("scope_label", report.scope_label);
  o.optional_number("corpus_coverage", report.corpus_coverage);
  o.text("corpus_band", coverage_band_text(report.corpus_band));
  o.text("corpus_annotation", report.corpus_annotation);
  o.count("total_covered_spans", report.total_covered_spans);
  // Given for information: corpus_coverage is total_covered_spans / (total_covered_spans +
  // total_uncovered_spans), without this count.
  o.count("total_boilerplate_spans", report.total_boilerplate_spans);
  o.count("total_uncovered_spans", report.total_uncovered_spans);
  o.list("sources", report.sources);
  o.list("index_descriptions", report.index_descriptions);
  o.record("completeness", report.completeness);
}

std::string coverage_report_json(const AnnotatedCoverageReport& report) { return json_out::text_of(report); }

}  // namespace verided::vantor::rag_provenance
