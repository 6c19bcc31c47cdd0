#include "bindings/python/rag_diagnostics/metric_functions.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/rag_diagnostics/diagnostics_args.hpp"

namespace verided::py::rag_diagnostics {

namespace {

using Views = std::vector<std::string_view>;
using IdMetric = Result<double, rp::MetricError> (*)(std::span<const std::string_view>,
                                                     std::span<const std::string_view>, std::uint64_t);

Converted<MetricValue> metric_result(Result<double, rp::MetricError> value) {
  if (!value) return std::unexpected(metric_error(value.error()));
  return MetricValue{*value};
}

// k first, then the two id lists; the value checks run after every conversion.
template <IdMetric Metric>
Converted<MetricValue> id_metric(PyRef retrieved, PyRef relevant, PyRef k) {
  auto cut_off = extract_count(k.get(), "k");
  if (!cut_off) return std::unexpected(std::move(cut_off.error()));
  HeldObjects held;
  Views retrieved_ids, relevant_ids;
  if (auto read = read_str_views(retrieved.get(), "retrieved", retrieved_ids, held); !read) return std::unexpected(std::move(read.error()));
  if (auto read = read_str_views(relevant.get(), "relevant", relevant_ids, held); !read) return std::unexpected(std::move(read.error()));
  return metric_result(Metric(retrieved_ids, relevant_ids, *cut_off));
}

// Score lists up to this long, the usual case, are read into a buffer on the stack.
constexpr std::size_t kInlineScores = 64;

// nDCG of plain arguments (an exact list or tuple of str, one of exact floats), read without
// references: nothing runs Python code before the metric. Nullopt for any other arguments.
std::optional<Result<double, rp::MetricError>> plain_ndcg(PyObject* retrieved, PyObject* relevance_scores,
                                                          std::uint64_t k) {
  auto count = count_plain_strs(retrieved);
  if (!count) return std::nullopt;
  auto size = plain_size(relevance_scores);
  if (!size) return std::nullopt;
  std::array<double, kInlineScores> inline_scores;
  std::vector<double> heap_scores;
  std::span<double> scores;
  if (*size <= inline_scores.size()) {
    scores = std::span<double>(inline_scores).first(*size);
  } else {
    heap_scores.resize(*size);
    scores = heap_scores;
  }
  if (!read_plain_floats(relevance_scores, scores)) return std::nullopt;
  return rp::ndcg_at_k(*count, scores, k);
}

Converted<MetricValue> ndcg(PyRef retrieved, PyRef relevance_scores, PyRef k) {
  auto cut_off = extract_count(k.get(), "k");
  if (!cut_off) return std::unexpected(std::move(cut_off.error()));
  if (auto value = plain_ndcg(retrieved.get(), relevance_scores.get(), *cut_off)) return metric_result(std::move(*value));
  // Only the number of retrieved ids counts; each is still checked to be a str.
  HeldObjects held;
  Views retrieved_ids;
  if (auto read = read_str_views(retrieved.get(), "retrieved", retrieved_ids, held); !read) return std::unexpected(std::move(read.error()));
  auto scores = extract_float_list(relevance_scores.get(), "relevance_scores");
  if (!scores) return std::unexpected(std::move(scores.error()));
  return metric_result(rp::ndcg_at_k(retrieved_ids.size(), *scores, *cut_off));
}

// One query of a plain batch scored in one walk: the relevant ids are read, then each
// retrieved id is tested as it is read, up to the first relevant one; the ids after it are
// still read, so that the batch stays plain only when the general reading would accept it.
// The value of rp::reciprocal_rank. Nullopt when either list is not plain. `relevant_ids` is
// a buffer kept across queries.
std::optional<double> plain_reciprocal_rank(PyObject* retrieved, PyObject* relevant, Views& relevant_ids) {
  relevant_ids.clear();
  if (!read_plain_str_views(relevant, relevant_ids)) return std::nullopt;
  const rp::RelevantIds<std::string_view> relevant_set(relevant_ids);
  std::optional<std::size_t> first_hit;
  std::size_t position = 0;
  const bool plain = for_each_plain_str(retrieved, [&](std::string_view id) {
    if (!first_hit && relevant_set.contains(id)) first_hit = position;
    ++position;
  });
  if (!plain) return std::nullopt;
  return first_hit ? rp::reciprocal_rank_at(*first_hit) : 0.0;
}

// The batch scored query by query when both arguments are exact lists of the same non-zero
// length holding plain lists of str: then no Python code runs during the call, so borrowed
// views stay valid and nothing is copied. The same sum in the same order as
// rp::mean_reciprocal_rank, so the same value. Nullopt for anything else, including an item
// the general reading refuses: that reading then reports it.
std::optional<double> mrr_of_plain_lists(PyObject* retrieved_batches, PyObject* relevant_per_query) {
  if (!PyList_CheckExact(retrieved_batches) || !PyList_CheckExact(relevant_per_query)) return std::nullopt;
  const Py_ssize_t n = PyList_Size(retrieved_batches);
  if (n == 0 || n != PyList_Size(relevant_per_query)) return std::nullopt;
  Views relevant;
  double sum = 0.0;
  for (Py_ssize_t q = 0; q < n; ++q) {
    auto rank = plain_reciprocal_rank(PyList_GetItem(retrieved_batches, q), PyList_GetItem(relevant_per_query, q), relevant);
    if (!rank) return std::nullopt;
    sum += *rank;
  }
  return sum / static_cast<double>(n);
}

Converted<MetricValue> mrr(PyRef retrieved_batches, PyRef relevant_per_query) {
  if (auto plain = mrr_of_plain_lists(retrieved_batches.get(), relevant_per_query.get())) return MetricValue{*plain};
  HeldObjects held;
  rp::IdLists retrieved, relevant;
  if (auto read = read_str_lists(retrieved_batches.get(), "retrieved_batches", retrieved, held); !read)
    return std::unexpected(std::move(read.error()));
  if (auto read = read_str_lists(relevant_per_query.get(), "relevant_per_query", relevant, held); !read)
    return std::unexpected(std::move(read.error()));
  return metric_result(rp::mean_reciprocal_rank(retrieved, relevant));
}

Converted<MetricValue> utilization(PyRef context_tokens_used, PyRef context_tokens_retrieved) {
  auto used = extract_count(context_tokens_used.get(), "context_tokens_used");
  if (!used) return std::unexpected(std::move(used.error()));
  auto retrieved = extract_count(context_tokens_retrieved.get(), "context_tokens_retrieved");
  if (!retrieved) return std::unexpected(std::move(retrieved.error()));
  return MetricValue{rp::context_utilization(*used, *retrieved)};
}

constexpr const char kRecallDoc[] =
    "Recall at k: the share of the relevant ids found among the first k retrieved ids.\n"
    "\n"
    "hits / len(relevant), where hits counts the positions among the first k retrieved ids\n"
    "whose id is relevant (a repeated retrieved id counts at each position, so the value is\n"
    "not capped at 1.0). Returns \"NaN\" for an empty relevant list and 0.0 for an empty\n"
    "retrieved list. Ids match byte for byte.\n"
    "\n"
    "Raises:\n"
    "    ValueError: k is 0.\n"
    "    TypeError: an argument is not an iterable of str, or k not an int.\n"
    "    OverflowError: k is negative or above 2**64 - 1.";

constexpr const char kPrecisionDoc[] =
    "Precision at k: hits among the first k retrieved ids, divided by k.\n"
    "\n"
    "The denominator is always k, also when fewer than k ids were retrieved. Returns 0.0\n"
    "when either list is empty. Ids match byte for byte; a repeated retrieved id counts at\n"
    "each position.\n"
    "\n"
    "Raises:\n"
    "    ValueError: k is 0.\n"
    "    TypeError: an argument is not an iterable of str, or k not an int.\n"
    "    OverflowError: k is negative or above 2**64 - 1.";

constexpr const char kMrrDoc[] =
    "Mean reciprocal rank over a batch of queries.\n"
    "\n"
    "For each query, 1 / the rank of the first relevant id in the whole retrieved list (no\n"
    "cut-off), 0 when none is relevant or either list is empty; the mean over all queries.\n"
    "An empty batch returns \"NaN\".\n"
    "\n"
    "Raises:\n"
    "    ValueError: the two batches have different lengths.\n"
    "    TypeError: an argument is not an iterable of iterables of str.";

constexpr const char kNdcgDoc[] =
    "Normalised discounted cumulative gain at k with graded relevance.\n"
    "\n"
    "``relevance_scores`` holds one score per retrieved id, in rank order; the ids are only\n"
    "counted. DCG sums score / log2(rank + 1) over the first k positions; the ideal DCG does\n"
    "the same over all scores sorted descending. Returns DCG / IDCG, 0.0 for no scores or an\n"
    "ideal DCG of zero, and \"NaN\" when a NaN score enters a sum. Nothing is clamped.\n"
    "\n"
    "Raises:\n"
    "    ValueError: k is 0, or the score count differs from the retrieved count.\n"
    "    TypeError: an argument has the wrong type.\n"
    "    OverflowError: k is negative or above 2**64 - 1.";

constexpr const char kUtilizationDoc[] =
    "Context utilization: context_tokens_used / context_tokens_retrieved.\n"
    "\n"
    "Values above 1.0 are returned as they are; 0 retrieved tokens give \"NaN\".\n"
    "\n"
    "Raises:\n"
    "    TypeError: a count is not an int.\n"
    "    OverflowError: a count is negative or above 2**64 - 1.";

}  // namespace

PyMethodDef* recall_at_k_function() {
  return function_def<&id_metric<&rp::recall_at_k>>("recall_at_k", kRecallDoc, {"retrieved", "relevant", "k"});
}

PyMethodDef* precision_at_k_function() {
  return function_def<&id_metric<&rp::precision_at_k>>("precision_at_k", kPrecisionDoc,
                                                        {"retrieved", "relevant", "k"});
}

PyMethodDef* mean_reciprocal_rank_function() {
  return function_def<&mrr>("mean_reciprocal_rank", kMrrDoc, {"retrieved_batches", "relevant_per_query"});
}

PyMethodDef* ndcg_at_k_function() {
  return function_def<&ndcg>("ndcg_at_k", kNdcgDoc, {"retrieved", "relevance_scores", "k"});
}

PyMethodDef* context_utilization_function() {
  return function_def<&utilization>("context_utilization", kUtilizationDoc,
                                    {"context_tokens_used", "context_tokens_retrieved"});
}

}  // namespace verided::py::rag_diagnostics
