// RankingEval as a Python class: batch entries read from dicts into query evaluations, the
// ranking metrics computed at the pinned k under the interpreter lock.
#include "bindings/python/vantor/ranking_eval.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/text_forms.hpp"
#include "distill/eval/ranking_eval.hpp"

namespace verided::py::vantor {

namespace ranking_eval_ops {
namespace {

namespace ev = ::verided::distill::eval;

// The text up to `--` follows the CPython convention for a signature line, which is split off the
// docstring and shown as `__text_signature__`. It has to begin with the class name and be followed
// by a blank line, or the signature stays in the help text.
constexpr const char kRankingEvalDoc[] =
    "RankingEval(k)\n--\n\n"
    "Deterministic retrieval-ranking metrics: Recall@k, Precision@k, MRR, NDCG@k and context utilization.\n"
    "The one evaluation module that needs no LLM configuration: call it with nothing but retrieval output and\n"
    "a ground-truth set.\n"
    "\n"
    "k must be at least 1: recall@0, precision@0 and ndcg@0 are undefined and the kernel asserts on them, so\n"
    "k == 0 is refused as ValueError; a negative k raises OverflowError earlier, in the argument conversion.\n"
    "\n"
    "For degenerate but well-formed input the kernel returns NaN instead of a made-up number: an empty\n"
    "relevant set yields NaN recall, not 0.0, because \"we cannot say\" and \"we found none of them\" are\n"
    "different answers. NaN arrives as float('nan'); test it with math.isnan.\n"
    "\n"
    "Example::\n"
    "\n"
    "    r = RankingEval(k=5).evaluate([{\"query_id\": \"q1\", \"retrieved\": [\"c1\", \"c2\"], \"relevant\": [\"c2\"]}])\n"
    "    r[\"k\"] == 5 and r[\"query_count\"] == 1\n"
    "    math.isnan(r[\"ndcg_at_k_mean\"])  # no entry supplied relevance_scores";

// `$self` marks the bound parameter in the signature line, so `inspect.signature` leaves it out
// for a bound method.
constexpr const char kEvaluateDoc[] =
    "evaluate($self, batch)\n--\n\n"
    "Required keys of each entry: query_id (str); retrieved (list of str: chunk ids in rank order, best first;\n"
    "the order is load-bearing for MRR and NDCG, and duplicates are not removed because silent de-duplication\n"
    "would change precision@k); relevant (list of str: the caller-supplied ground truth; nothing here judges\n"
    "relevance). Optional: relevance_scores (list of float, graded relevance for NDCG, same length as\n"
    "retrieved), context_tokens_used and context_tokens_retrieved (int, for context utilization).\n"
    "Returns recall_at_k_mean, precision_at_k_mean, mrr, ndcg_at_k_mean, utilization_mean, k and query_count.\n"
    "Raises ValueError for a missing required key, a wrong type or relevance_scores that do not align with\n"
    "retrieved.";

// Zero is refused here, once, so `evaluate` can hand `self.k` to the kernel without testing it
// again.
std::expected<PyRankingEval, ErrorValue> make_ranking_eval(std::uint64_t k) {
  // The kernel is called with no entries just to obtain its own wording for k = 0, which keeps the
  // two messages identical. Reading `.error()` without a test relies on the kernel answering zero
  // with an error.
  if (k == 0) return std::unexpected(value_error(ev::evaluate_at_k(0, {}).error().to_string()));
  return PyRankingEval{k};
}

std::uint64_t pinned_k(const PyRankingEval& self) { return self.k; }

// The entry's value under `key` (borrowed), null when absent or None; `failed` on a lookup error.
PyObject* entry_item(PyObject* entry, const char* key, bool& failed) {
  // The key string is a temporary owned by `PyRef`. The item found is owned by the dict instead,
  // so callers must not release it.
  PyRef name = PyRef::steal(PyUnicode_FromString(key));
  failed = !name;
  if (failed) return nullptr;
  PyObject* item = PyDict_GetItemWithError(entry, name.get());
  // A null result alone is ambiguous: the key may be absent, or hashing or comparing keys may have
  // raised. Only the pending exception tells the two apart.
  failed = item == nullptr && PyErr_Occurred();
  return item;
}

// Loads one value into a C++ type and names its place on failure, for example `batch[2].retrieved:
// ...`. The text of the pending Python exception is taken over into a ValueError, so callers see
// one exception type whatever the loader raised.
template <class T>
std::expected<T, ErrorValue> convert_item(PyObject* item, std::size_t index, const char* key) {
  Loader<T> loader;
  if (!loader.load(item))
    return std::unexpected(value_error(fmt::format("batch[{}].{}: {}", index, key, take_pending_error_text())));
  return loader.get();
}

// Separates three outcomes: a failed lookup, an absent key, and a value that is present but may
// not convert. A None stored under the key counts as present and goes to the loader.
template <class T>
std::expected<T, ErrorValue> required(PyObject* entry, std::size_t index, const char* key) {
  bool failed = false;
  PyObject* item = entry_item(entry, key, failed);
  // The exception raised during the lookup is passed on as it is, since reporting a missing key
  // would hide the real cause.
  if (failed) return std::unexpected(pending_error());
  if (item == nullptr)
    return std::unexpected(value_error(
        fmt::format("batch[{}]: missing required key {}", index, core::text_forms::string_debug(key))));
  return convert_item<T>(item, index, key);
}

// The outer `expected` carries failure, the inner `optional` carries absence. A caller therefore
// has to test the result first and then look inside it.
template <class T>
std::expected<std::optional<T>, ErrorValue> optional(PyObject* entry, std::size_t index, const char* key) {
  bool failed = false;
  PyObject* item = entry_item(entry, key, failed);
  if (failed) return std::unexpected(pending_error());
  // An explicit None means the same as leaving the key out, so callers can pass
  // `"relevance_scores": None` without building a different dict.
  if (item == nullptr || item == Py_None) return std::optional<T>();
  auto value = convert_item<T>(item, index, key);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// Reads the fields in a fixed order and stops at the first bad one, so an entry with several
// mistakes reports only the earliest. `i` is the position in the batch and serves the messages
// alone.
std::expected<ev::QueryEval, ErrorValue> query_eval(PyObject* entry, std::size_t i) {
  ev::QueryEval q;
  auto id = required<std::string>(entry, i, "query_id");
  if (!id) return std::unexpected(std::move(id.error()));
  q.query_id = std::move(*id);
  auto retrieved = required<std::vector<std::string>>(entry, i, "retrieved");
  if (!retrieved) return std::unexpected(std::move(retrieved.error()));
  q.retrieved = std::move(*retrieved);
  auto relevant = required<std::vector<std::string>>(entry, i, "relevant");
  if (!relevant) return std::unexpected(std::move(relevant.error()));
  q.relevant = std::move(*relevant);
  auto scores = optional<std::vector<double>>(entry, i, "relevance_scores");
  if (!scores) return std::unexpected(std::move(scores.error()));
  // `*scores` is the inner optional, so this tests whether scores were given, not whether the list
  // has elements. With three retrieved ids, an omitted list passes, while an empty list is refused
  // as 0 entries against 3. The check needs `q.retrieved` to be filled already.
  if (*scores && (*scores)->size() != q.retrieved.size())
    return std::unexpected(value_error(fmt::format(
        "batch[{}]: relevance_scores has {} entries but retrieved has {} \u2014 they must align positionally", i,
        (*scores)->size(), q.retrieved.size())));
  q.relevance_scores = std::move(*scores);
  // The two token counts are read independently, so an entry may carry one without the other, and
  // the kernel receives exactly what was given.
  auto used = optional<std::uint64_t>(entry, i, "context_tokens_used");
  if (!used) return std::unexpected(std::move(used.error()));
  q.context_tokens_used = *used;
  auto retrieved_tokens = optional<std::uint64_t>(entry, i, "context_tokens_retrieved");
  if (!retrieved_tokens) return std::unexpected(std::move(retrieved_tokens.error()));
  q.context_tokens_retrieved = *retrieved_tokens;
  return q;
}

// Converts the whole batch before computing anything. One bad entry fails the call with its index,
// and no partial report is returned. An empty batch skips the loop and reaches the kernel with no
// entries.
std::expected<PyRef, ErrorValue> evaluate(const PyRankingEval& self, std::vector<DictArg> batch) {
  std::vector<ev::QueryEval> entries;
  entries.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    auto entry = query_eval(batch[i].dict.get(), i);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  auto report = ev::evaluate_at_k(self.k, entries);
  // Bad input has been reported by now, so a kernel failure is raised as a runtime error with the
  // operation's name as context, not as a ValueError.
  if (!report) return std::unexpected(runtime_error(report.error().with_context("ranking_eval.evaluate")));
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  // Each value is owned by its `PyRef` from the moment it is created, so an early return releases
  // them all. A NaN mean passes through `PyFloat_FromDouble` unchanged and is not turned into
  // None.
  const std::pair<const char*, PyRef> items[] = {
      {"recall_at_k_mean", PyRef::steal(PyFloat_FromDouble(report->recall_at_k_mean))},
      {"precision_at_k_mean", PyRef::steal(PyFloat_FromDouble(report->precision_at_k_mean))},
      {"mrr", PyRef::steal(PyFloat_FromDouble(report->mrr))},
      {"ndcg_at_k_mean", PyRef::steal(PyFloat_FromDouble(report->ndcg_at_k_mean))},
      {"utilization_mean", PyRef::steal(PyFloat_FromDouble(report->utilization_mean))},
      {"k", PyRef::steal(PyLong_FromUnsignedLongLong(report->k))},
      {"query_count", PyRef::steal(PyLong_FromUnsignedLongLong(report->query_count))},
  };
  // A null value means its creation failed and left an exception pending, so it is tested before
  // the insert. `PyDict_SetItemString` takes a reference of its own, which lets the array release
  // its references afterwards.
  for (const auto& [key, value] : items)
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return std::unexpected(pending_error());
  return dict;
}

}  // namespace
}  // namespace ranking_eval_ops

}  // namespace verided::py::vantor

namespace verided::py {

// The braced names are the Python keyword names, in the order of the C++ parameters after `self`.
// `k` gets a getter and no setter, which keeps the check made in `make_ranking_eval` valid for the
// object's whole life.
ClassDef<vantor::PyRankingEval> PyClass<vantor::PyRankingEval>::define() {
  using namespace vantor;
  using namespace vantor::ranking_eval_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyRankingEval>("RankingEval", ranking_eval_ops::kRankingEvalDoc)
      .constructor<&make_ranking_eval>({"k"})
      .method<&evaluate>("evaluate", ranking_eval_ops::kEvaluateDoc, {"batch"})
      .getter<&pinned_k>("k", "The pinned k used for all top-k metrics.");
}

}  // namespace verided::py
