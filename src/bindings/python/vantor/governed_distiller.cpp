// GovernedDistiller as a Python class: construction (argument checks, runtime, store,
// provenance tables, clients, retriever, confirm-ledger, engine), the write side (distill,
// the two confirms, the ledger read-back) and the read side (ranked and live retrieval,
// gated hydration, the allowlisted raw read). Decisions and texts are the engine's; the
// methods convert arguments, block on the distiller's runtime and convert results.
#include "bindings/python/vantor/governed_distiller.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/caller_clearance.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/case_mapping.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "pellix/llm/distiller_clients.hpp"
#include "pellix/llm/embed.hpp"
#include "pellix/llm/governed_http_client.hpp"
#include "vantor/express/express.hpp"
#include "vantor/rag_provenance/model.hpp"

namespace verided::py {

// A query vector: a float64 numpy array of one dimension is read through the buffer
// protocol in one pass, without converting element by element; any other sequence (but a
// str) element by element through the float protocol, as a list parameter is read.
struct QueryVector {
  // Holds finished doubles of its own whichever way they were read, so it stays valid after the
  // Python object is gone.
  std::vector<double> values;
};

// Teaches the argument reader to accept a QueryVector parameter, as retrieve_ranked declares one.
// load reports failure by returning false with a Python exception set, and get hands over the
// result afterwards.
template <>
struct Loader<QueryVector> {
  bool load(PyObject* o) {
    PyTypeObject* ndarray = ndarray_type();
    // Without the array type the vector can still come as an ordinary sequence, so the failed
    // lookup is forgotten and the code falls through to the sequence reading.
    if (ndarray == nullptr) PyErr_Clear();
    if (ndarray != nullptr && PyObject_TypeCheck(o, ndarray)) {
      F64Array<1> array;
      if (array.load(o)) {
        value.values.resize(array.shape(0));
        // The stride counts elements, so views are read correctly: with a stride of 2, index 3
        // reads element 6 of the buffer. The index is made signed before multiplying because a
        // reversed view has a negative stride.
        for (std::size_t i = 0; i < value.values.size(); ++i)
          value.values[i] = array.data()[static_cast<std::ptrdiff_t>(i) * array.stride(0)];
        return true;
      }
      PyErr_Clear();  // another dtype or rank: read as a sequence
    }
    // Also the path for arrays the fast route turned down, such as one of float32. If this fails
    // too, its exception is the one the caller sees.
    Loader<std::vector<double>> sequence;
    if (!sequence.load(o)) return false;
    value.values = sequence.get();
    return true;
  }
  // Moves the vector out, so it is to be called once, after a successful load.
  QueryVector&& get() { return std::move(value); }
  QueryVector value;
};

}  // namespace verided::py

namespace verided::py::vantor {

namespace distiller_ops {
namespace {

namespace ds = ::verided::distill;
namespace llm = ::verided::pellix::llm;
using ::verided::vantor::express::VantorExpress;

// The part up to the line of two dashes is the form CPython reads as a text signature and leaves
// out of the displayed documentation. Its parameter names and order repeat those in define() and
// must be changed with them; where it shows "...", the real default stands there.
constexpr const char kClassDoc[] =
    "GovernedDistiller(database_url, tenant, distill_session, role_address, space=..., distill_model=..., "
    "distill_responses=None, owning_level=..., who_clearance=None, framework_tag=None, subtree_label=None, "
    "cascade_scope=None, chunk_sensitivity_label=None, embed_provider=..., embed_model=None, api_key=None, "
    "base_url=None, provider=None, auto_migrate=True, ungoverned=None)\n--\n\n"
    "The composed, governed knowledge-distillation engine: one agent pass over raw documents emits both the\n"
    "governance artifacts and the retrieval chunks; the durable landing is fail-closed behind the confirm-ledger;\n"
    "retrieval is description-first with an accountability anchor on every result.\n"
    "\n"
    "Consumer loop:\n"
    "    1. d = GovernedDistiller(database_url, tenant, distill_session, role_address, distill_responses=[...])\n"
    "    2. d.distill(docs) stages chunks and descriptions in the confirm-ledger; no row lands\n"
    "    3. ids = d.staged_ingest_ids() lists the staged ingests\n"
    "    4. d.confirm_with_embeddings(ids[0], \"reviewer\", writes) is the sole durable-write gate: rows and\n"
    "       embeddings land\n"
    "    5. r = d.retrieve_ranked(query_vector, top_k=5) retrieves description-first, a resolvable anchor on\n"
    "       every ranked chunk\n"
    "    6. d.hydrate_content([r[\"ranked\"][0][\"chunk_id\"]]) reads the persisted content back through the\n"
    "       clearance-gated path\n"
    "\n"
    "\"Governed\" means the knowledge-store axis (clearance, tenant and cascade-scope gates, the confirm-ledger\n"
    "as sole durable-write gate, an anchor per result), not the egress axis: the distiller's own outbound LLM\n"
    "calls are not adjudicated, and role_address routes the confirm-ledger action, not egress. Egress is covered\n"
    "only by the governance_required posture: with it active, building a live distiller (no distill_responses)\n"
    "is refused unless ungoverned=True is passed.\n"
    "\n"
    "At the ingest, confirm and retrieve gates an under-cleared, cross-tenant or cross-owning-level caller is\n"
    "denied (PermissionError), never silently served. Governed values reach Python only through the\n"
    "clearance-gated verbs: cluster descriptions through retrieve and retrieve_ranked (an over-clearance cluster\n"
    "is dropped before its description enters a result) and chunk content through hydrate_content; the raw read\n"
    "verb is an allowlist that refuses IndexEntry, Chunk, Embedding and any unrecognised model and serves only\n"
    "AccountabilityAnchor, RagIndexActivationEvent and ArtifactActivationEvent rows.\n"
    "\n"
    "Raises:\n"
    "    ValueError: an empty tenant, an unknown owning level, classification or provider, an unparseable role\n"
    "        address, a live path with no resolvable credentials, or a live construction refused by an active\n"
    "        governance_required posture without ungoverned=True.\n"
    "    RuntimeError: the store cannot be opened or the schema created.";

// The $self in these signatures marks the bound object, which Python's help leaves out of the call
// it displays. The three config keys named here are those of distill_config_keys.
constexpr const char kDistillDoc[] =
    "distill($self, docs, config=None)\n--\n\n"
    "One-pass distillation used as chunking, staged into the confirm-ledger; no durable row is written.\n"
    "docs: a list of dicts with \"source_id\", \"locator\" and \"content\". config: an optional dict with\n"
    "\"enable_fallback_chunker\", \"fallback_chunk_tokens\" and \"require_legible_descriptions\".\n"
    "Returns the DistillOutcome as a dict (artifacts, specs, chunks, descriptions, anchors, coverage).";
constexpr const char kStagedDoc[] =
    "staged_ingest_ids($self)\n--\n\nThe staged-but-unconfirmed ingest ids in distill emission order.";
// The shape of a write described here is what embedding_writes checks. A malformed write is
// refused there, before the engine has been asked to land something.
constexpr const char kConfirmWithDoc[] =
    "confirm_with_embeddings($self, ingest_id, confirmed_by, writes)\n--\n\n"
    "The per-change human confirm with caller-supplied embedding vectors: the deterministic durable-write gate.\n"
    "Drains the confirm-ledger's held write, lands the IndexEntry, Chunk and AccountabilityAnchor rows through\n"
    "the real confirm-ledger and store, and lands the Embedding rows from writes without any LLM, so that a later\n"
    "retrieve_ranked returns real content. ingest_id: a staged ingest id (from staged_ingest_ids);\n"
    "confirmed_by: the principal recording the confirm; writes: a list of dicts {\"target_kind\": \"description\"\n"
    "or \"chunk\", \"target_id\", \"vector\": list of floats}. Returns the DurableLandingReport as a dict.\n"
    "Raises PermissionError when the ledger re-check refuses and ValueError when the ingest id was never\n"
    "staged or a write is malformed.";
constexpr const char kConfirmDoc[] =
    "confirm($self, ingest_id, confirmed_by)\n--\n\n"
    "The per-change human confirm: the live durable-write gate, embedding through the LLM client's embedding\n"
    "call. It needs a real, environment-keyed engine; confirm_with_embeddings is the deterministic round trip.\n"
    "On a deterministic engine (built with distill_responses) it raises RuntimeError naming the missing\n"
    "credential, because the embedding options withhold it so that the deterministic build cannot reach the\n"
    "network. Returns the DurableLandingReport as a dict.";
constexpr const char kRetrieveRankedDoc[] =
    "retrieve_ranked($self, query_vector, top_k, rerank=False)\n--\n\n"
    "Description-first retrieval over an already computed query embedding: the deterministic retrieval seam.\n"
    "Searches the index-entry descriptions first, pulls the chunks of the top-k clusters, fine-ranks them by\n"
    "embedding, optionally reranks, and attaches a resolvable anchor to every returned chunk (an unresolvable\n"
    "anchor is a retrieval failure); the read-side clearance and cascade-scope gate is exactly the engine's.\n"
    "query_vector: the query embedding in the space of the written vectors; top_k: the number of top index\n"
    "entries to pull; rerank: the optional cross-encoder rerank seam. Returns the RetrieveResult as a dict: a\n"
    "ranked list whose items carry chunk_id, score, anchor, description and coverage_status.";
constexpr const char kRetrieveDoc[] =
    "retrieve($self, text, top_k, rerank=False)\n--\n\n"
    "Description-first retrieval that embeds the query text first: the live retrieval verb. It needs an engine\n"
    "with real credentials from the environment; retrieve_ranked serves a deterministic query vector. On a\n"
    "deterministic engine (built with distill_responses) it raises RuntimeError naming the missing credential.\n"
    "Returns the RetrieveResult as a dict.";
constexpr const char kHydrateDoc[] =
    "hydrate_content($self, chunk_ids)\n--\n\n"
    "Clearance-gated read-back of content for chunk ids already retrieved: the only Python path that returns\n"
    "chunk content. For each id the engine re-runs over its own tenant-scoped store the fail-closed gate that\n"
    "retrieval applies: tenant isolation, the effective clearance rank (the higher of the owning cluster's\n"
    "classification and the chunk's own sensitivity, each failing closed to top secret) and the cascade-scope\n"
    "gate. A chunk the caller could not have retrieved is silently omitted, so an under-cleared or cross-tenant\n"
    "caller receives an empty or partial list. Returns a list of dicts with chunk_id and content.";
// The three models listed here are also in kReadable, in the class text and in the refusal message
// of read, so a change to the allowlist touches all four.
constexpr const char kReadDoc[] =
    "read($self, model, id)\n--\n\n"
    "Reads back one stored row by primary key, scoped to the distiller's tenant, for the non-governed provenance\n"
    "and telemetry models only (AccountabilityAnchor, RagIndexActivationEvent, ArtifactActivationEvent).\n"
    "Governed descriptions come only through retrieve and retrieve_ranked, chunk content only through\n"
    "hydrate_content. Returns the row as a dict, or None when no such row exists for this tenant. Raises\n"
    "ValueError when model is a governed model or an unrecognised one.";
constexpr const char kLedgerEntryDoc[] =
    "ledger_entry($self, ingest_id)\n--\n\n"
    "The append-only confirm-ledger entry of a staged ingest if it was confirmed (the audit read-back), as a\n"
    "dict, or None if not yet confirmed.";
constexpr const char kLedgerCountDoc[] =
    "ledger_entry_count($self)\n--\n\nThe number of append-only ledger entries recorded (confirmed durable writes).";

// Turns an engine error into a Python exception whose type the error itself chooses. The context
// names the failed step, so the message tells which call it came from.
ErrorValue distill_failure(std::string_view context, const ds::DistillError& error) {
  std::string message = error.with_context(context);
  // RuntimeError is listed and leaves the switch on purpose: with no default branch the compiler
  // can warn when a new enumerator is added, and a value not handled above still ends as a
  // RuntimeError.
  switch (error.py_class()) {
    case ds::DistillError::PyClass::ValueError: return value_error(std::move(message));
    case ds::DistillError::PyClass::PermissionError:
      return ErrorValue{ErrorType{&PyExc_PermissionError}, std::move(message)};
    case ds::DistillError::PyClass::RuntimeError: break;
  }
  return runtime_error(std::move(message));
}

// Unwraps the engine's own result, the inner of the two layers that run() returns. The callers
// below have already dealt with the outer one.
template <class T>
std::expected<T, ErrorValue> outcome(Result<T, ds::DistillError> done, std::string_view context) {
  if (!done) return std::unexpected(distill_failure(context, done.error()));
  return std::move(*done);
}

// A result record's JSON form as Python objects.
std::expected<PyRef, ErrorValue> loaded(const std::string& json) {
  // Going through JSON text means the result reaches Python as plain dicts, lists, strings and
  // numbers, with no class of its own to register. The shape of the dict is decided by to_json.
  PyRef value = pycall::json_loads(json);
  if (!value) return std::unexpected(pending_error());
  return value;
}

// Runs one engine task to its end on the distiller's own runtime, blocking the calling thread. For
// the engine's methods T is itself a result, so callers unwrap twice: the outer error means the
// task could not be run, the inner one that it ran and was refused or failed.
template <class T>
std::expected<T, ErrorValue> run(const PyGovernedDistiller& self, async::Task<T> task) {
  // May fail, in which case the task is dropped without having been run here. The access object
  // stays in scope until the blocking call has returned.
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return block_on_with_caller_clearance(**runtime, std::move(task));
}

// ---- argument reading ----

// The value under `key` of a dict (borrowed), or null with nothing raised when absent.
PyObject* dict_item(PyObject* dict, const char* key, bool& failed) {
  // A null result has two meanings, which is why the flag exists: with failed true an exception is
  // pending, with failed false the key is simply absent. Callers must test the flag before the
  // pointer.
  PyRef name = PyRef::steal(PyUnicode_FromString(key));
  failed = !name;
  if (failed) return nullptr;
  // This lookup keeps errors raised while hashing or comparing keys, where the plain
  // PyDict_GetItem would swallow them. Such an error would otherwise look like an absent key.
  PyObject* item = PyDict_GetItemWithError(dict, name.get());
  failed = item == nullptr && PyErr_Occurred();
  return item;
}

// Presence and type are required, not content: an empty string passes. An absent key and a value
// of another type, None included, both raise ValueError with the field's name.
std::expected<std::string, ErrorValue> required_text(PyObject* dict, const char* key) {
  bool failed = false;
  PyObject* item = dict_item(dict, key, failed);
  if (failed) return std::unexpected(pending_error());
  if (item == nullptr) return std::unexpected(value_error(fmt::format("missing required field '{}'", key)));
  if (!PyUnicode_Check(item)) return std::unexpected(value_error(fmt::format("field '{}' must be a string", key)));
  Py_ssize_t size = 0;
  // The explicit size keeps text with embedded null characters whole. The call fails for a str
  // that has no UTF-8 form, such as one with a lone surrogate, and that exception is passed on.
  const char* text = PyUnicode_AsUTF8AndSize(item, &size);
  if (text == nullptr) return std::unexpected(pending_error());
  return std::string(text, static_cast<std::size_t>(size));
}

// Reads the docs argument completely before anything is distilled. The first bad entry ends it
// with an error, so the engine receives either the whole list or nothing.
std::expected<std::vector<ds::SourceDocument>, ErrorValue> documents(const ListRef& docs) {
  std::vector<ds::SourceDocument> out;
  const Py_ssize_t n = PyList_Size(docs.list.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(docs.list.get(), i);
    if (!PyDict_Check(item)) return std::unexpected(value_error("each doc must be a dict"));
    ds::SourceDocument doc;
    // Pairs each key with the member it fills, so the three fields share one check. They are tried
    // in this order: a dict without any of them is reported for "source_id". Other keys in the
    // dict are ignored.
    for (auto [key, slot] : {std::pair{"source_id", &doc.source_id}, std::pair{"locator", &doc.locator},
                             std::pair{"content", &doc.content}}) {
      auto text = required_text(item, key);
      if (!text) return std::unexpected(std::move(text.error()));
      *slot = std::move(*text);
    }
    out.push_back(std::move(doc));
  }
  return out;
}

// The distill config dict's keys.
const ConfigKeys& distill_config_keys() {
  // The defaults are taken from a DistillConfig built here, so the C++ struct stays the single
  // place where they are set. The table itself is static and filled on the first call.
  const ds::DistillConfig defaults;
  static const ConfigKeys keys{{
      ConfigKey{.key = "enable_fallback_chunker", .kind = ConfigKind::Bool, .read = ConfigRead::Construction,
                .default_value = core::Value(defaults.enable_fallback_chunker)},
      ConfigKey{.key = "fallback_chunk_tokens", .kind = ConfigKind::Count, .read = ConfigRead::Construction,
                .default_value = core::Value(static_cast<std::int64_t>(defaults.fallback_chunk_tokens))},
      ConfigKey{.key = "require_legible_descriptions", .kind = ConfigKind::Bool, .read = ConfigRead::Construction,
                .default_value = core::Value(defaults.require_legible_descriptions)},
  }};
  return keys;
}

// Reads the optional config through the key table, so the names asked for below have to match the
// keys there, each with the accessor for its kind.
std::expected<ds::DistillConfig, ErrorValue> distill_config(const DictOrNone& config) {
  // None from Python is passed on as a null dict.
  auto read = read_config_dict(config ? config->dict.get() : nullptr, "distill config", distill_config_keys());
  if (!read) return std::unexpected(std::move(read.error()));
  ds::DistillConfig out;
  out.enable_fallback_chunker = read->flag("enable_fallback_chunker");
  out.fallback_chunk_tokens = read->count("fallback_chunk_tokens");
  out.require_legible_descriptions = read->flag("require_legible_descriptions");
  return out;
}

// Checks the shape of the writes and nothing more: whether a target exists or a vector has the
// right length is not judged here. An entry such as {"target_kind": "chunk", "target_id": "c1",
// "vector": [0.1, 0.2]} becomes one EmbeddingWrite.
std::expected<std::vector<ds::EmbeddingWrite>, ErrorValue> embedding_writes(const ListRef& writes) {
  std::vector<ds::EmbeddingWrite> out;
  const Py_ssize_t n = PyList_Size(writes.list.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(writes.list.get(), i);
    if (!PyDict_Check(item)) return std::unexpected(value_error("each write must be a dict"));
    ds::EmbeddingWrite w;
    auto kind = required_text(item, "target_kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    // The two spellings are compared exactly, so "Chunk" is refused. There is no fallback kind,
    // since a wrong guess would attach the vector to the wrong sort of target.
    if (*kind == "description")
      w.target_kind = ds::EmbeddingTargetKind::Description;
    else if (*kind == "chunk")
      w.target_kind = ds::EmbeddingTargetKind::Chunk;
    else
      return std::unexpected(value_error(fmt::format("target_kind must be 'description' or 'chunk', got '{}'", *kind)));
    bool failed = false;
    PyObject* vector = dict_item(item, "vector", failed);
    // The flag is tested before the null pointer, so an error during the lookup is not reported as
    // an absent field.
    if (failed) return std::unexpected(pending_error());
    if (vector == nullptr) return std::unexpected(value_error("missing required field 'vector'"));
    Loader<std::vector<double>> floats;
    if (!floats.load(vector)) {
      // The loader's exception may speak of a single element and be of another type. It is
      // replaced by a ValueError naming the field, which matches how the other malformed writes
      // are reported.
      PyErr_Clear();
      return std::unexpected(value_error("field 'vector' must be a list of floats"));
    }
    w.vector = floats.get();
    auto target = required_text(item, "target_id");
    if (!target) return std::unexpected(std::move(target.error()));
    w.target_id = std::move(*target);
    out.push_back(std::move(w));
  }
  return out;
}

// ---- construction ----

std::optional<ds::ClassificationLevel> clearance_label(std::string_view text) {
  // Lower-casing first makes labels case-insensitive. "TopSecret" becomes "topsecret", which is
  // matched here as the spelling without an underscore; other labels go on to the shared parser,
  // and an unknown one gives an empty result.
  const std::string lower = core::case_mapping::lower_case(text);
  if (lower == "topsecret") return ds::ClassificationLevel::TopSecret;
  return ds::parse_classification_label(lower);
}

struct Settings {
  std::string database_url, tenant, session, space, model;
  governance::Address role;
  ds::OwningLevel owning = ds::OwningLevel::Build;
  llm::LlmProvider provider = llm::LlmProvider::OpenAI;
  std::vector<std::optional<ds::ClassificationLevel>> who;
};

// Wraps the building of a live client so that its refusal, a plain text, becomes a ValueError. The
// optional views point into the caller's strings, which outlive this call.
std::expected<llm::LlmClient, ErrorValue> live_client(std::optional<bool> ungoverned, const std::optional<std::string>& api_key,
                                                      llm::LlmProvider provider, const std::optional<std::string>& base_url) {
  auto client = llm::build_live_distill_client(ungoverned, api_key ? std::optional<std::string_view>(*api_key) : std::nullopt,
                                               provider, base_url ? std::optional<std::string_view>(*base_url) : std::nullopt);
  if (!client) return std::unexpected(value_error(std::move(client.error())));
  return std::move(*client);
}

// A coroutine that takes the address by value, so the string lives in the coroutine's frame or is
// moved onward and does not depend on the caller's variable while the opening is suspended.
async::Task<Result<std::shared_ptr<VantorExpress>, ::verided::vantor::VantorError>> open_provenance_store(
    std::string url, bool auto_migrate) {
  auto opening = VantorExpress::open(std::move(url), auto_migrate);
  co_return co_await std::move(opening);
}

// Checks come in order of cost: plain arguments first, then the egress check, then runtime, store
// and tables, and last the clients and the engine. A misspelled argument thus fails before a
// database is opened. Each step returns at its first error, and what was built so far is released
// by its owners.
std::expected<PyGovernedDistiller, ErrorValue> make_distiller(
    std::string database_url, std::string tenant, std::string distill_session, std::string role_address,
    std::string space, std::string distill_model, std::optional<std::vector<std::string>> distill_responses,
    std::string owning_level, std::optional<std::vector<std::optional<std::string>>> who_clearance,
    std::optional<std::string> framework_tag, std::optional<std::string> subtree_label,
    std::optional<std::string> cascade_scope, std::optional<std::string> chunk_sensitivity_label,
    std::string embed_provider, std::optional<std::string> embed_model, std::optional<std::string> api_key,
    std::optional<std::string> base_url, std::optional<std::string> provider, bool auto_migrate,
    std::optional<bool> ungoverned) {
  // Trimming serves the test alone: a tenant of blanks is refused, but " a " is accepted and kept
  // with its blanks. Callers must therefore use exactly the same spelling to reach the same
  // tenant.
  if (core::utf8::trim_white_space(tenant).empty())
    return std::unexpected(value_error("tenant must be non-empty (tenant isolation is fail-closed)"));
  auto owning = ds::parse_owning_level(owning_level);
  if (!owning)
    return std::unexpected(value_error(fmt::format("unknown owning_level: '{}' (expected platform/build/use)", owning_level)));
  // Parsed early so that a bad address is reported at once; the result is not used until the
  // confirm-ledger is built near the end.
  auto role = governance::Address::parse(role_address);
  if (!role)
    return std::unexpected(value_error(fmt::format("invalid role_address '{}': {}", role_address, role.error().message())));
  // provider wins over embed_provider when both are given: with provider "mistral" and
  // embed_provider "openai" the result is mistral. It applies to the live clients as well as to
  // the embedding options.
  const std::string provider_text = provider ? *provider : embed_provider;
  auto kind = llm::embedding_provider_named(provider_text);
  if (!kind)
    return std::unexpected(value_error(fmt::format(
        "unknown embed provider: '{}' (supported: openai, anthropic, google, mistral, cohere, ollama, huggingface, "
        "perplexity, docker, deepseek)",
        provider_text)));
  // A None label stays in the list as an empty entry instead of being dropped, so ["secret", None]
  // gives two entries and the engine can see that one has no clearance level.
  std::vector<std::optional<ds::ClassificationLevel>> who;
  for (const auto& label : who_clearance.value_or(std::vector<std::optional<std::string>>{})) {
    if (!label) {
      who.emplace_back();
      continue;
    }
    auto level = clearance_label(*label);
    if (!level)
      return std::unexpected(value_error(fmt::format(
          "unknown classification level: '{}' (expected public/restricted/confidential/secret/top_secret)", *label)));
    who.emplace_back(*level);
  }
  // Decided by presence, not by content: an empty list of responses still selects the
  // deterministic build, while None selects the live one.
  const bool scripted = distill_responses.has_value();
  // Only a live build can send text out, so the deterministic one skips this check. It stands
  // before the runtime and the store so that a refused construction leaves no trace in the
  // database.
  if (!scripted)
    if (auto refusal = llm::distiller_egress_check(ungoverned)) return std::unexpected(value_error(std::move(*refusal)));

  // The distiller gets a runtime of its own, which the finished object keeps; the later method
  // calls block on it through run().
  auto built_runtime = workflow::new_object_runtime();
  if (!built_runtime) return std::unexpected(std::move(built_runtime.error()));
  GuardedRuntime runtime = GuardedRuntime::wrap(std::move(*built_runtime));
  auto handle = runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Blocks directly on the new runtime, because run() needs a finished distiller and there is none
  // yet.
  auto store = block_on(**handle, open_provenance_store(database_url, auto_migrate));
  if (!store) return std::unexpected(runtime_error("open store failed: " + store.error().to_string()));
  // The provenance models are registered before the tables are created, since create_tables is
  // called on the same store and takes no list of models. Registration also happens without
  // auto_migrate, as reads and writes by model name need it too.
  if (auto ok = ::verided::vantor::rag_provenance::register_on_express(**store); !ok)
    return std::unexpected(runtime_error("rag_provenance model registration failed: " + ok.error().to_string()));
  // With auto_migrate false no table is created here, so the schema has to be in place already.
  if (auto_migrate) {
    auto created = block_on(**handle, (*store)->create_tables());
    if (!created) return std::unexpected(runtime_error("rag_provenance table create failed: " + created.error().to_string()));
  }

  // The deterministic build's clients are mocks; a live build gets one client per role,
  // each after its own posture check.
  const auto client_for = [&](bool distilling) -> std::expected<std::shared_ptr<const llm::LlmClient>, ErrorValue> {
    // The argument matters in the deterministic build alone: the distilling pass gets the mock
    // that replays the caller's responses, the other roles the default mock. In a live build the
    // roles get equally configured clients.
    if (scripted)
      return std::make_shared<const llm::LlmClient>(distilling ? llm::distill_mock_client(*distill_responses)
                                                               : llm::distill_default_mock_client());
    auto live = live_client(ungoverned, api_key, *kind, base_url);
    if (!live) return std::unexpected(std::move(live.error()));
    return std::make_shared<const llm::LlmClient>(std::move(*live));
  };
  llm::EmbedOptions options;
  options.provider = *kind;
  // Without an embed_model the name of the space doubles as the model name. With the defaults of
  // define(), options.model is thus "distill-v1".
  options.model = embed_model.value_or(space);
  // The deterministic build withholds the key and the base address even if the caller passed them.
  // The live verbs then fail for want of a credential instead of reaching the network.
  if (!scripted) {
    options.api_key = api_key;
    options.base_url = base_url;
  }
  // Three clients are made in all: this one for the distilling pass, one for the retriever and one
  // for the write side.
  auto pass_client = client_for(true);
  if (!pass_client) return std::unexpected(std::move(pass_client.error()));
  auto read_client = client_for(false);
  if (!read_client) return std::unexpected(std::move(read_client.error()));
  // Reads go through the store opened above, the same one that had the models registered. Space
  // and tenant are copied, since both are needed again below.
  auto retriever = ds::Retriever::create(*store, *read_client, options, space, tenant);
  if (!retriever) return std::unexpected(distill_failure("build retriever failed", retriever.error()));
  (*retriever)->set_owning_level(*owning);
  // Built apart from the retriever's client, although both are asked for with the same argument.
  auto write_client = client_for(false);
  if (!write_client) return std::unexpected(std::move(write_client.error()));

  ds::EngineConfig config;
  config.distill_session = std::move(distill_session);
  config.who = std::move(who);
  config.framework_tag = std::move(framework_tag);
  config.subtree_label = std::move(subtree_label);
  config.cascade_scope = std::move(cascade_scope);
  config.chunk_sensitivity_label = std::move(chunk_sensitivity_label);
  // The same level was set on the retriever above, so the write side and the read side judge
  // callers against one owning level.
  config.owning_level = *owning;
  // Brings the two sides together. The write side gets the same space and options as the
  // retriever, which is what makes stored vectors and query vectors comparable. The pass gets no
  // key in a deterministic build, in line with the options above.
  auto engine = ds::GovernedDistiller::compose(
      *retriever, ds::DistillPass(*pass_client, std::move(distill_model), scripted ? std::nullopt : api_key),
      std::make_shared<ds::ConfirmLedger>(std::move(*role)), ds::WriteSide{*write_client, space, options}, tenant,
      std::move(config));
  if (!engine) return std::unexpected(distill_failure("compose engine failed", engine.error()));
  // Tenant and space are moved only here, after their last use as copies. The object keeps the
  // runtime together with the engine, and the two strings for scoping raw reads and tagging
  // queries.
  return PyGovernedDistiller{std::move(runtime), std::move(*engine), std::move(tenant), std::move(space)};
}

// ---- methods ----

std::expected<PyRef, ErrorValue> distill(const PyGovernedDistiller& self, ListRef docs, DictOrNone config) {
  auto read = documents(docs);
  if (!read) return std::unexpected(std::move(read.error()));
  auto settings = distill_config(config);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto done = run(self, self.engine->distill(std::move(*read), *settings));
  if (!done) return std::unexpected(std::move(done.error()));
  auto result = outcome(std::move(*done), "distill failed");
  if (!result) return std::unexpected(std::move(result.error()));
  return loaded(ds::to_json(*result));
}

// Returns the ids by value, so the Python list is a snapshot; a later distill or confirm does not
// alter a list already handed out.
std::vector<std::string> staged_ingest_ids(const PyGovernedDistiller& self) { return self.engine->staged_ingest_ids(); }

std::expected<PyRef, ErrorValue> confirm_with_embeddings(const PyGovernedDistiller& self, std::string ingest_id,
                                                         std::string confirmed_by, ListRef writes) {
  // The writes are checked in full before the confirm starts. One malformed write therefore leaves
  // the staged ingest unconfirmed, and the caller can correct it and call again.
  auto read = embedding_writes(writes);
  if (!read) return std::unexpected(std::move(read.error()));
  auto done = run(self, self.engine->confirm_with_embeddings(std::move(ingest_id), std::move(confirmed_by), std::move(*read)));
  if (!done) return std::unexpected(std::move(done.error()));
  auto report = outcome(std::move(*done), "confirm_with_embeddings failed");
  if (!report) return std::unexpected(std::move(report.error()));
  return loaded(ds::to_json(*report));
}

// Takes no vectors, unlike confirm_with_embeddings, because the engine obtains them itself through
// the write side's client and options.
std::expected<PyRef, ErrorValue> confirm(const PyGovernedDistiller& self, std::string ingest_id, std::string confirmed_by) {
  auto done = run(self, self.engine->confirm(std::move(ingest_id), std::move(confirmed_by)));
  if (!done) return std::unexpected(std::move(done.error()));
  auto report = outcome(std::move(*done), "confirm failed");
  if (!report) return std::unexpected(std::move(report.error()));
  return loaded(ds::to_json(*report));
}

std::expected<PyRef, ErrorValue> retrieve_ranked(const PyGovernedDistiller& self, QueryVector query_vector,
                                                 CountArg<std::uint64_t> top_k, bool rerank) {
  // The vector is tagged with the distiller's own space, as the caller cannot name another.
  // Vectors from a different embedding model have to be kept apart by the caller.
  ds::QueryEmbedding query{std::move(query_vector.values), self.space};
  auto done = run(self, self.engine->retrieve_ranked(std::move(query), top_k, rerank));
  if (!done) return std::unexpected(std::move(done.error()));
  auto result = outcome(std::move(*done), "retrieve_ranked failed");
  if (!result) return std::unexpected(std::move(result.error()));
  return loaded(ds::to_json(*result));
}

// Differs from retrieve_ranked in taking the query as text, which the engine has to embed before
// it can search.
std::expected<PyRef, ErrorValue> retrieve(const PyGovernedDistiller& self, std::string text, CountArg<std::uint64_t> top_k,
                                          bool rerank) {
  auto done = run(self, self.engine->retrieve(std::move(text), top_k, rerank));
  if (!done) return std::unexpected(std::move(done.error()));
  auto result = outcome(std::move(*done), "retrieve failed");
  if (!result) return std::unexpected(std::move(result.error()));
  return loaded(ds::to_json(*result));
}

// Ids the caller may not see are left out by the engine and raise no error. The result can be
// shorter than the list passed in, so callers should match entries by chunk_id and not by
// position.
std::expected<PyRef, ErrorValue> hydrate_content(const PyGovernedDistiller& self, std::vector<std::string> chunk_ids) {
  auto done = run(self, self.engine->hydrate_content(std::move(chunk_ids)));
  if (!done) return std::unexpected(std::move(done.error()));
  auto result = outcome(std::move(*done), "hydrate_content failed");
  if (!result) return std::unexpected(std::move(result.error()));
  return loaded(ds::to_json(*result));
}

// An allowlist, so a model added elsewhere stays unreadable through read until its name is put
// here. Read bypasses the clearance gate, so only models without governed content belong in it.
constexpr std::string_view kReadable[] = {"AccountabilityAnchor", "RagIndexActivationEvent", "ArtifactActivationEvent"};

std::expected<PyRef, ErrorValue> read(const PyGovernedDistiller& self, std::string model, std::string id) {
  // Blanks around the name are ignored, so " AccountabilityAnchor " is accepted; otherwise the
  // match is exact, including case.
  const std::string_view trimmed = core::utf8::trim_white_space(model);
  // Points at the entry of kReadable that matched. The store is later given that constant and not
  // the caller's text, so what was checked and what is read cannot differ.
  const std::string_view* matched = nullptr;
  for (const auto& name : kReadable)
    if (name == trimmed) matched = &name;
  // Refused before the store is touched. The message quotes the name as the caller wrote it and
  // points to the gated verbs to use instead.
  if (matched == nullptr)
    return std::unexpected(value_error(fmt::format(
        "read({}) is refused: '{}' is not a non-governed metadata model \u2014 it carries a governed description / "
        "classification / content / sensitivity / embedding vector, or is unrecognized. The raw tenant-only read "
        "applies NO mesh clearance gate. Use retrieve()/retrieve_ranked() for governed cluster descriptions and "
        "hydrate_content(chunk_ids) for chunk content; readable metadata models: AccountabilityAnchor, "
        "RagIndexActivationEvent, ArtifactActivationEvent.",
        core::text_forms::string_debug(model), model)));
  // Goes to the store directly, without the engine's gates, but passes the distiller's tenant
  // along. The caller has no parameter to choose another one.
  auto done = run(self, self.engine->retriever().store()->read(std::string(*matched), core::Value(id), {}, self.tenant));
  if (!done) return std::unexpected(std::move(done.error()));
  // Three layers are opened in turn: the run itself, the store's result, and the optional row. The
  // number of stars grows with them, so the final access below reads the row's values.
  if (!*done) return std::unexpected(runtime_error(fmt::format("read {} failed: {}", *matched, done->error().to_string())));
  // An absent row is None and not an error, so a caller can probe for an id without catching an
  // exception.
  if (!**done) return PyRef::borrow(Py_None);
  PyRef dict = value_map_to_py_dict(***done);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Reads the ledger in the engine directly and needs no task on the runtime. An id without an entry
// gives None.
std::expected<PyRef, ErrorValue> ledger_entry(const PyGovernedDistiller& self, std::string ingest_id) {
  auto entry = self.engine->ledger().entry(ingest_id);
  if (!entry) return PyRef::borrow(Py_None);
  return loaded(ds::to_json(*entry));
}

std::uint64_t ledger_entry_count(const PyGovernedDistiller& self) { return self.engine->ledger().entry_count(); }

std::string tenant(const PyGovernedDistiller& self) { return self.tenant; }
std::string space(const PyGovernedDistiller& self) { return self.space; }

// Shows the tenant, the space and how many ingests await a confirm. The count is taken at the time
// of the call, so the same object may print differently after a distill or confirm.
std::string distiller_repr(const PyGovernedDistiller& self) {
  return fmt::format("GovernedDistiller(tenant={}, space={}, staged={})", core::text_forms::string_debug(self.tenant),
                     core::text_forms::string_debug(self.space), self.engine->staged_ingest_ids().size());
}

}  // namespace
}  // namespace distiller_ops

}  // namespace verided::py::vantor

namespace verided::py {

// The argument names follow the C++ parameters in order. For the constructor this matters most:
// many of its twenty parameters are strings, so two swapped names would compile and silently
// exchange their values. The defaults given here are the ones that take effect, and with
// distill_responses left at None they select a live build.
ClassDef<vantor::PyGovernedDistiller> PyClass<vantor::PyGovernedDistiller>::define() {
  using namespace vantor;
  using namespace vantor::distiller_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyGovernedDistiller>("verided.distill.GovernedDistiller", kClassDoc)
      .method<&distill>("distill", kDistillDoc, {"docs", arg("config", none)})
      .method<&staged_ingest_ids>("staged_ingest_ids", kStagedDoc, {})
      .method<&confirm_with_embeddings>("confirm_with_embeddings", kConfirmWithDoc,
                                        {"ingest_id", "confirmed_by", "writes"})
      .method<&confirm>("confirm", kConfirmDoc, {"ingest_id", "confirmed_by"})
      .method<&retrieve_ranked>("retrieve_ranked", kRetrieveRankedDoc, {"query_vector", "top_k", arg("rerank", false)})
      .method<&retrieve>("retrieve", kRetrieveDoc, {"text", "top_k", arg("rerank", false)})
      .method<&hydrate_content>("hydrate_content", kHydrateDoc, {"chunk_ids"})
      .method<&read>("read", kReadDoc, {"model", "id"})
      .method<&ledger_entry>("ledger_entry", kLedgerEntryDoc, {"ingest_id"})
      .method<&ledger_entry_count>("ledger_entry_count", kLedgerCountDoc, {})
      .getter<&tenant>("tenant", "The tenant every store read/write is scoped to.")
      .getter<&space>("space", "The embedding space write + read vectors share.")
      .constructor<&make_distiller>({"database_url", "tenant", "distill_session", "role_address",
                                     arg("space", "distill-v1"), arg("distill_model", "mock-distill"),
                                     arg("distill_responses", none), arg("owning_level", "build"),
                                     arg("who_clearance", none), arg("framework_tag", none), arg("subtree_label", none),
                                     arg("cascade_scope", none), arg("chunk_sensitivity_label", none),
                                     arg("embed_provider", "openai"), arg("embed_model", none), arg("api_key", none),
                                     arg("base_url", none), arg("provider", none), arg("auto_migrate", true),
                                     arg("ungoverned", none)})
      .repr<&distiller_repr>();
}

}  // namespace verided::py
