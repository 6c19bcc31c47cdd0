#include "nodes/rag/vector_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nodes/score_order.hpp"

namespace verided::nodes::rag {

namespace {

// Four SSE-width lanes of partial sums: the compiler keeps them in registers and the sum
// does not wait on one accumulator. Lanes are combined in a fixed order, so a score is
// the same on every call.
using RagLanes = float __attribute__((vector_size(16)));
constexpr std::size_t kRagLaneWidth = 4;
constexpr std::size_t kRagBlock = 4 * kRagLaneWidth;

RagLanes rag_load(const float* p) {
  RagLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float rag_lane_sum(RagLanes v) { return (v[0] + v[1]) + (v[2] + v[3]); }

float rag_dot(const float* a, const float* b, std::size_t n) {
  RagLanes s0{}, s1{}, s2{}, s3{};
  std::size_t i = 0;
  for (; i + kRagBlock <= n; i += kRagBlock) {
    s0 += rag_load(a + i) * rag_load(b + i);
    s1 += rag_load(a + i + 4) * rag_load(b + i + 4);
    s2 += rag_load(a + i + 8) * rag_load(b + i + 8);
    s3 += rag_load(a + i + 12) * rag_load(b + i + 12);
  }
  float sum = rag_lane_sum((s0 + s1) + (s2 + s3));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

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
    for (std::size_t i = 0; i < ranked.size(); ++i)
      ranked[i] = {cosine_score(c->entries[i].embedding, c->norms[i], query, query_norm), static_cast<std::uint32_t>(i)};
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
