// Source and corpus coverage: how much of each approved source reached the retrieval index.
// A source is cut into spans (locator and span value); a span is covered when some chunk on
// it backs a "distilled" or "fallback-chunked" index entry, boilerplate when its best chunk
// backs a "boilerplate-dropped" one (excluded from the denominator), uncovered otherwise.
// The corpus coverage measures every source with chunks and adds both accountability sweeps.
// Read-only; each call reads the tenant's chunks, index entries and anchors afresh.
//
// Coroutines and pure functions without shared state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/rag_provenance/sweeps.hpp"

namespace verided::vantor::rag_provenance {

enum class CoverageStatus : std::uint8_t { Distilled = 0, FallbackChunked = 1, BoilerplateDropped = 2 };
std::string_view coverage_status_text(CoverageStatus status);
std::optional<CoverageStatus> parse_coverage_status(std::string_view text);

struct SourceRef {
  std::string source_id;
  std::string locator;
  core::Value span;  // never Null
};

struct ChunkRow {
  std::string index_key;
  SourceRef source_ref;
};

using IndexStatusMap = std::unordered_map<std::string, CoverageStatus>;

struct SourceCoverage {
  std::string source_id;
  std::string scope_label;
  std::vector<SourceRef> uncovered;
  std::uint64_t covered_span_count = 0;
  std::uint64_t boilerplate_span_count = 0;

  // covered / (covered + uncovered); none when that sum is 0.
  std::optional<double> coverage() const;
  bool has_data() const { return covered_span_count + uncovered.size() != 0; }
  bool has_gaps() const { return !uncovered.empty(); }
};

struct CorpusCoverage {
  std::string scope_label;
  std::vector<SourceCoverage> sources;
  std::vector<AccountabilityAnchor> orphaned;
  std::vector<AccountabilityAnchor> unbacked;

  bool is_clean() const { return orphaned.empty() && unbacked.empty(); }
};

// The chunk's `source_ref`: a JSON object (as text or as an object value) with text
// `source_id` and `locator` and a non-null `span`.
Result<SourceRef, VantorError> decode_chunk_source_ref(const Row& row);
// `index_key` (text), then `source_ref`.
Result<ChunkRow, VantorError> decode_chunk_row(const Row& row);

// The spans of one source over the chunk list; never fails.
SourceCoverage count_source_spans(std::string_view source_id, std::string_view scope_label,
                                  const std::vector<ChunkRow>& chunks, const IndexStatusMap& statuses);

async::Task<Result<std::vector<ChunkRow>, VantorError>> load_chunks(ExpressPtr express, std::string tenant_id);
async::Task<Result<IndexStatusMap, VantorError>> load_index_statuses(ExpressPtr express, std::string tenant_id);
async::Task<Result<SourceCoverage, VantorError>> compute_source_coverage(ExpressPtr express, std::string tenant_id,
                                                                         std::string source_id,
                                                                         std::string scope_label);
async::Task<Result<CorpusCoverage, VantorError>> compute_corpus_coverage(ExpressPtr express, std::string tenant_id,
                                                                         std::string scope_label, Resolver resolver);

}  // namespace verided::vantor::rag_provenance
