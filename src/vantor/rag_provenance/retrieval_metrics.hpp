// Ranking metrics of a retriever against ground truth: precision, recall, reciprocal rank and
// nDCG at a cut-off k, context utilisation, and their means over a batch of queries
// (`compute_report`, `RAGDiagnostics`). Ids match when their bytes are equal; a retrieved id
// that stands at several positions counts at each. An undefined value is NaN, never replaced:
// a mean over no defined values is NaN. Pure computation; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json/error.hpp"
#include "core/result.hpp"

namespace verided::vantor::rag_provenance {

// One query's evaluation input.
struct QueryEval {
  std::string query_id;                // a label; no metric reads it
  std::vector<std::string> retrieved;  // best first
  std::vector<std::string> relevant;
  // The graded relevance of each retrieved entry, same order; only nDCG reads it.
  std::optional<std::vector<double>> relevance_scores;
  std::optional<std::uint64_t> context_tokens_used;
  std::optional<std::uint64_t> context_tokens_retrieved;
};

// The means of one batch; the field order is that of every dict and JSON form of it.
struct RAGReport {
  double recall_at_k_mean = 0;     // over the queries with a non-empty relevant list
  double precision_at_k_mean = 0;  // over all queries
  double mrr = 0;                  // over all queries
  double ndcg_at_k_mean = 0;       // over the queries with relevance scores
  double utilization_mean = 0;     // over the queries whose utilisation is defined
  std::uint64_t k = 0;
  std::uint64_t query_count = 0;

  // Reads a report from its JSON text: the object of the seven keys (any order, all
  // required, a repeated one refused, unknown ones skipped) or the array of the seven values
  // in field order; a mean is a number or exactly the string "NaN"; only white space may
  // follow. Defined with the leaderboard's reader (leaderboard.cpp), which shares it.
  static Result<RAGReport, core::json::Error> deserialize(std::string_view json);
};

struct MetricError {
  enum class Kind { BatchLengthMismatch, ScoresLengthMismatch, InvalidK };
  Kind kind;
  // BatchLengthMismatch: retrieved lists, relevant lists. ScoresLengthMismatch: scores,
  // retrieved ids.
  std::size_t first = 0;
  std::size_t second = 0;
  // InvalidK: "recall_at_k", "precision_at_k" or "ndcg_at_k".
  std::string_view metric;

  static MetricError batch_length_mismatch(std::size_t retrieved, std::size_t relevant);
  static MetricError scores_length_mismatch(std::size_t scores, std::size_t retrieved);
  static MetricError invalid_k(std::string_view metric);

  // "batch length mismatch: retrieved=2, relevant=1 (MRR requires one relevant list per
  // retrieved list)", "relevance_scores length (2) must equal retrieved length (3) for NDCG",
  // "k must be >= 1 for recall_at_k (got k=0)".
  std::string message() const;
};

// Lists of ids kept end to end, as views (into the caller's strings, which must outlive
// it): list i is ids[ends[i - 1], ends[i]).
struct IdLists {
  std::vector<std::string_view> ids;
  std::vector<std::size_t> ends;

  // Views into `lists`.
  static IdLists of(std::span<const std::vector<std::string>> lists);
  void close_list() { ends.push_back(ids.size()); }
  std::size_t size() const { return ends.size(); }
  std::span<const std::string_view> list(std::size_t i) const;
};

namespace id_match {

// Byte-wise equality of two ids: views of one shared text (ids taken from the same object)
// are equal at once.
inline bool same_id(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Unaligned loads of fixed width, which compile to one load each.
inline std::uint64_t load_u64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline std::uint64_t load_u32(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// An id's length and up to eight of its bytes in one word: equal ids give equal words, and
// ids of one naming scheme ("doc-17", "doc-18") seldom share one, so a scan compares words
// first. The bytes are read by whole loads (the last eight; the first and last four of a
// shorter id): assembling the word from a variable-length copy on the stack would stall its
// read behind the narrower stores.
inline std::uint64_t id_fingerprint(std::string_view id) {
  const char* p = id.data();
  const std::size_t n = id.size();
  std::uint64_t bytes = 0;
  if (n >= 8) {
    bytes = load_u64(p + n - 8);
  } else if (n >= 4) {
    bytes = load_u32(p) | (load_u32(p + n - 4) << 32);
  } else if (n > 0) {
    const auto byte = [p](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
    bytes = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
  }
  return bytes ^ (static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ull);
}

}  // namespace id_match

// Membership in one query's relevant ids, as every metric here tests it: a scan for short
// lists, a hash set past that. A retrieved id is relevant when it equals some entry, so
// repeated relevant ids change nothing here (they count only in the list's length). It keeps
// views into `relevant`, which must outlive it. For callers that walk retrieved ids as they
// read them.
template <class Id>
class RelevantIds {
 public:
  explicit RelevantIds(std::span<const Id> relevant) : relevant_(relevant) {
    if (relevant.size() > kScanLimit) {
      set_.emplace(relevant.begin(), relevant.end());
      return;
    }
    for (std::size_t i = 0; i < relevant.size(); ++i) fingerprints_[i] = id_match::id_fingerprint(relevant[i]);
  }

  bool contains(std::string_view id) const {
    if (set_) return set_->contains(id);
    const std::uint64_t fingerprint = id_match::id_fingerprint(id);
    for (std::size_t i = 0; i < relevant_.size(); ++i)
      if (fingerprints_[i] == fingerprint && id_match::same_id(relevant_[i], id)) return true;
    return false;
  }

 private:
  static constexpr std::size_t kScanLimit = 16;
  std::span<const Id> relevant_;
  std::array<std::uint64_t, kScanLimit> fingerprints_;
  std::optional<std::unordered_set<std::string_view>> set_;  // only past kScanLimit
};

// The reciprocal rank of a first relevant id at the 0-based `position`.
inline double reciprocal_rank_at(std::size_t position) { return 1.0 / static_cast<double>(position + 1); }

// The one-query metrics take the ids as owned texts or as views; both give the same values.
// hits / k over the first min(k, n) retrieved ids (k stays the denominator when fewer were
// retrieved); 0 when either list is empty. InvalidK when k is 0.
Result<double, MetricError> precision_at_k(std::span<const std::string> retrieved,
                                           std::span<const std::string> relevant, std::uint64_t k);
Result<double, MetricError> precision_at_k(std::span<const std::string_view> retrieved,
                                           std::span<const std::string_view> relevant, std::uint64_t k);
// hits / |relevant| (uncapped: repeated retrieved ids can pass 1); NaN when `relevant` is
// empty, 0 when `retrieved` is. InvalidK when k is 0.
Result<double, MetricError> recall_at_k(std::span<const std::string> retrieved, std::span<const std::string> relevant,
                                        std::uint64_t k);
Result<double, MetricError> recall_at_k(std::span<const std::string_view> retrieved,
                                        std::span<const std::string_view> relevant, std::uint64_t k);
// 1 / the 1-based position of the first relevant id in the whole retrieved list (no cut-off);
// 0 when there is none or either list is empty.
double reciprocal_rank(std::span<const std::string> retrieved, std::span<const std::string> relevant);
double reciprocal_rank(std::span<const std::string_view> retrieved, std::span<const std::string_view> relevant);
// The mean reciprocal rank of paired lists; NaN for no pairs. BatchLengthMismatch when the
// two counts differ.
Result<double, MetricError> mean_reciprocal_rank(const IdLists& retrieved_batches, const IdLists& relevant_per_query);
// nDCG at k with the raw scores as gains: DCG over the first min(k, n) scores divided by the
// same sum over all the scores sorted descending in the IEEE 754 total order; 0 for no scores
// or an ideal sum of zero. InvalidK (tested first) when k is 0, ScoresLengthMismatch when
// there is not one score per retrieved id.
Result<double, MetricError> ndcg_at_k(std::size_t retrieved_length, std::span<const double> scores, std::uint64_t k);
// used / retrieved (above 1 as computed); NaN when nothing was retrieved.
double context_utilization(std::uint64_t used, std::uint64_t retrieved);

// The means of a batch at cut-off k, by one walk in batch order. An empty batch gives NaN
// for all five means; otherwise InvalidK naming "recall_at_k" when k is 0, and the first
// query's ScoresLengthMismatch ends the computation.
Result<RAGReport, MetricError> compute_report(std::uint64_t k, std::span<const QueryEval> batch);
// The same over queries held elsewhere.
Result<RAGReport, MetricError> compute_report_over(std::uint64_t k, std::span<const QueryEval* const> batch);

// The aggregator of one retriever's batches at a fixed cut-off. Immutable; any thread.
class RAGDiagnostics {
 public:
  // REQUIRES: k >= 1 (asserted: "k must be >= 1"; every caller refuses 0 first).
  explicit RAGDiagnostics(std::uint64_t k);

  std::uint64_t k() const { return k_; }
  Result<RAGReport, MetricError> compute(std::span<const QueryEval> batch) const { return compute_report(k_, batch); }
  Result<RAGReport, MetricError> compute_over(std::span<const QueryEval* const> batch) const {
    return compute_report_over(k_, batch);
  }

 private:
  std::uint64_t k_;
};

}  // namespace verided::vantor::rag_provenance
