#include "nodes/vector/backend.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_set>

#include "nodes/node_util.hpp"
#include "nodes/score_order.hpp"
#include "nodes/slices.hpp"

namespace verided::nodes::vector {

using node_util::value_map_contains_all;

namespace {

// Each sum runs in index order, one addition after another, so no sum can be split into
// lanes. Speed comes from scoring a group of records at once instead: each record keeps its
// own accumulator, so the additions of different records do not wait on each other and the
// query element is read once per group. This file is built without fused multiply-adds, so
// every product is rounded before it is added.
constexpr std::size_t kGroup = 8;

float sum_of_products(const float* a, const float* b, std::size_t n) {
  float sum = 0.0F;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float sum_of_squared_differences(const float* a, const float* b, std::size_t n) {
  float sum = 0.0F;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

float cosine_from_sums(float dot, float record_squares, float query_squares) {
  if (record_squares == 0.0F || query_squares == 0.0F) return 0.0F;
  return dot / (std::sqrt(record_squares) * std::sqrt(query_squares));
}

// The per-element step of a metric's sum, for `kGroup` rows against the query at once.
template <class Step>
void group_sums(const float* const* rows, const float* query, std::size_t n, float* sums, Step step) {
  float s[kGroup] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const float q = query[i];
    for (std::size_t k = 0; k < kGroup; ++k) s[k] += step(rows[k][i], q);
  }
  std::copy(s, s + kGroup, sums);
}

struct Ranked {
  float score;
  std::uint32_t index;
};

// Highest first, NaN after every number, then collection order: a total order, so the
// cut of a partial sort equals the stable full sort cut at top_k.
bool ranks_before(const Ranked& a, const Ranked& b) {
  if (score_order::score_before(a.score, b.score)) return true;
  if (score_order::score_before(b.score, a.score)) return false;
  return a.index < b.index;
}

struct Scoring {
  std::span<const VectorRecord> records;
  std::span<const float> squares;
  const std::vector<float>& query;
  float query_squares;
  VectorMetric metric;
};

float score_from_sum(const Scoring& s, std::uint32_t index, float sum) {
  switch (s.metric) {
    case VectorMetric::Cosine:
      return cosine_from_sums(sum, s.squares[index], s.query_squares);
    case VectorMetric::Euclidean:
      return -std::sqrt(sum);
    case VectorMetric::DotProduct:
      return sum;
  }
  return 0.0F;
}

// Scores the kept records `kept[begin, begin + kGroup)` together when all have the query's
// non-zero length, else one by one; either way every score is the same.
void score_group(const Scoring& s, std::span<Ranked> ranked, std::size_t begin) {
  const float* rows[kGroup];
  const std::size_t n = s.query.size();
  for (std::size_t k = 0; k < kGroup; ++k) {
    const VectorRecord& r = s.records[ranked[begin + k].index];
    if (n == 0 || r.embedding.size() != n) {
      for (std::size_t j = 0; j < kGroup; ++j)
        ranked[begin + j].score = score_vector(s.metric, s.records[ranked[begin + j].index].embedding, s.query);
      return;
    }
    rows[k] = r.embedding.data();
  }
  float sums[kGroup];
  if (s.metric == VectorMetric::Euclidean)
    group_sums(rows, s.query.data(), n, sums, [](float a, float q) {
      const float d = a - q;
      return d * d;
    });
  else
    group_sums(rows, s.query.data(), n, sums, [](float a, float q) { return a * q; });
  for (std::size_t k = 0; k < kGroup; ++k)
    ranked[begin + k].score = score_from_sum(s, ranked[begin + k].index, sums[k]);
}

void score_slice(const Scoring& s, std::span<Ranked> ranked) {
  std::size_t i = 0;
  for (; i + kGroup <= ranked.size(); i += kGroup) score_group(s, ranked, i);
  for (; i < ranked.size(); ++i)
    ranked[i].score = score_vector(s.metric, s.records[ranked[i].index].embedding, s.query);
}

// Scoring streams every kept vector through memory once, so a large collection is split
// into slices scored on short-lived helper threads as well as the calling one; each score
// depends only on its record, so the split never changes a result.
constexpr std::size_t kRecordsPerThread = 16'384;
void score_kept(const Scoring& s, std::span<Ranked> ranked) {
  const std::vector<Slice> slices = slices_of(ranked.size(), kRecordsPerThread);
  run_slices(slices.size(), [&](std::size_t i) {
    score_slice(s, ranked.subspan(slices[i].begin, slices[i].size()));
  });
}

std::vector<Ranked> kept_records(std::span<const VectorRecord> records, const std::optional<core::ValueMap>& filter) {
  std::vector<Ranked> kept;
  kept.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!filter || value_map_contains_all(records[i].metadata, *filter))
      kept.push_back({0.0F, static_cast<std::uint32_t>(i)});
  return kept;
}

}  // namespace

float score_vector(VectorMetric metric, const std::vector<float>& embedding, const std::vector<float>& query) {
  const std::size_t n = query.size();
  const bool comparable = embedding.size() == n;
  switch (metric) {
    case VectorMetric::Cosine: {
      if (!comparable || n == 0) return 0.0F;
      return cosine_from_sums(sum_of_products(embedding.data(), query.data(), n),
                              sum_of_products(embedding.data(), embedding.data(), n),
                              sum_of_products(query.data(), query.data(), n));
    }
    case VectorMetric::Euclidean:
      if (!comparable || n == 0) return kEuclideanMismatch;
      return -std::sqrt(sum_of_squared_differences(embedding.data(), query.data(), n));
    case VectorMetric::DotProduct:
      return comparable ? sum_of_products(embedding.data(), query.data(), n) : 0.0F;
  }
  return 0.0F;
}

UpsertOutcome InMemoryVectorBackend::upsert_now(std::string_view collection, std::vector<VectorRecord> records) const {
  UpsertOutcome outcome;
  outcome.ids.reserve(records.size());
  outcome.count = records.size();
  collections_.upsert(collection, [&](Collection& c) {
    for (VectorRecord& record : records) {
      outcome.ids.push_back(record.id);
      const float squares = sum_of_products(record.embedding.data(), record.embedding.data(), record.embedding.size());
      if (auto same = c.position_of_id.find(record.id); same != c.position_of_id.end()) {
        c.squares[same->second] = squares;
        c.records[same->second] = std::move(record);
      } else {
        c.position_of_id.emplace(record.id, c.records.size());
        c.records.push_back(std::move(record));
        c.squares.push_back(squares);
      }
    }
  });
  return outcome;
}

std::vector<VectorMatch> InMemoryVectorBackend::query_now(std::string_view collection, const std::vector<float>& vector,
                                                          std::uint64_t top_k, VectorMetric metric,
                                                          const std::optional<core::ValueMap>& filter) const {
  const float query_squares = sum_of_products(vector.data(), vector.data(), vector.size());
  return collections_.read(collection, [&](const Collection* c) {
    std::vector<VectorMatch> matches;
    if (c == nullptr || top_k == 0) return matches;
    std::vector<Ranked> ranked = kept_records(c->records, filter);
    score_kept({c->records, c->squares, vector, query_squares, metric}, ranked);
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(top_k, ranked.size()));
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), ranks_before);
    matches.reserve(keep);
    for (std::size_t k = 0; k < keep; ++k) {
      const VectorRecord& r = c->records[ranked[k].index];
      matches.push_back({r.id, r.metadata, ranked[k].score});
    }
    return matches;
  });
}

std::uint64_t InMemoryVectorBackend::remove_now(std::string_view collection,
                                                const std::optional<std::vector<std::string>>& ids,
                                                const std::optional<core::ValueMap>& filter) const {
  std::unordered_set<std::string_view> listed;
  if (ids) listed.insert(ids->begin(), ids->end());
  return collections_.update(collection, [&](Collection* c) -> std::uint64_t {
    if (c == nullptr) return 0;
    const std::size_t before = c->records.size();
    std::size_t out = 0;
    for (std::size_t i = 0; i < before; ++i) {
      const VectorRecord& r = c->records[i];
      const bool removed = listed.contains(r.id) || (filter && value_map_contains_all(r.metadata, *filter));
      if (removed) {
        c->position_of_id.erase(r.id);
        continue;
      }
      if (out != i) {
        c->position_of_id[r.id] = out;
        c->records[out] = std::move(c->records[i]);
        c->squares[out] = c->squares[i];
      }
      ++out;
    }
    c->records.resize(out);
    c->squares.resize(out);
    return before - out;
  });
}

bool InMemoryVectorBackend::has_collection(std::string_view collection) const {
  return collections_.read(collection, [](const Collection* c) { return c != nullptr; });
}

// The futures complete on their first resumption: nothing here waits but the shard lock,
// which the synchronous bodies take and release before the coroutine returns.
VectorBackend::Outcome<UpsertOutcome> InMemoryVectorBackend::upsert(std::string collection,
                                                                    std::vector<VectorRecord> records) const {
  co_return upsert_now(collection, std::move(records));
}

VectorBackend::Outcome<std::vector<VectorMatch>> InMemoryVectorBackend::query(
    std::string collection, std::vector<float> vector, std::uint64_t top_k, VectorMetric metric,
    std::optional<core::ValueMap> filter) const {
  co_return query_now(collection, vector, top_k, metric, filter);
}

VectorBackend::Outcome<std::uint64_t> InMemoryVectorBackend::remove(std::string collection,
                                                                    std::optional<std::vector<std::string>> ids,
                                                                    std::optional<core::ValueMap> filter) const {
  co_return remove_now(collection, ids, filter);
}

}  // namespace verided::nodes::vector
