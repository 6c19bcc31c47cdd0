#include "nodes/rag/vector_store.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "nodes/score_order.hpp"

namespace verided::nodes::rag {

namespace {

// Every sum of a score is accumulated in index order, one addition after another, so no
// single sum can be split into lanes. Speed comes from scoring a group of entries at once
// instead: each entry keeps its own accumulator, the additions of different entries do not
// wait on each other, and the query element is read once for the whole group. Eight
// accumulators cover the latency of the additions on current processors. This file is
// built without fused multiply-adds, so each product is rounded before it is added.
constexpr std::size_t kRagGroup = 8;

double rag_sum_of_products(const double* a, const double* b, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// The dot products of `kRagGroup` rows with the query, each summed in index order.
void rag_group_dots(const double* const* rows, const double* query, std::size_t n, double* dots) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
  const double *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
  const double *r4 = rows[4], *r5 = rows[5], *r6 = rows[6], *r7 = rows[7];
  for (std::size_t i = 0; i < n; ++i) {
    const double q = query[i];
    s0 += r0[i] * q;
    s1 += r1[i] * q;
    s2 += r2[i] * q;
    s3 += r3[i] * q;
    s4 += r4[i] * q;
    s5 += r5[i] * q;
    s6 += r6[i] * q;
    s7 += r7[i] * q;
  }
  dots[0] = s0, dots[1] = s1, dots[2] = s2, dots[3] = s3;
  dots[4] = s4, dots[5] = s5, dots[6] = s6, dots[7] = s7;
}

// The cosine from its three sums; 0 when either vector has no length.
double rag_cosine(double dot, double entry_squares, double query_squares) {
  if (entry_squares == 0.0 || query_squares == 0.0) return 0.0;
  return dot / (std::sqrt(entry_squares) * std::sqrt(query_squares));
}

// A 32-bit position is enough: four billion entries of even one element each would not
// fit the process anyway.
struct RagRanked {
  double score;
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

core::Value hit_to_value(RagSearchHit hit) {
  return core::ValueMap{{"id", core::Value::from_string(std::move(hit.id))},
                        {"content", core::Value::from_string(std::move(hit.content))},
                        {"score", core::Value(hit.score)},
                        {"metadata", core::Value(std::move(hit.metadata))}};
}

namespace {

// The entries and their sums of squares, scored against one query.
struct RagScoring {
  std::span<const RagStoreEntry> entries;
  std::span<const double> squares;
  std::span<const double> query;
  double query_squares;
};

bool rag_scorable(const RagScoring& s, std::size_t i) {
  return !s.query.empty() && s.entries[i].embedding.size() == s.query.size();
}

double rag_score_one(const RagScoring& s, std::size_t i) {
  if (!rag_scorable(s, i)) return 0.0;
  const double dot = rag_sum_of_products(s.entries[i].embedding.data(), s.query.data(), s.query.size());
  return rag_cosine(dot, s.squares[i], s.query_squares);
}

// Scores a group of consecutive entries together when all have the query's length, else
// one by one; either way each score is the same.
void rag_score_group(const RagScoring& s, std::span<RagRanked> ranked, std::size_t begin) {
  const double* rows[kRagGroup];
  for (std::size_t k = 0; k < kRagGroup; ++k) {
    if (!rag_scorable(s, begin + k)) {
      for (std::size_t j = 0; j < kRagGroup; ++j)
        ranked[begin + j] = {rag_score_one(s, begin + j), static_cast<std::uint32_t>(begin + j)};
      return;
    }
    rows[k] = s.entries[begin + k].embedding.data();
  }
  double dots[kRagGroup];
  rag_group_dots(rows, s.query.data(), s.query.size(), dots);
  for (std::size_t k = 0; k < kRagGroup; ++k)
    ranked[begin + k] = {rag_cosine(dots[k], s.squares[begin + k], s.query_squares),
                         static_cast<std::uint32_t>(begin + k)};
}

void rag_score_slice(const RagScoring& s, std::span<RagRanked> ranked, std::size_t begin, std::size_t end) {
  std::size_t i = begin;
  for (; i + kRagGroup <= end; i += kRagGroup) rag_score_group(s, ranked, i);
  for (; i < end; ++i) ranked[i] = {rag_score_one(s, i), static_cast<std::uint32_t>(i)};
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
  const double squares = rag_sum_of_products(entry.embedding.data(), entry.embedding.data(), entry.embedding.size());
  collections_.upsert(collection, [&](Collection& c) {
    if (auto it = c.position_of_id.find(entry.id); it != c.position_of_id.end()) {
      c.entries[it->second] = std::move(entry);
      c.squares[it->second] = squares;
      return;
    }
    c.position_of_id.emplace(entry.id, c.entries.size());
    c.entries.push_back(std::move(entry));
    c.squares.push_back(squares);
  });
}

std::vector<RagSearchHit> RagVectorStore::search(std::string_view collection, std::span<const double> query,
                                                 std::uint64_t top_k) const {
  const double query_squares = rag_sum_of_products(query.data(), query.data(), query.size());
  return collections_.read(collection, [&](const Collection* c) {
    std::vector<RagSearchHit> hits;
    if (c == nullptr || top_k == 0) return hits;
    std::vector<RagRanked> ranked(c->entries.size());
    rag_score_entries({c->entries, c->squares, query, query_squares}, ranked);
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
      hits.push_back({e.id, e.content, ranked[k].score, e.metadata});
    }
    return hits;
  });
}

}  // namespace verided::nodes::rag
