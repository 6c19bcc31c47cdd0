/*
 * Computes precision, recall, reciprocal rank and nDCG for ranked ids, and averages them with
 * context utilisation over a batch. The overloads for owned strings and for views forward to
 * shared templates, which look ids up through a RelevantIds built from the relevant list. nDCG
 * works on scores alone and orders them by integer total-order keys to find the ideal sum. The
 * batch report walks the queries once, using one lookup per query for both hits and reciprocal
 * rank. A zero k or unequal lengths come back as a MetricError, except that the RAGDiagnostics
 * constructor aborts on a zero k.
 */
#include "vantor/rag_provenance/retrieval_metrics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "core/float_order.hpp"
#include "core/result_try.hpp"

namespace verided::vantor::rag_provenance {

namespace {

constexpr double kUndefinedMetric = std::numeric_limits<double>::quiet_NaN();

template <class Id>
std::size_t hits_at_k(std::span<const Id> retrieved, const RelevantIds<Id>& relevant, std::uint64_t k) {
  // The minimum is taken in 64 bits before narrowing, so a huge k cannot be truncated to a small
  // one. With k = 10 and 3 retrieved ids, 3 are examined.
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(k, retrieved.size()));
  std::size_t hits = 0;
  for (std::size_t i = 0; i < m; ++i) hits += relevant.contains(retrieved[i]) ? 1 : 0;
  return hits;
}

// Callers refuse k = 0 first, since 0 / 0 would give NaN. Two hits at k = 5 give 0.4, even when
// only three ids were retrieved.
double precision_of_hits(std::size_t hits, std::uint64_t k) {
  return static_cast<double>(hits) / static_cast<double>(k);
}

template <class Id>
double reciprocal_rank_in(std::span<const Id> retrieved, const RelevantIds<Id>& relevant) {
  for (std::size_t i = 0; i < retrieved.size(); ++i) {
    // Returning at the first match makes later relevant ids irrelevant to the value: a match at
    // index 2 gives 1/3, whatever follows it.
    if (relevant.contains(retrieved[i])) return reciprocal_rank_at(i);
  }
  return 0.0;
}

template <class Id>
Result<double, MetricError> precision_of(std::span<const Id> retrieved, std::span<const Id> relevant,
                                         std::uint64_t k) {
  // Tested before the empty lists, so k = 0 is an error even when there is nothing to count.
  if (k == 0) return unexpected(MetricError::invalid_k("precision_at_k"));
  if (retrieved.empty() || relevant.empty()) return 0.0;
  return precision_of_hits(hits_at_k(retrieved, RelevantIds<Id>(relevant), k), k);
}

template <class Id>
Result<double, MetricError> recall_of(std::span<const Id> retrieved, std::span<const Id> relevant, std::uint64_t k) {
  if (k == 0) return unexpected(MetricError::invalid_k("recall_at_k"));
  // Tested before the retrieved list, so two empty lists give NaN and not 0.
  if (relevant.empty()) return kUndefinedMetric;
  if (retrieved.empty()) return 0.0;
  // The divisor is the length of the list, repeats included: relevant a, a, b with retrieved a, b
  // gives 2/3.
  return static_cast<double>(hits_at_k(retrieved, RelevantIds<Id>(relevant), k)) /
         static_cast<double>(relevant.size());
}

template <class Id>
double reciprocal_rank_of(std::span<const Id> retrieved, std::span<const Id> relevant) {
  if (retrieved.empty() || relevant.empty()) return 0.0;
  return reciprocal_rank_in(retrieved, RelevantIds<Id>(relevant));
}

// log2(rank + 1) of the first ranks, computed once: the same values std::log2 gives.
constexpr std::size_t kDiscounts = 64;
// The local static is filled on the first call, which the language makes safe between threads.
// Index 0 holds log2(2) = 1 and index 2 holds log2(4) = 2.
const std::array<double, kDiscounts>& discount_table() {
  static const std::array<double, kDiscounts> table = [] {
    std::array<double, kDiscounts> t{};
    for (std::size_t i = 0; i < kDiscounts; ++i) t[i] = std::log2(static_cast<double>(i) + 2.0);
    return t;
  }();
  return table;
}

// Sum of score_at(i) / log2(i + 2) over the ranks i < m, in rank order.
template <class ScoreAt>
double discounted_gain(std::size_t m, ScoreAt score_at) {
  const auto& table = discount_table();
  double sum = 0.0;
  // Ranks past the table compute the logarithm directly. Scores 3, 2, 1 give 3/1 + 2/1.585 + 1/2,
  // about 4.76.
  for (std::size_t i = 0; i < m; ++i)
    sum += score_at(i) / (i < kDiscounts ? table[i] : std::log2(static_cast<double>(i) + 2.0));
  return sum;
}

// Up to this many greatest keys are kept by insertion as the scores are read; more are
// taken by sorting.
constexpr std::size_t kInsertedGreatest = 16;

// The top.size() greatest total-order keys of the scores, greatest first, in `top`: one
// pass keeping them in order, which for a few of them beats sorting every key. REQUIRES:
// 1 <= top.size() <= scores.size().
std::span<const std::int64_t> greatest_keys(std::span<const double> scores, std::span<std::int64_t> top) {
  // The first `filled` entries of `top` are kept in descending order and those past them are never
  // read, so the caller may pass an uninitialised buffer. With room for two, keys 5, 7, 6 leave 5,
  // then 7 5, then 7 6.
  std::size_t filled = 0;
  for (const double score : scores) {
    const std::int64_t key = core::float_order::total_order_key(score);
    if (filled == top.size()) {
      // A key equal to the least kept one is skipped too, as swapping equal keys would change
      // nothing.
      if (key <= top[filled - 1]) continue;
      --filled;  // the least kept key gives way
    }
    std::size_t i = filled++;
    // Smaller keys move one place down until the new key's place is free. The slot at `filled` is
    // either unused or holds the key that gave way, so nothing needed is overwritten.
    for (; i > 0 && top[i - 1] < key; --i) top[i] = top[i - 1];
    top[i] = key;
  }
  return top;
}

// The same by sorting the keys of all the scores in `keys` (one per score): a full sort on
// short lists, where it is the quicker, the first m only on longer ones.
std::span<const std::int64_t> sorted_keys(std::span<const double> scores, std::span<std::int64_t> keys, std::size_t m) {
  std::ranges::transform(scores, keys.begin(), core::float_order::total_order_key);
  if (keys.size() <= kDiscounts)
    std::sort(keys.begin(), keys.end(), std::greater<>());
  else
    std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(m), keys.end(), std::greater<>());
  // Only the first m are handed out, because the partial sort leaves the rest in no particular
  // order.
  return keys.first(m);
}

// The count is of the values that were defined, not of the queries. A NaN already in the sum
// passes through.
double mean_or_nan(double sum, std::size_t count) { return count == 0 ? kUndefinedMetric : sum / static_cast<double>(count); }

}  // namespace

// The message prints the two counts by position, so the retrieved count must go first.
MetricError MetricError::batch_length_mismatch(std::size_t retrieved, std::size_t relevant) {
  return MetricError{Kind::BatchLengthMismatch, retrieved, relevant, {}};
}

// Here the scores count goes first, the order in which the message names them.
MetricError MetricError::scores_length_mismatch(std::size_t scores, std::size_t retrieved) {
  return MetricError{Kind::ScoresLengthMismatch, scores, retrieved, {}};
}

// The error keeps a view of the name, not a copy, so the text must outlive it; the calls here pass
// string literals.
MetricError MetricError::invalid_k(std::string_view metric) { return MetricError{Kind::InvalidK, 0, 0, metric}; }

std::string MetricError::message() const {
  switch (kind) {
    case Kind::BatchLengthMismatch:
      return fmt::format(
          "batch length mismatch: retrieved={}, relevant={} (MRR requires one relevant list per retrieved list)", first,
          second);
    case Kind::ScoresLengthMismatch:
      return fmt::format("relevance_scores length ({}) must equal retrieved length ({}) for NDCG", first, second);
    case Kind::InvalidK:
      return fmt::format("k must be >= 1 for {} (got k=0)", metric);
  }
  return {};
}

IdLists IdLists::of(std::span<const std::vector<std::string>> lists) {
  IdLists out;
  for (const auto& list : lists) {
    out.ids.insert(out.ids.end(), list.begin(), list.end());
    // Closed after an empty list as well, so that `ends` has one entry per list. Lists (a, b), (),
    // (c) give ids a, b, c and ends 2, 2, 3.
    out.close_list();
  }
  return out;
}

// Requires i < size(), which is not checked. A list begins where the one before it ends: with ends
// 2, 2, 3, list 1 spans 2 to 2 and is empty, and list 2 holds the id at index 2.
std::span<const std::string_view> IdLists::list(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends[i - 1];
  return std::span<const std::string_view>(ids).subspan(begin, ends[i] - begin);
}

Result<double, MetricError> precision_at_k(std::span<const std::string> retrieved,
                                           std::span<const std::string> relevant, std::uint64_t k) {
  return precision_of(retrieved, relevant, k);
}

Result<double, MetricError> precision_at_k(std::span<const std::string_view> retrieved,
                                           std::span<const std::string_view> relevant, std::uint64_t k) {
  return precision_of(retrieved, relevant, k);
}

Result<double, MetricError> recall_at_k(std::span<const std::string> retrieved, std::span<const std::string> relevant,
                                        std::uint64_t k) {
  return recall_of(retrieved, relevant, k);
}

Result<double, MetricError> recall_at_k(std::span<const std::string_view> retrieved,
                                        std::span<const std::string_view> relevant, std::uint64_t k) {
  return recall_of(retrieved, relevant, k);
}

double reciprocal_rank(std::span<const std::string> retrieved, std::span<const std::string> relevant) {
  return reciprocal_rank_of(retrieved, relevant);
}

double reciprocal_rank(std::span<const std::string_view> retrieved, std::span<const std::string_view> relevant) {
  return reciprocal_rank_of(retrieved, relevant);
}

Result<double, MetricError> mean_reciprocal_rank(const IdLists& retrieved_batches, const IdLists& relevant_per_query) {
  if (retrieved_batches.size() != relevant_per_query.size())
    return unexpected(MetricError::batch_length_mismatch(retrieved_batches.size(), relevant_per_query.size()));
  double sum = 0.0;
  // A query with no match adds 0 but still counts in the mean: first matches at position 1 and
  // nowhere give (1 + 0) / 2 = 0.5.
  for (std::size_t q = 0; q < retrieved_batches.size(); ++q)
    sum += reciprocal_rank(retrieved_batches.list(q), relevant_per_query.list(q));
  return mean_or_nan(sum, retrieved_batches.size());
}

Result<double, MetricError> ndcg_at_k(std::size_t retrieved_length, std::span<const double> scores, std::uint64_t k) {
  if (k == 0) return unexpected(MetricError::invalid_k("ndcg_at_k"));
  if (scores.size() != retrieved_length)
    return unexpected(MetricError::scores_length_mismatch(scores.size(), retrieved_length));
  // The lengths are equal by now, so this is the case of nothing retrieved. It also ensures m is
  // at least 1 below, which `greatest_keys` requires.
  if (scores.empty()) return 0.0;
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(k, scores.size()));
  // The gains are taken in retrieved order; only the ideal sum below reorders them.
  const double dcg = discounted_gain(m, [&](std::size_t i) { return scores[i]; });
  // The ideal order is taken over every score, not only the first m: the total-order keys of
  // the m greatest, greatest first.
  std::array<std::int64_t, kDiscounts> inline_keys;
  // `keys` views either this buffer or the inline one, so both must live until the ideal sum has
  // been taken.
  std::vector<std::int64_t> heap_keys;
  std::span<const std::int64_t> keys;
  // The choice affects speed and storage, not the keys. For 200 scores, k = 10 uses insertion and
  // k = 20 sorts on the heap; 50 scores at k = 20 are sorted in the inline array.
  if (m <= kInsertedGreatest) {
    keys = greatest_keys(scores, std::span<std::int64_t>(inline_keys).first(m));
  } else if (scores.size() <= inline_keys.size()) {
    keys = sorted_keys(scores, std::span<std::int64_t>(inline_keys).first(scores.size()), m);
  } else {
    heap_keys.resize(scores.size());
    keys = sorted_keys(scores, heap_keys, m);
  }
  // With scores 1, 3 and k = 1 the ideal sum is 3 while the DCG is 1, so nDCG is 1/3: a better
  // entry below the cut-off lowers the result.
  const double idcg =
      discounted_gain(m, [&](std::size_t i) { return core::float_order::from_total_order_key(keys[i]); });
  // Avoids 0 / 0 when, for example, all scores are zero. A NaN sum is not equal to zero, so it
  // goes on to the division and yields NaN.
  if (idcg == 0.0) return 0.0;
  // Scores 1, 2 at k = 2 give about 2.262 / 2.631, or 0.86.
  return dcg / idcg;
}

double context_utilization(std::uint64_t used, std::uint64_t retrieved) {
  if (retrieved == 0) return kUndefinedMetric;
  return static_cast<double>(used) / static_cast<double>(retrieved);
}

namespace {

// The report over the batch's queries, `query_of` giving each element's query: one loop for
// queries held in place and queries held elsewhere, without a list of pointers built first.
template <class Each, class QueryOf>
Result<RAGReport, MetricError> report_of(std::uint64_t k, std::span<const Each> batch, QueryOf query_of) {
  // Filled by position, so the values must follow the field order of RAGReport. The five NaN means
  // are the whole answer for an empty batch, which returns before k is looked at.
  RAGReport report{kUndefinedMetric, kUndefinedMetric, kUndefinedMetric, kUndefinedMetric, kUndefinedMetric, k, batch.size()};
  if (batch.empty()) return report;
  if (k == 0) return unexpected(MetricError::invalid_k("recall_at_k"));
  double precision_sum = 0.0, recall_sum = 0.0, rr_sum = 0.0, ndcg_sum = 0.0, utilization_sum = 0.0;
  // Precision and reciprocal rank need no count of their own, as every query adds to them.
  std::size_t recall_count = 0, ndcg_count = 0, utilization_count = 0;
  for (const Each& each : batch) {
    const QueryEval& query = query_of(each);
    // Holds views into the query's relevant list, so it is built anew for each query and dropped
    // with it.
    const RelevantIds<std::string> relevant(query.relevant);
    const bool both_lists = !query.retrieved.empty() && !query.relevant.empty();
    const std::size_t hits = both_lists ? hits_at_k(std::span<const std::string>(query.retrieved), relevant, k) : 0;
    precision_sum += precision_of_hits(hits, k);
    // A query without relevant ids has no recall and is left out here, yet it still adds 0 to
    // precision. With one such query among two, recall is averaged over one and precision over
    // two.
    if (!query.relevant.empty()) {
      recall_sum += static_cast<double>(hits) / static_cast<double>(query.relevant.size());
      ++recall_count;
    }
    if (query.relevance_scores) {
      // Present but empty scores for an empty retrieved list give 0, which counts in the mean,
      // unlike absent scores.
      VERIDED_TRY(ndcg, ndcg_at_k(query.retrieved.size(), *query.relevance_scores, k));
      ndcg_sum += *ndcg;  // a NaN value makes the mean NaN
      ++ndcg_count;
    }
    if (query.context_tokens_used && query.context_tokens_retrieved) {
      const double utilization = context_utilization(*query.context_tokens_used, *query.context_tokens_retrieved);
      // Zero retrieved tokens make the ratio NaN. Such a query is left out, where a NaN from nDCG
      // is kept.
      if (!std::isnan(utilization)) {
        utilization_sum += utilization;
        ++utilization_count;
      }
    }
    // Searches the whole retrieved list, not the first k: at k = 5 a first match at position 8
    // gives no hits but still adds 1/8.
    rr_sum += both_lists ? reciprocal_rank_in(std::span<const std::string>(query.retrieved), relevant) : 0.0;
  }
  report.recall_at_k_mean = mean_or_nan(recall_sum, recall_count);
  report.precision_at_k_mean = precision_sum / static_cast<double>(batch.size());
  report.mrr = rr_sum / static_cast<double>(batch.size());
  report.ndcg_at_k_mean = mean_or_nan(ndcg_sum, ndcg_count);
  report.utilization_mean = mean_or_nan(utilization_sum, utilization_count);
  return report;
}

}  // namespace

Result<RAGReport, MetricError> compute_report(std::uint64_t k, std::span<const QueryEval> batch) {
  // The return type is spelled out because a plain lambda would return by value and copy each
  // query with its lists.
  return report_of(k, batch, [](const QueryEval& query) -> const QueryEval& { return query; });
}

Result<RAGReport, MetricError> compute_report_over(std::uint64_t k, std::span<const QueryEval* const> batch) {
  // Each pointer is dereferenced without a test, so none may be null.
  return report_of(k, batch, [](const QueryEval* query) -> const QueryEval& { return *query; });
}

// The check is made at run time in every build, unlike an assert, which NDEBUG removes.
RAGDiagnostics::RAGDiagnostics(std::uint64_t k) : k_(k) {
  if (k == 0) {
    std::fputs("k must be >= 1\n", stderr);
    std::abort();
  }
}

}  // namespace verided::vantor::rag_provenance
