/*
 * Holds the text forms of the distillation records: enum spellings, id formats, JSON writers and
 * the reader for ranked chunks. The writers append to one string and place commas and brackets by
 * hand, sharing small helpers for keys, anchors and counts. The reader works from the field specs
 * at the top, whose key names and enum spellings have to agree with what the writers produce. An
 * enum spelling therefore lives in both a name table and a text function, and a change to one
 * needs the other.
 */
#include "distill/records.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace verided::core::json {

// The index of the matched name is cast straight to the enum, so the names must stand in the order
// of the enumerators' values. They repeat the spellings of anchor_origin_text.
template <>
struct FieldReader<distill::AnchorOrigin> {
  static bool read(Reader& r, distill::AnchorOrigin& out) {
    static constexpr std::array<std::string_view, 2> kNames{"distilled", "hand-authored"};
    std::size_t index = 0;
    if (!read_unit_enum(r, kNames, index)) return false;
    out = static_cast<distill::AnchorOrigin>(index);
    return true;
  }
};

// Same index cast as for AnchorOrigin: "fallback-chunked" is at index 1 and becomes the status
// whose value is 1. Reordering the names would silently swap statuses.
template <>
struct FieldReader<distill::CoverageStatus> {
  static bool read(Reader& r, distill::CoverageStatus& out) {
    static constexpr std::array<std::string_view, 3> kNames{"distilled", "fallback-chunked", "boilerplate-dropped"};
    std::size_t index = 0;
    if (!read_unit_enum(r, kNames, index)) return false;
    out = static_cast<distill::CoverageStatus>(index);
    return true;
  }
};

template <>
struct RecordTraits<distill::AnchorRef> {
  static constexpr auto spec() {
    using distill::AnchorRef;
    return record<AnchorRef>("AnchorRef", required("anchor", &AnchorRef::anchor),
                             required("origin", &AnchorRef::origin));
  }
};

// Lists the five keys that the RetrieveResult writer puts into each ranked element, all of them
// required; a key renamed on one side breaks reading on the other.
template <>
struct RecordTraits<distill::RankedChunk> {
  static constexpr auto spec() {
    using distill::RankedChunk;
    return record<RankedChunk>("RankedChunk", required("chunk_id", &RankedChunk::chunk_id),
                               required("score", &RankedChunk::score), required("anchor", &RankedChunk::anchor),
                               required("description", &RankedChunk::description),
                               required("coverage_status", &RankedChunk::coverage_status));
  }
};

}  // namespace verided::core::json

namespace verided::distill {

namespace records_ops {

using core::json::write_string;
using core::json::write_unsigned;

// Goes through write_string so the key is quoted by the same code as the values; the comma before
// a key is left to the caller.
void write_key(std::string& out, std::string_view key) {
  write_string(out, key);
  out += ':';
}

// The comma goes before each item but the first, so an empty list gives [] and no trailing comma
// can appear.
void write_strings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write_string(out, items[i]);
  }
  out += ']';
}

void write_anchor(std::string& out, const AnchorRef& a) {
  out += '{';
  write_key(out, "anchor");
  write_string(out, a.anchor);
  out += ',';
  write_key(out, "origin");
  write_string(out, anchor_origin_text(a.origin));
  out += '}';
}

void write_source_ref(std::string& out, const SourceRef& r) {
  out += '{';
  write_key(out, "source_id");
  write_string(out, r.source_id);
  out += ',';
  write_key(out, "locator");
  write_string(out, r.locator);
  out += ',';
  write_key(out, "span");
  out += '{';
  write_key(out, "start");
  write_unsigned(out, r.span.start);
  out += ',';
  write_key(out, "end");
  write_unsigned(out, r.span.end);
  // Closes the span object and then the reference itself, as in
  // {"source_id":"doc","locator":"a.md","span":{"start":0,"end":12}}.
  out += "}}";
}

// Pass `first` for the opening count of an object; the others put their own comma in front, so the
// calls need no separators between them.
void write_count(std::string& out, std::string_view key, std::uint64_t n, bool first = false) {
  if (!first) out += ',';
  write_key(out, key);
  write_unsigned(out, n);
}

}  // namespace records_ops

std::string_view anchor_origin_text(AnchorOrigin origin) {
  return origin == AnchorOrigin::Distilled ? "distilled" : "hand-authored";
}

// The switch has no default, which lets a compiler warn when a new status is not handled. The
// return after it serves only values outside the enum.
std::string_view coverage_status_text(CoverageStatus status) {
  switch (status) {
    case CoverageStatus::Distilled: return "distilled";
    case CoverageStatus::FallbackChunked: return "fallback-chunked";
    case CoverageStatus::BoilerplateDropped: return "boilerplate-dropped";
  }
  return "distilled";
}

std::string_view target_kind_text(EmbeddingTargetKind kind) {
  return kind == EmbeddingTargetKind::Description ? "description" : "chunk";
}

std::string_view owning_level_text(OwningLevel level) {
  switch (level) {
    case OwningLevel::Platform: return "platform";
    case OwningLevel::Build: return "build";
    case OwningLevel::Use: return "use";
  }
  return "build";
}

// Inverse of owning_level_text. Matching is exact and case-sensitive, and unknown text gives
// nullopt rather than the "build" that the writer falls back to.
std::optional<OwningLevel> parse_owning_level(std::string_view text) {
  if (text == "platform") return OwningLevel::Platform;
  if (text == "build") return OwningLevel::Build;
  if (text == "use") return OwningLevel::Use;
  return std::nullopt;
}

std::optional<AnchorOrigin> parse_anchor_origin(std::string_view text) {
  if (text == "distilled") return AnchorOrigin::Distilled;
  if (text == "hand-authored") return AnchorOrigin::HandAuthored;
  return std::nullopt;
}

// The labels are lower case with an underscore in "top_secret"; "Secret" or "top-secret" gives
// nullopt.
std::optional<ClassificationLevel> parse_classification_label(std::string_view text) {
  if (text == "public") return ClassificationLevel::Public;
  if (text == "restricted") return ClassificationLevel::Restricted;
  if (text == "confidential") return ClassificationLevel::Confidential;
  if (text == "secret") return ClassificationLevel::Secret;
  if (text == "top_secret") return ClassificationLevel::TopSecret;
  return std::nullopt;
}

// A missing label and an unrecognised one both rank 4, so a misspelling such as "Secret" is
// treated like no label at all and not like a low level.
std::uint8_t label_rank(const std::optional<std::string>& label) {
  if (!label) return 4;
  auto level = parse_classification_label(*label);
  return level ? level_rank(*level) : 4;
}

// Indexes are positions in the model's reply, so the same source distilled again can give the same
// id to a different cluster.
std::string cluster_id(std::string_view source_id, std::size_t cluster) {
  return fmt::format("{}::cluster::{}", source_id, cluster);
}

std::string chunk_id(std::string_view source_id, std::size_t cluster, std::size_t chunk) {
  return fmt::format("{}::distilled::{}::{}", source_id, cluster, chunk);
}

std::string ingest_id(std::string_view session, std::uint64_t counter) {
  return fmt::format("{}::ingest::{}", session, counter);
}

// The kind is part of the id, so a description and a chunk embedding in one space stay distinct
// even if their target ids were equal. Space "s1" and target "c1" give "emb::s1::description::c1"
// or "emb::s1::chunk::c1".
std::string embedding_id(std::string_view space, EmbeddingTargetKind kind, std::string_view target_id) {
  return fmt::format("emb::{}::{}::{}", space, target_kind_text(kind), target_id);
}

std::string json_string_array(const std::vector<std::string>& items) {
  std::string out;
  records_ops::write_strings(out, items);
  return out;
}

std::string source_ref_json(const SourceRef& ref) {
  std::string out;
  records_ops::write_source_ref(out, ref);
  return out;
}

std::string to_json(const DistillOutcome& outcome) {
  using namespace records_ops;
  // Artifacts and specs are written as empty arrays whatever the outcome holds; the remaining
  // sections are filled from it.
  std::string out = "{\"artifacts\":[],\"specs\":[],\"chunks\":[";
  for (std::size_t i = 0; i < outcome.chunks.size(); ++i) {
    const auto& c = outcome.chunks[i];
    if (i) out += ',';
    out += '{';
    write_key(out, "chunk_id");
    write_string(out, c.chunk_id);
    out += ',';
    write_key(out, "source_ref");
    write_source_ref(out, c.source_ref);
    out += ',';
    write_key(out, "coverage_status");
    write_string(out, coverage_status_text(c.coverage_status));
    out += ",\"anchors\":[";
    for (std::size_t j = 0; j < c.anchors.size(); ++j) {
      if (j) out += ',';
      write_anchor(out, c.anchors[j]);
    }
    // Ends the anchor array opened above and then the chunk object.
    out += "]}";
  }
  out += "],\"descriptions\":[";
  for (std::size_t i = 0; i < outcome.descriptions.size(); ++i) {
    const auto& d = outcome.descriptions[i];
    if (i) out += ',';
    out += '{';
    write_key(out, "cluster_id");
    write_string(out, d.cluster_id);
    out += ',';
    write_key(out, "description");
    write_string(out, d.description);
    out += ',';
    write_key(out, "coverage_status");
    write_string(out, coverage_status_text(d.coverage_status));
    out += ',';
    write_key(out, "chunk_refs");
    write_strings(out, d.chunk_refs);
    out += '}';
  }
  out += "],\"anchors\":[";
  for (std::size_t i = 0; i < outcome.anchors.size(); ++i) {
    if (i) out += ',';
    write_anchor(out, outcome.anchors[i]);
  }
  out += "],\"coverage\":{";
  // The first count passes true because it follows the opening brace; without it the object would
  // start with a comma.
  write_count(out, "distilled_clusters", outcome.coverage.distilled_clusters, true);
  write_count(out, "fallback_chunked_clusters", outcome.coverage.fallback_chunked_clusters);
  write_count(out, "boilerplate_dropped_spans", outcome.coverage.boilerplate_dropped_spans);
  out += "}}";
  return out;
}

std::string to_json(const DurableLandingReport& r) {
  using namespace records_ops;
  std::string out = "{";
  write_count(out, "index_entries", r.index_entries, true);
  write_count(out, "chunks", r.chunks);
  write_count(out, "anchors", r.anchors);
  write_count(out, "description_embeddings", r.description_embeddings);
  write_count(out, "chunk_embeddings", r.chunk_embeddings);
  out += '}';
  return out;
}

std::string to_json(const RetrieveResult& result) {
  using namespace records_ops;
  std::string out = "{\"ranked\":[";
  for (std::size_t i = 0; i < result.ranked.size(); ++i) {
    const auto& r = result.ranked[i];
    if (i) out += ',';
    out += '{';
    write_key(out, "chunk_id");
    write_string(out, r.chunk_id);
    out += ',';
    write_key(out, "score");
    // JSON has no spelling for NaN or infinity, so such a score is written as null to keep the
    // text parseable.
    if (std::isfinite(r.score))
      core::json::write_float(out, r.score);
    else
      out += "null";
    out += ',';
    write_key(out, "anchor");
    write_anchor(out, r.anchor);
    out += ',';
    write_key(out, "description");
    write_string(out, r.description);
    out += ',';
    write_key(out, "coverage_status");
    write_string(out, coverage_status_text(r.coverage_status));
    out += '}';
  }
  out += "]}";
  return out;
}

// The result is a bare array, without the wrapping object that the other record writers produce;
// no chunks give [].
std::string to_json(const std::vector<HydratedChunk>& chunks) {
  using namespace records_ops;
  std::string out = "[";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i) out += ',';
    out += '{';
    write_key(out, "chunk_id");
    write_string(out, chunks[i].chunk_id);
    out += ',';
    write_key(out, "content");
    write_string(out, chunks[i].content);
    out += '}';
  }
  out += ']';
  return out;
}

// Expects the bare array of ranked chunks, not the {"ranked":[...]} object written for a
// RetrieveResult. A parse failure is returned as the reader's message text.
Result<std::vector<RankedChunk>, std::string> read_ranked_chunks(std::string_view json) {
  auto chunks = core::json::read<std::vector<RankedChunk>>(json);
  if (!chunks) return std::unexpected(chunks.error().to_string());
  return std::move(*chunks);
}

}  // namespace verided::distill
