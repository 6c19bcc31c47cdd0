// The annotated coverage report of one tenant, built on the corpus coverage: a ratio, a band
// and a plain-language sentence per source and for the corpus, a description of every index
// entry with its status, and a completeness summary with the anchors the sweeps found. A
// source or corpus without measurable spans has no ratio and the band "no-data", never a
// green 1.0. The JSON writers give the report's fixed form.
//
// Pure steps and one coroutine without shared state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vantor/error.hpp"
#include "vantor/rag_provenance/coverage.hpp"

namespace verided::vantor::rag_provenance {

inline constexpr std::string_view kCoverageRenderTarget = "verided_vantor::rag_provenance::coverage_render";

enum class CoverageBand : std::uint8_t { FullyCovered = 0, PartiallyCovered, NotCovered, NoData };
std::string_view coverage_band_text(CoverageBand band);

struct UncoveredEntry {
  std::string source_id;
  std::string locator;
  std::string span_display;
};

struct AnnotatedSourceCoverage {
  std::string source_id;
  std::optional<double> coverage;
  CoverageBand band = CoverageBand::NoData;
  std::string annotation;
  std::uint64_t covered_span_count = 0;
  std::uint64_t boilerplate_span_count = 0;
  std::vector<UncoveredEntry> uncovered;
};

struct IndexDescription {
  std::string index_key;
  std::string description;
  CoverageStatus coverage_status = CoverageStatus::Distilled;
  std::string status_annotation;
  std::optional<std::string> framework_tag;
  std::uint64_t backing_chunk_count = 0;
};

struct AnchorFinding {
  std::string anchor_id;
  std::string anchor;
  std::string annotation;
};

struct CompletenessSummary {
  std::uint64_t sources_represented = 0;
  std::uint64_t sources_with_gaps = 0;
  std::vector<AnchorFinding> unbacked_anchors;
  std::vector<AnchorFinding> orphaned_anchors;
  bool is_complete = true;
};

struct AnnotatedCoverageReport {
  std::string scope_label;
  std::optional<double> corpus_coverage;
  CoverageBand corpus_band = CoverageBand::NoData;
  std::string corpus_annotation;
  std::uint64_t total_covered_spans = 0;
  std::uint64_t total_boilerplate_spans = 0;
  std::uint64_t total_uncovered_spans = 0;
  std::vector<AnnotatedSourceCoverage> sources;
  std::vector<IndexDescription> index_descriptions;
  CompletenessSummary completeness;
};

// The number of chunk references in an IndexEntry row's `chunk_refs` (an array, or text
// holding exactly one JSON array).
Result<std::uint64_t, VantorError> count_backing_chunks(const Row& row, std::string_view entry_id);
// `id`, `description`, `coverage_status`, `framework_tag`, then the backing chunk count.
Result<IndexDescription, VantorError> decode_index_description(const Row& row);

AnnotatedCoverageReport annotate_corpus_coverage(const CorpusCoverage& corpus,
                                                 std::vector<IndexDescription> index_descriptions);

async::Task<Result<AnnotatedCoverageReport, VantorError>> render_corpus_coverage(ExpressPtr express,
                                                                                 std::string tenant_id,
                                                                                 std::string scope_label,
                                                                                 Resolver resolver);

// ---- JSON writers ----
void write_json(std::string& out, const UncoveredEntry& entry);
void write_json(std::string& out, const AnnotatedSourceCoverage& source);
void write_json(std::string& out, const IndexDescription& description);
void write_json(std::string& out, const AnchorFinding& finding);
void write_json(std::string& out, const CompletenessSummary& completeness);
void write_json(std::string& out, const AnnotatedCoverageReport& report);
std::string coverage_report_json(const AnnotatedCoverageReport& report);

}  // namespace verided::vantor::rag_provenance
