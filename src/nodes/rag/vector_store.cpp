#include "nodes/rag/vector_store.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "nodes/score_order.hpp"

namespace verided::nodes::rag {

namespace {

// Four eight-wide lanes of partial sums: the compiler keeps them in registers and the sum
// does not wait on one accumulator. Lanes are combined in a fixed order, so a score is the
// same on every call. The AVX2 clone runs where the processor has it (chosen once at load);
// elsewhere the same code runs as pairs of SSE operations. Neither clone fuses the
// multiply and add, so both give the same sums.
using RagLanes = float __attribute__((vector_size(32)));
constexpr std::size_t kRagLaneWidth = 8;
constexpr std::size_t kRagBlock = 4 * kRagLaneWidth;

// The same lanes read from any float address.
using RagUnalignedLanes = float __attribute__((vector_size(32), aligned(4), may_alias));
#define RAG_LOAD(p) (*reinterpret_cast<const RagUnalignedLanes*>(p))

__attribute__((target_clones("avx2", "default"))) float rag_dot(const float* a, const float* b, std::size_t n) {
  RagLanes s0{}, s1{}, s2{}, s3{};
  std::size_t i = 0;
  for (; i + kRagBlock <= n; i += kRagBlock) {
    s0 += RAG_LOAD(a + i) * RAG_LOAD(b + i);
    s1 += RAG_LOAD(a + i + 8) * RAG_LOAD(b + i + 8);
    s2 += RAG_LOAD(a + i + 16) * RAG_LOAD(b + i + 16);
    s3 += RAG_LOAD(a + i + 24) * RAG_LOAD(b + i + 24);
  }
  const RagLanes s = (s0 + s1) + (s2 + s3);
  float sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}
#undef RAG_LOAD

// A 32-bit position keeps the ranking array at eight bytes an entry; four billion
// entries of even one float each would not fit the process anyway.
struct RagRanked {
  float score;
  std::uint32_t index;
};

// Highest first, NaN last, then collection order: a total order on distinct indices.
bool rag_ranks_before(const RagRanked& a, const RagRanked& b) {
  if (score_order::score_before(a.score, b.score)) return true;
  if (score_order::score_before(b.score, a.score)) return false;
  return a.index < b.index;
}

// Scoring streams every stored vector through memory once, so a large collection is split
// into slices scored on helper threads as well as the calling one; each score depends
// only on its entry, so the split never changes a result.
constexpr std::size_t kRagEntriesPerThread = 16'384;
constexpr unsigned kRagMaxThreads = 8;

unsigned rag_scoring_threads(std::size_t entries) {
  const std::size_t wanted = entries / kRagEntriesPerThread;
  const unsigned available = std::max(1U, std::min(std::thread::hardware_concurrency(), kRagMaxThreads));
  return static_cast<unsigned>(std::clamp<std::size_t>(wanted, 1, available));
}

}  // namespace

float vector_norm(std::span<const float> v) { return std::sqrt(rag_dot(v.data(), v.data(), v.size())); }

float cosine_score(std::span<const float> entry, float entry_norm, std::span<const float> query, float query_norm) {
  if (entry.size() != query.size() || entry.empty()) return 0.0F;
  if (entry_norm == 0.0F || query_norm == 0.0F) return 0.0F;
  return rag_dot(entry.data(), query.data(), entry.size()) / (entry_norm * query_norm);
}

core::Value hit_to_value(RagSearchHit hit) {
  return core::ValueMap{{"id", core::Value::from_string(std::move(hit.id))},
                        {"content", core::Value::from_string(std::move(hit.content))},
                        {"score", core::Value(hit.score)},
                        {"metadata", core::Value(std::move(hit.metadata))}};
}

namespace {

// The entries and their norms, scored against one query.
struct RagScoring {
  std::span<const RagStoreEntry> entries;
  std::span<const float> norms;
  std::span<const float> query;
  float query_norm;
};

void rag_score_slice(const RagScoring& s, std::span<RagRanked> ranked, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i)
    ranked[i] = {cosine_score(s.entries[i].embedding, s.norms[i], s.query, s.query_norm), static_cast<std::uint32_t>(i)};
}

void rag_score_entries(const RagScoring& s, std::span<RagRanked> ranked) {
  const std::size_t n = ranked.size();
  const unsigned threads = rag_scoring_threads(n);
  const std::size_t slice = (n + threads - 1) / threads;
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    const std::size_t begin = t * slice;
    const std::size_t end = std::min(n, begin + slice);
    try {
      helpers.emplace_back([&s, ranked, begin, end] { rag_score_slice(s, ranked, begin, end); });
    } catch (const std::system_error&) {
      // No thread to be had: this one scores the slice itself.
      rag_score_slice(s, ranked, begin, end);
    }
  }
  rag_score_slice(s, ranked, 0, std::min(n, slice));
  // The helpers join as they go out of scope, before the ranking reads their slices.
}

}  // namespace

RagVectorStore& RagVectorStore::instance() {
  // Never destroyed: nodes of detached runs may still search it while the process exits.
  static RagVectorStore* const store = new RagVectorStore();
  return *store;
}

void RagVectorStore::upsert(std::string_view collection, RagStoreEntry entry) {
  const float norm = vector_norm(entry.embedding);
  collections_.upsert(collection, [&](Collection& c) {
    if (auto it = c.position_of_id.find(entry.id); it != c.position_of_id.end()) {
      c.entries[it->second] = std::move(entry);
      c.norms[it->second] = norm;
      return;
    }
    c.position_of_id.emplace(entry.id, c.entries.size());
    c.entries.push_back(std::move(entry));
    c.norms.push_back(norm);
  });
}

std::vector<RagSearchHit> RagVectorStore::search(std::string_view collection, std::span<const float> query,
                                                 std::uint64_t top_k) const {
  const float query_norm = vector_norm(query);
  return collections_.read(collection, [&](const Collection* c) {
    std::vector<RagSearchHit> hits;
    if (c == nullptr || top_k == 0) return hits;
    std::vector<RagRanked> ranked(c->entries.size());
    rag_score_entries({c->entries, c->norms, query, query_norm}, ranked);
    // Only the kept hits are ordered and copied; the order is total, so this is the
    // stable full sort cut at top_k.
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(top_k, ranked.size()));
    if (keep == ranked.size())
      std::sort(ranked.begin(), ranked.end(), rag_ranks_before);
    else
      std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), rag_ranks_before);
    hits.reserve(keep);
    for (std::size_t k = 0; k < keep; ++k) {
      const RagStoreEntry& e = c->entries[ranked[k].index];
      hits.push_back({e.id, e.content, static_cast<double>(ranked[k].score), e.metadata});
    }
    return hits;
  });
}

}  // namespace verided::nodes::rag
