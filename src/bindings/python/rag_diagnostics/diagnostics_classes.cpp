/*
 * Binds three native records to Python: a query's input, an aggregator with a cut-off, and a board
 * of reports. The free functions in the first half convert arguments, call the native code and
 * turn failures into Python errors; the define() functions at the end register them under their
 * Python names. A batch of query inputs goes to the aggregator, read in place when it is a plain
 * list and copied otherwise, and comes back as a report dict. That dict can be pushed onto a
 * board, which reads it key by key into a native report and hands out its rows, ranked or not.
 */
#include "bindings/python/rag_diagnostics/diagnostics_classes.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/rag_diagnostics/diagnostics_args.hpp"
#include "core/text_forms.hpp"

namespace verided::py::rag_diagnostics {

namespace {

// ---- QueryEval

// Arguments are converted in this order: query_id, the two token counts, retrieved,
// relevant, relevance_scores.
Converted<rp::QueryEval> make_query_eval(PyRef query_id, PyRef retrieved, PyRef relevant, PyRef relevance_scores,
                                         PyRef context_tokens_used, PyRef context_tokens_retrieved) {
  // The record is local until the final return, so a conversion that fails halfway leaves no
  // partly filled object behind.
  rp::QueryEval q;
  Loader<std::string> id;
  if (!id.load(query_id.get())) {
    // The failed load has left a Python error pending; the note names the argument and must be
    // added before pending_error picks the error up.
    add_note_to_pending("while processing 'query_id'");
    return std::unexpected(pending_error());
  }
  q.query_id = id.get();
  auto used = extract_optional_count(context_tokens_used.get(), "context_tokens_used");
  if (!used) return std::unexpected(std::move(used.error()));
  auto tokens = extract_optional_count(context_tokens_retrieved.get(), "context_tokens_retrieved");
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  auto retrieved_ids = extract_str_list(retrieved.get(), "retrieved");
  if (!retrieved_ids) return std::unexpected(std::move(retrieved_ids.error()));
  auto relevant_ids = extract_str_list(relevant.get(), "relevant");
  if (!relevant_ids) return std::unexpected(std::move(relevant_ids.error()));
  // None leaves the scores absent, which differs from an empty list: that one is stored as a
  // present list of zero scores.
  if (relevance_scores.get() != Py_None) {
    auto scores = extract_float_list(relevance_scores.get(), "relevance_scores");
    if (!scores) return std::unexpected(std::move(scores.error()));
    q.relevance_scores = std::move(*scores);
  }
  // Each of these is itself optional, so a None argument stays absent and is kept apart from a
  // count of 0.
  q.context_tokens_used = *used;
  q.context_tokens_retrieved = *tokens;
  q.retrieved = std::move(*retrieved_ids);
  q.relevant = std::move(*relevant_ids);
  return q;
}

// The getters return by value, so a list that Python receives is separate from the record and
// changing it does not alter later computations.
std::string query_id(const rp::QueryEval& q) { return q.query_id; }
std::vector<std::string> retrieved(const rp::QueryEval& q) { return q.retrieved; }
std::vector<std::string> relevant(const rp::QueryEval& q) { return q.relevant; }
std::optional<std::vector<double>> relevance_scores(const rp::QueryEval& q) { return q.relevance_scores; }
std::optional<std::uint64_t> context_tokens_used(const rp::QueryEval& q) { return q.context_tokens_used; }
std::optional<std::uint64_t> context_tokens_retrieved(const rp::QueryEval& q) { return q.context_tokens_retrieved; }

// Shows the two id lists by length, not content: two retrieved ids and one relevant id print as
// retrieved=2, relevant=1.
std::string query_eval_repr(const rp::QueryEval& q) {
  return fmt::format("QueryEval(query_id={}, retrieved={}, relevant={})", core::text_forms::string_debug(q.query_id),
                     q.retrieved.size(), q.relevant.size());
}

constexpr const char kQueryEvalDoc[] =
    "One per-query evaluation input.\n"
    "\n"
    "``retrieved`` lists the ids the retriever returned, best first; ``relevant`` the\n"
    "ground-truth relevant ids. ``relevance_scores`` is aligned with ``retrieved`` (one graded\n"
    "relevance per retrieved id) and is needed only for the NDCG aggregation.\n"
    "``context_tokens_used`` takes part in the utilization mean only together with\n"
    "``context_tokens_retrieved``. Any iterable of str is accepted for the id lists (a str\n"
    "gives its characters).";

// ---- RAGDiagnostics

Converted<rp::RAGDiagnostics> make_diagnostics(std::uint64_t k) {
  // k is unsigned here, so 0 is the one value left to refuse. Refusing it at construction means
  // compute needs no check of its own.
  if (k == 0) return std::unexpected(value_error("k must be >= 1"));
  return rp::RAGDiagnostics(k);
}

// A copy of each element's record, taken under a shared borrow that ends at once.
Converted<std::vector<rp::QueryEval>> copy_batch(PyObject* batch) {
  // Asking for an iterator and advancing it can both run Python code, which might change or drop
  // records already seen; that is why this path copies each one.
  PyRef iterator = PyRef::steal(PyObject_GetIter(batch));
  // The text of the interpreter's error is taken into the new message, so the caller sees one
  // TypeError that still gives the cause.
  if (!iterator)
    return std::unexpected(
        type_error(fmt::format("batch must be an iterable of QueryEval: {}", take_pending_error_text())));
  PyTypeObject* type = type_object<rp::QueryEval>();
  if (type == nullptr) return std::unexpected(pending_error());
  std::vector<rp::QueryEval> copies;
  std::size_t index = 0;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    // The borrow is created only after the type check, since the cast to Instance is valid just
    // for that type. An element of another type and one whose borrow fails end in the same
    // TypeError: a bad third element is reported as batch[2]. The borrow is declared inside the
    // loop body, so it is released before the item reference that keeps the instance alive.
    std::optional<SharedBorrow> borrow;
    if (PyObject_TypeCheck(item.get(), type)) borrow.emplace(Instance<rp::QueryEval>::of(item.get())->borrow);
    if (!borrow || !borrow->ok())
      return std::unexpected(type_error(fmt::format("batch[{}] must be a QueryEval instance", index)));
    copies.push_back(Instance<rp::QueryEval>::of(item.get())->value());
    ++index;
  }
  // PyIter_Next returns null both at the end and on an error. Without this check, a generator that
  // raises after two items would give a report over those two as if the batch were complete.
  if (PyErr_Occurred()) return std::unexpected(pending_error());
  return copies;
}

// The records of an exact list of QueryEval instances, read in place under shared borrows
// held until the computation ends: walking a list runs no Python code, and neither does the
// computation, so no record can go away meanwhile. Nullopt for any other batch, an element of
// another type or one mutably borrowed: the batch then goes through copy_batch and its errors.
struct RecordsInPlace {
  // Pointers into the Python instances, not owned here; the list keeps the instances alive.
  std::vector<const rp::QueryEval*> records;
  // One borrow for each entry of records, at the same index. They must outlive the last use of the
  // pointers.
  std::vector<SharedBorrow> borrows;
};

std::optional<RecordsInPlace> records_in_place(PyObject* batch) {
  // A list subclass may define its own iteration, so it has to go through its iterator, as do
  // tuples and generators.
  if (!PyList_CheckExact(batch)) return std::nullopt;
  PyTypeObject* type = type_object<rp::QueryEval>();
  if (type == nullptr) {
    // No error may stay pending when nullopt is returned; copy_batch asks for the type again and
    // reports the failure itself.
    PyErr_Clear();
    return std::nullopt;
  }
  RecordsInPlace in_place;
  const auto n = static_cast<std::size_t>(PyList_Size(batch));
  // Both vectors get their full size up front, so adding elements never moves the borrows already
  // taken.
  in_place.records.reserve(n);
  in_place.borrows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(batch, static_cast<Py_ssize_t>(i));
    // Instances of Python subclasses pass this check too. Returning early destroys the borrows
    // gathered so far, so copy_batch starts afresh.
    if (!PyObject_TypeCheck(item, type)) return std::nullopt;
    auto* instance = Instance<rp::QueryEval>::of(item);
    // The borrow is taken and tested before the record's address is stored, so records holds no
    // pointer without a valid borrow.
    if (!in_place.borrows.emplace_back(instance->borrow).ok()) return std::nullopt;
    in_place.records.push_back(&instance->value());
  }
  return in_place;
}

Converted<PyRef> compute(const rp::RAGDiagnostics& self, PyRef batch) {
  // A placeholder value: one of the two branches below replaces it, or the function returns first.
  Result<rp::RAGReport, rp::MetricError> report = rp::RAGReport{};
  // in_place lives until the end of the if statement, so the borrows cover the whole computation
  // and are gone before the dict is built.
  if (auto in_place = records_in_place(batch.get())) {
    report = self.compute_over(in_place->records);
  } else {
    auto copies = copy_batch(batch.get());
    if (!copies) return std::unexpected(std::move(copies.error()));
    report = self.compute(*copies);
  }
  if (!report) return std::unexpected(metric_error(report.error()));
  PyRef dict = report_to_dict(*report);
  // A null dict means that building it failed with a Python error pending.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::string diagnostics_repr(const rp::RAGDiagnostics& self) { return fmt::format("RAGDiagnostics(k={})", self.k()); }

constexpr const char kDiagnosticsDoc[] =
    "Top-k aggregator: computes a full report for one retriever on a batch of\n"
    "``QueryEval`` inputs.\n"
    "\n"
    "``k`` is the cut-off of recall, precision and NDCG; it must be at least 1, else\n"
    "ValueError.";

constexpr const char kComputeDoc[] =
    "Aggregates the batch into a report dict with the seven keys recall_at_k_mean,\n"
    "precision_at_k_mean, mrr, ndcg_at_k_mean, utilization_mean, k and query_count; an\n"
    "undefined (NaN) mean is encoded as the string \"NaN\".\n"
    "\n"
    "Raises ValueError on a length mismatch in any per-query NDCG input (relevance_scores\n"
    "against retrieved) and TypeError for an element that is not a QueryEval.";

// ---- RetrieverLeaderboard

rp::RetrieverLeaderboard make_leaderboard() { return rp::RetrieverLeaderboard(); }

// The order matters twice: it decides which missing or bad key is reported first, and
// report_from_dict fills the native report by position from it.
constexpr const char* kReportMeans[]{"recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean",
                                     "utilization_mean"};

// The value under `key`, or KeyError "missing key \"{key}\"".
// A new reference: float() of the value may run code that changes the dict.
Converted<PyRef> report_entry(PyObject* report, const char* key) {
  PyRef name = PyRef::steal(PyUnicode_FromString(key));
  if (!name) return std::unexpected(pending_error());
  // Unlike PyDict_GetItem, this variant keeps errors raised during the lookup, so null with an
  // error pending can be told from a key that is absent. It reads the dict storage directly, so a
  // subclass's __getitem__ or __missing__ is not consulted.
  PyObject* value = PyDict_GetItemWithError(report, name.get());  // borrowed
  if (value != nullptr) return PyRef::borrow(value);
  if (PyErr_Occurred()) return std::unexpected(pending_error());
  return std::unexpected(ErrorValue{ErrorType{&PyExc_KeyError}, fmt::format("missing key \"{}\"", key)});
}

// The keys in their fixed order; the first failure is raised.
Converted<rp::RAGReport> report_from_dict(PyObject* report) {
  // Each slot is filled before use, as the loop returns at the first failure. A dict holding just
  // recall_at_k_mean passes index 0 and fails at index 1 with: missing key "precision_at_k_mean".
  double means[std::size(kReportMeans)];
  for (std::size_t i = 0; i < std::size(kReportMeans); ++i) {
    auto entry = report_entry(report, kReportMeans[i]);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Accepts the str "NaN" as well as numbers, so a dict made by compute can be read back
    // unchanged.
    auto mean = extract_float_or_nan(entry->get(), kReportMeans[i]);
    if (!mean) return std::unexpected(std::move(mean.error()));
    means[i] = *mean;
  }
  std::uint64_t counts[2];
  const char* count_keys[]{"k", "query_count"};
  for (std::size_t i = 0; i < 2; ++i) {
    auto entry = report_entry(report, count_keys[i]);
    if (!entry) return std::unexpected(std::move(entry.error()));
    Loader<std::uint64_t> count;
    if (!count.load(entry->get())) return std::unexpected(pending_error());
    counts[i] = count.get();
  }
  // Filled by position: the five means in kReportMeans order, then k and query_count. The means
  // share one type, so a changed order in either place would compile and silently swap values.
  return rp::RAGReport{means[0], means[1], means[2], means[3], means[4], counts[0], counts[1]};
}

// The report is read completely before the board is touched, so a bad report leaves the rows as
// they were.
Converted<void> push(rp::RetrieverLeaderboard& self, std::string retriever, PyRef report) {
  // Dict subclasses are accepted; other mappings are refused with a TypeError that carries the
  // note about 'report'.
  if (!PyDict_Check(report.get())) {
    raise_type_mismatch(report.get(), "dict");
    add_note_to_pending("while processing 'report'");
    return std::unexpected(pending_error());
  }
  auto read = report_from_dict(report.get());
  if (!read) return std::unexpected(std::move(read.error()));
  self.push(std::move(retriever), *read);
  return {};
}

// Each call builds a new list of dicts. The board is const here, so ranking leaves the stored push
// order alone.
PyRef rows(const rp::RetrieverLeaderboard& self) { return rows_to_list(self.rows()); }
PyRef rank_by_mrr(const rp::RetrieverLeaderboard& self) { return rows_to_list(self.rank_by_mrr()); }
PyRef rank_by_ndcg(const rp::RetrieverLeaderboard& self) { return rows_to_list(self.rank_by_ndcg()); }
std::string to_json(const rp::RetrieverLeaderboard& self) { return self.to_json(); }

// The parser hands back its failure as a value, which becomes a ValueError here; a board is
// returned only when the whole text was accepted.
Converted<rp::RetrieverLeaderboard> from_json(std::string json) {
  auto board = rp::RetrieverLeaderboard::from_json(json);
  if (!board) return std::unexpected(value_error(fmt::format("invalid leaderboard JSON: {}", board.error().to_string())));
  return std::move(*board);
}

std::size_t leaderboard_len(const rp::RetrieverLeaderboard& self) { return self.size(); }
std::string leaderboard_repr(const rp::RetrieverLeaderboard& self) {
  return fmt::format("RetrieverLeaderboard(rows={})", self.size());
}

constexpr const char kLeaderboardDoc[] =
    "Aggregates the reports of several retrievers into a ranked summary.\n"
    "\n"
    "Rows are kept in the order of ``push``; ranking happens only on request\n"
    "(``rank_by_mrr``, ``rank_by_ndcg``), descending, with NaN values placed last.";

constexpr const char kPushDoc[] =
    "Appends one row: ``retriever`` is the label, ``report`` a dict produced by\n"
    "``RAGDiagnostics.compute``; its means may use the NaN-as-string encoding (\"NaN\").";

constexpr const char kRowsDoc[] = "Borrows the raw rows as a list of retriever and report dicts, in push order.";
constexpr const char kRankByMrrDoc[] = "The rows sorted by MRR, descending, NaN last (ties keep push order).";
constexpr const char kRankByNdcgDoc[] =
    "The rows sorted by mean NDCG at k, descending, NaN last (ties keep push order).";
constexpr const char kToJsonDoc[] =
    "Serialises the leaderboard to a deterministic JSON string: fixed field order, no\n"
    "white space, NaN values encoded as \"NaN\".";
constexpr const char kFromJsonDoc[] =
    "Reconstructs a leaderboard from the JSON shape that ``to_json`` produces.\n"
    "\n"
    "Raises ValueError \"invalid leaderboard JSON: ...\" on any parse or shape fault.";

}  // namespace

}  // namespace verided::py::rag_diagnostics

namespace verided::py {

using namespace rag_diagnostics;

// The argument names follow the parameter order of make_query_eval, not its conversion order. All
// six parameters are PyRef, so swapping two names would still compile and mix up the arguments.
// The last three default to None. Fields are registered with getters alone.
ClassDef<rp::QueryEval> PyClass<rp::QueryEval>::define() {
  return ClassDef<rp::QueryEval>("verided.rag_diagnostics.QueryEval", kQueryEvalDoc)
      .constructor<&make_query_eval>({"query_id", "retrieved", "relevant", arg("relevance_scores", none),
                                      arg("context_tokens_used", none), arg("context_tokens_retrieved", none)})
      .getter<&query_id>("query_id", "The query's label.")
      .getter<&retrieved>("retrieved", "The retrieved ids, best first (a new list on every read).")
      .getter<&relevant>("relevant", "The ground-truth relevant ids (a new list on every read).")
      .getter<&relevance_scores>("relevance_scores", "The graded relevance of each retrieved id, or None.")
      .getter<&context_tokens_used>("context_tokens_used", "The context tokens the generator consumed, or None.")
      .getter<&context_tokens_retrieved>("context_tokens_retrieved", "The context tokens retrieved, or None.")
      .repr<&query_eval_repr>()
      .subclassable();
}

// The constructor receives k already converted to an unsigned integer; make_diagnostics then
// applies the lower bound.
ClassDef<rp::RAGDiagnostics> PyClass<rp::RAGDiagnostics>::define() {
  return ClassDef<rp::RAGDiagnostics>("verided.rag_diagnostics.RAGDiagnostics", kDiagnosticsDoc)
      .constructor<&make_diagnostics>({"k"})
      .method<&compute>("compute", kComputeDoc, {"batch"})
      .repr<&diagnostics_repr>();
}

// push is the one method here that takes a non-const board; the others read it, and from_json,
// being static, needs no instance and yields a new board.
ClassDef<rp::RetrieverLeaderboard> PyClass<rp::RetrieverLeaderboard>::define() {
  return ClassDef<rp::RetrieverLeaderboard>("verided.rag_diagnostics.RetrieverLeaderboard", kLeaderboardDoc)
      .constructor<&make_leaderboard>()
      .method<&push>("push", kPushDoc, {"retriever", "report"})
      .method<&rows>("rows", kRowsDoc)
      .method<&rank_by_mrr>("rank_by_mrr", kRankByMrrDoc)
      .method<&rank_by_ndcg>("rank_by_ndcg", kRankByNdcgDoc)
      .method<&to_json>("to_json", kToJsonDoc)
      .static_method<&from_json>("from_json", kFromJsonDoc, {"json"})
      .len<&leaderboard_len>()
      .repr<&leaderboard_repr>()
      .subclassable();
}

}  // namespace verided::py
