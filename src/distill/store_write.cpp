/*
 * Writes confirmed distillation output to the store in two separate steps, each inside its own
 * transaction. The landing step checks the ledger, the tenant and the models before it opens a
 * transaction, then writes index entries, chunks and anchors through one shared transaction, and
 * the first failure rolls all of them back. The embedding step runs on rows that have already
 * landed: it upserts each vector and then patches its target row to refer to it. Both steps drop
 * the cached reads of the models they touched once the commit has succeeded. Errors travel as
 * small internal types that keep a tenant refusal recognizable until they are mapped to the
 * distiller's own error.
 */
#include "distill/store_write.hpp"

#include <set>

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "core/utf8.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/connection/transaction.hpp"
#include "vantor/query/value_rules.hpp"
#include "vantor/rag_provenance/model.hpp"
#include "vantor/reservoir.hpp"

namespace verided::distill {

namespace store_write_ops {

using core::Value;
using core::ValueMap;
using vantor::VantorError;
using Tx = vantor::connection::VantorTransaction;

StoreWriteError message(std::string text) { return StoreWriteError{StoreWriteError::Message{std::move(text)}}; }
StoreWriteError store(VantorError error) { return StoreWriteError{StoreWriteError::Store{std::move(error)}}; }

std::string row_conflict(std::string_view model, std::string_view id) {
  return fmt::format(
      "{} row '{}' already exists with a DIFFERENT relevant column; persist refused fail-closed (re-classification / "
      "content-change is a separate governed op, not this path; \u00a75.1/\u00a75.2/\u00a78)",
      model, id);
}

// A key clash: a constraint violation by SQLSTATE (PostgreSQL, MySQL), or SQLite's
// primary-key or unique result code, which carries no SQLSTATE.
bool is_constraint_violation(const VantorError& error) {
  // The typed violation is tried first. Otherwise the driver's code, which arrives as text, is
  // compared; with no driver source or no code both comparisons are false and the error counts as
  // an ordinary store error.
  if (error.as<VantorError::ConstraintViolation>() != nullptr) return true;
  const auto* driver = error.driver_source();
  const auto code = driver ? driver->code() : std::nullopt;
  return code == std::optional<std::string>("1555") || code == std::optional<std::string>("2067");
}

// A row id held by another tenant: the tenant-scoped read sees nothing, the insert then
// meets the other tenant's key. Said plainly, since the driver's text names only a key.
std::string foreign_row(std::string_view model, std::string_view id) {
  return fmt::format("{} row '{}' belongs to another tenant; persist refused fail-closed (tenant isolation)", model,
                     id);
}

// Rolls the transaction back, keeping `error` as the outcome whatever the rollback says.
async::Task<StoreWriteError> abandon(Tx& tx, StoreWriteError error) {
  auto rolling = tx.rollback();
  (void)co_await std::move(rolling);
  co_return error;
}

// Makes writing the same row twice harmless: it reads by id first, accepts an equal row without
// writing, refuses a different one, and inserts only when the read found nothing. The parameters
// are taken by value so that they live in the coroutine across its suspensions; only `tx` is a
// reference and must outlive the await.
async::Task<Result<void, StoreWriteError>> insert_or_verify(Tx& tx, std::string model_name,
                                                            vantor::model::ModelDefinition model, ValueMap row,
                                                            std::string id, std::optional<std::string> tenant) {
  auto reading = tx.read(model, Value(id), tenant);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(store(std::move(stored.error())));
  if (*stored) {
    // The fresh row goes first because only its columns are compared. A stored "embedding_ref",
    // which the embedding step adds later, therefore does not turn a repeated landing into a
    // conflict.
    if (store_write::rows_equal(row, **stored)) co_return Result<void, StoreWriteError>{};
    co_return std::unexpected(message(row_conflict(model_name, id)));
  }
  auto creating = tx.create(model, std::move(row), tenant);
  auto created = co_await std::move(creating);
  if (!created) {
    if (is_constraint_violation(created.error())) co_return std::unexpected(message(foreign_row(model_name, id)));
    // Other errors keep their original type, since map_landing_error looks inside them for the
    // tenant refusal.
    co_return std::unexpected(store(std::move(created.error())));
  }
  co_return Result<void, StoreWriteError>{};
}

// Unlike insert_or_verify, an anchor that already exists is rewritten rather than compared,
// because several landings may share one anchor and each adds its own chunks. The other columns of
// the upserted row come from the fresh anchor.
async::Task<Result<void, StoreWriteError>> land_anchor(Tx& tx, vantor::model::ModelDefinition model,
                                                       AccountabilityAnchor anchor, std::optional<std::string> tenant) {
  auto reading = tx.read(model, Value(anchor.id), tenant);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(store(std::move(stored.error())));
  ValueMap row = store_write::anchor_row(anchor);
  if (!*stored) {
    auto creating = tx.create(model, std::move(row), tenant);
    auto created = co_await std::move(creating);
    if (!created) {
      if (is_constraint_violation(created.error()))
        co_return std::unexpected(message(foreign_row("AccountabilityAnchor", anchor.id)));
      co_return std::unexpected(store(std::move(created.error())));
    }
    co_return Result<void, StoreWriteError>{};
  }
  // With stored references c1 and c2 and fresh ones c2 and c3, the merged list is c1, c2, c3.
  // Stored text that does not parse stops the landing here, before the row is rewritten.
  auto merged = store_write::merge_chunk_refs(anchor.chunk_refs, **stored);
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  // The upserted row has to carry the union; with the fresh list alone, the references of earlier
  // landings would be lost.
  row.insert("chunk_refs", Value(store_write::json_text_column(*merged)));
  // The upsert is guarded by tenant: a row of another tenant is never rewritten.
  auto upserting = tx.upsert(model, std::move(row), tenant);
  auto upserted = co_await std::move(upserting);
  if (!upserted) {
    // After the guarded upsert, NotFound is taken to mean that the id belongs to another tenant,
    // so it gets the same message as a key clash on insert.
    if (upserted.error().as<VantorError::NotFound>())
      co_return std::unexpected(message(foreign_row("AccountabilityAnchor", anchor.id)));
    co_return std::unexpected(store(std::move(upserted.error())));
  }
  co_return Result<void, StoreWriteError>{};
}

// The definitions are resolved once per landing and used twice: for the writes inside the
// transaction and for dropping cached reads after the commit.
struct LandingModels {
  vantor::express::ModelPtr index_entry;
  vantor::express::ModelPtr chunk;
  vantor::express::ModelPtr anchor;
};

Result<LandingModels, StoreWriteError> resolve_models(const vantor::express::VantorExpress& x) {
  LandingModels models;
  // Each name is paired with the address of the field it fills, so the loop's copy of the pair
  // still writes into `models`. The first failed lookup ends the landing before a transaction
  // exists.
  for (auto [name, slot] : {std::pair{vantor::rag_provenance::kIndexEntry, &models.index_entry},
                            std::pair{vantor::rag_provenance::kChunk, &models.chunk},
                            std::pair{vantor::rag_provenance::kAccountabilityAnchor, &models.anchor}}) {
    auto found = x.lookup_model(name);
    if (!found) return std::unexpected(store(std::move(found.error())));
    *slot = std::move(*found);
  }
  return models;
}

// Writes every row of the staged write inside the open transaction.
async::Task<Result<void, StoreWriteError>> write_rows(Tx& tx, const LandingModels& models, const StagedWrite& staged) {
  // The rows go one after another through the single transaction. A failure returns at once
  // without a rollback; that is left to land, which owns the transaction.
  for (const IndexEntry& entry : staged.index_entries) {
    auto verifying = insert_or_verify(tx, "IndexEntry", *models.index_entry, store_write::index_entry_row(entry),
                                      entry.id, staged.tenant);
    auto ok = co_await std::move(verifying);
    if (!ok) co_return std::unexpected(std::move(ok.error()));
  }
  for (const Chunk& chunk : staged.chunks) {
    auto verifying =
        insert_or_verify(tx, "Chunk", *models.chunk, store_write::chunk_row(chunk), chunk.id, staged.tenant);
    auto ok = co_await std::move(verifying);
    if (!ok) co_return std::unexpected(std::move(ok.error()));
  }
  for (const AccountabilityAnchor& anchor : staged.anchors) {
    auto landing = land_anchor(tx, *models.anchor, anchor, staged.tenant);
    auto ok = co_await std::move(landing);
    if (!ok) co_return std::unexpected(std::move(ok.error()));
  }
  co_return Result<void, StoreWriteError>{};
}

}  // namespace store_write_ops

// Once Gate and Store are ruled out, Message is the only alternative left, so the final std::get
// finds its type. A new alternative in the variant needs its own branch above it.
std::string StoreWriteError::to_string() const {
  if (const auto* gate = std::get_if<Gate>(&kind)) return "confirm-ledger gate: " + gate->error.to_string();
  if (const auto* s = std::get_if<Store>(&kind)) return "store write error: " + s->error.to_string();
  return std::get<Message>(kind).text;
}

DistillError map_landing_error(const StoreWriteError& error) {
  if (const auto* gate = std::get_if<StoreWriteError::Gate>(&error.kind)) return gate->error;
  // Only a tenant refusal is singled out among store errors; any other one falls through to
  // PassFailed with its rendered text.
  if (const auto* s = std::get_if<StoreWriteError::Store>(&error.kind))
    if (s->error.as<vantor::VantorError::TenantRequired>()) return DistillError(DistillError::Kind::TenantScopeRequired);
  return DistillError::pass_failed(error.to_string());
}

namespace store_write {

// Lists are stored as JSON text in one column, so rows_equal compares that text and not the parsed
// items.
std::string json_text_column(const std::vector<std::string>& items) { return json_string_array(items); }

core::ValueMap index_entry_row(const IndexEntry& e) {
  core::ValueMap row;
  row.insert("id", core::Value(e.id));
  row.insert("description", core::Value(e.description));
  row.insert("chunk_refs", core::Value(json_text_column(e.chunk_refs)));
  row.insert("accountability_anchors", core::Value(json_text_column(e.accountability_anchors)));
  row.insert("coverage_status", core::Value(e.coverage_status));
  row.insert("classification", core::Value(e.classification));
  row.insert("owning_level", core::Value(e.owning_level));
  row.insert("cascade_scope", core::Value(e.cascade_scope));
  row.insert("distill_session", core::Value(e.distill_session));
  // An unset tag leaves the column out instead of writing a null. rows_equal then does not look at
  // a tag that is already stored.
  if (e.framework_tag) row.insert("framework_tag", core::Value(*e.framework_tag));
  return row;
}

// Each column set here takes part in the comparison with a stored chunk, so a change to the
// content, the source reference or the sensitivity under the same id is refused as a conflict.
core::ValueMap chunk_row(const Chunk& c) {
  core::ValueMap row;
  row.insert("id", core::Value(c.id));
  row.insert("content", core::Value(c.content));
  row.insert("source_ref", core::Value(source_ref_json(c.source_ref)));
  row.insert("index_key", core::Value(c.index_key));
  row.insert("accountability_anchors", core::Value(json_text_column(c.accountability_anchors)));
  row.insert("sensitivity", core::Value(c.sensitivity));
  return row;
}

// The chunk references here are those of the current landing only; land_anchor merges in the
// stored ones when the anchor already exists.
core::ValueMap anchor_row(const AccountabilityAnchor& a) {
  core::ValueMap row;
  row.insert("id", core::Value(a.id));
  row.insert("anchor", core::Value(a.anchor));
  row.insert("chunk_refs", core::Value(json_text_column(a.chunk_refs)));
  row.insert("origin", core::Value(a.origin));
  return row;
}

// The check runs one way: a column missing from `stored` makes the rows differ, an extra column in
// `stored` does not. An empty `fresh` equals any row.
bool rows_equal(const core::ValueMap& fresh, const core::ValueMap& stored) {
  for (const auto& [key, value] : fresh) {
    const core::Value* other = stored.find(key.view());
    if (!other || !(*other == value)) return false;
  }
  return true;
}

Result<std::vector<std::string>, StoreWriteError> merge_chunk_refs(const std::vector<std::string>& fresh,
                                                                   const core::ValueMap& stored) {
  // The ordered set both removes duplicates and sorts, so the resulting list does not depend on
  // which landing came first.
  std::set<std::string> merged(fresh.begin(), fresh.end());
  const core::Value* column = stored.find("chunk_refs");
  if (column && column->is_string()) {
    auto ids = core::json::read<std::vector<std::string>>(column->as_string().view());
    // Unreadable stored references are an error rather than an empty list, since going on would
    // overwrite them with the fresh ones.
    if (!ids)
      return std::unexpected(store_write_ops::message("JSON column serialization failed: " + ids.error().to_string()));
    merged.insert(ids->begin(), ids->end());
  }
  return std::vector<std::string>(merged.begin(), merged.end());
}

// Runs its checks from the ledger outward and opens the transaction last, so a refusal up to that
// point needs no rollback. The ledger is held by reference and must outlive the task; the other
// arguments are owned by the coroutine.
async::Task<Result<LandingCounts, StoreWriteError>> land(std::shared_ptr<vantor::express::VantorExpress> x,
                                                         ConfirmLedger& ledger, std::string principal,
                                                         StagedWrite staged) {
  using namespace store_write_ops;
  auto entry = ledger.confirm(staged.ingest_id, principal);
  if (!entry) co_return std::unexpected(StoreWriteError{StoreWriteError::Gate{std::move(entry.error())}});
  // A ledger call that succeeds is not enough: the entry it returns may carry another disposition,
  // and only Confirmed lets the write go on.
  if (entry->disposition != LedgerDisposition::Confirmed)
    co_return std::unexpected(
        message(fmt::format("ingest '{}' not confirmed (disposition {}); persist refused fail-closed (\u00a76.2)",
                            staged.ingest_id, disposition_name(entry->disposition))));
  // Only a tenant that is present but blank, such as "  ", is refused here. An absent one is
  // passed on to the store calls as it is.
  if (staged.tenant && core::utf8::trim_white_space(*staged.tenant).empty())
    co_return std::unexpected(store(VantorError::TenantRequired{"IndexEntry"}));
  auto models = resolve_models(*x);
  if (!models) co_return std::unexpected(std::move(models.error()));
  if (auto ok = vantor::reservoir::check_caller_boundary(x->engine()->reservoir_binding()); !ok)
    co_return std::unexpected(store(std::move(ok.error())));
  auto beginning = vantor::connection::begin(*x->engine());
  auto begun = co_await std::move(beginning);
  if (!begun) co_return std::unexpected(store(std::move(begun.error())));
  // `begun` keeps the transaction alive for the rest of the coroutine; `tx` is only a reference
  // into it.
  Tx& tx = **begun;
  auto writing = write_rows(tx, *models, staged);
  auto written = co_await std::move(writing);
  if (!written) {
    // The write error is moved into abandon and comes back after the rollback has run, so the
    // caller sees why the landing failed and not how the rollback went.
    auto abandoning = abandon(tx, std::move(written.error()));
    co_return std::unexpected(co_await std::move(abandoning));
  }
  auto committing = tx.commit();
  auto committed = co_await std::move(committing);
  if (!committed) co_return std::unexpected(store(std::move(committed.error())));
  // The caches are dropped after the commit, because a read between an earlier invalidation and
  // the commit could fill them again with the old rows. The rows are durable by now, so an error
  // from this loop does not undo them.
  for (const auto& model : {models->index_entry, models->chunk, models->anchor}) {
    auto invalidating = x->invalidate_model_cache(model, staged.tenant);
    auto invalidated = co_await std::move(invalidating);
    if (!invalidated) co_return std::unexpected(store(std::move(invalidated.error())));
  }
  // These are the sizes of the staged lists, so a row that was already stored and equal counts as
  // well.
  co_return LandingCounts{staged.index_entries.size(), staged.chunks.size(), staged.anchors.size()};
}

}  // namespace store_write

namespace embed_persist {

namespace embed_persist_ops {

using core::Value;
using Tx = vantor::connection::VantorTransaction;

// The flag is set while the typed store error is still at hand, because the text alone could not
// tell a tenant refusal from other failures later.
struct Failure {
  bool tenant_refusal = false;
  std::string text;
};

Failure store_failure(const vantor::VantorError& error) {
  return Failure{error.as<vantor::VantorError::TenantRequired>() != nullptr,
                 "embedding store write error: " + error.to_string()};
}

core::ValueMap embedding_row(const std::string& id, std::string literal, const EmbeddingWrite& w,
                             const std::string& model, const std::string& space) {
  core::ValueMap row;
  row.insert("id", Value(id));
  row.insert("vector", Value(std::move(literal)));
  row.insert("target_kind", Value(target_kind_text(w.target_kind)));
  row.insert("target_id", Value(w.target_id));
  row.insert("model", Value(model));
  row.insert("space", Value(space));
  return row;
}

// Stores one vector and links its target to it, in that order, within the caller's transaction. It
// does not roll back itself; store_embeddings does so on any failure returned from here.
async::Task<Result<void, Failure>> write_one(Tx& tx, vantor::model::ModelDefinition embedding,
                                             vantor::model::ModelDefinition target, EmbeddingWrite w,
                                             std::string model, std::string space,
                                             std::optional<std::string> tenant) {
  // The vector is formatted before anything is written, so one that cannot be written as a literal
  // fails without touching the store for this target.
  auto literal = vantor::query::format_vector_literal(w.vector);
  if (!literal)
    co_return std::unexpected(
        Failure{false, fmt::format("embedding for target '{}': {}", w.target_id, literal.error().to_string())});
  // The id is computed from the space, the target kind and the target id, but not from the model.
  // Embedding the same target again in the same space thus updates its row instead of adding a
  // second one.
  const std::string id = embedding_id(space, w.target_kind, w.target_id);
  auto upserting = tx.upsert(embedding, embedding_row(id, std::move(*literal), w, model, space), tenant);
  auto upserted = co_await std::move(upserting);
  if (!upserted) co_return std::unexpected(store_failure(upserted.error()));
  core::ValueMap patch;
  patch.insert("embedding_ref", Value(id));
  // The name is copied now because `target` is moved into the update call, and the message below
  // still needs it.
  const std::string target_name = target.name;
  auto updating = tx.update(std::move(target), Value(w.target_id), std::move(patch), tenant);
  auto updated = co_await std::move(updating);
  if (!updated) co_return std::unexpected(store_failure(updated.error()));
  // An update that matches no row is a successful call for the store, so it has to be checked
  // separately. Without this test an embedding could be kept for a target that does not exist.
  if (updated->kind == vantor::connection::WriteOutcome::Kind::NoMatch)
    co_return std::unexpected(
        Failure{false, "embedding store write error: record not found after update in model " + target_name});
  co_return Result<void, Failure>{};
}

// A tenant refusal is reported by its kind alone. Other failures name the ingest, because its rows
// were committed earlier and stay in place without embeddings.
DistillError unlanded(const Failure& failure, const std::string& ingest_id) {
  if (failure.tenant_refusal) return DistillError(DistillError::Kind::TenantScopeRequired);
  return DistillError::pass_failed(fmt::format(
      "{} (the rows of ingest '{}' landed without embeddings; none of this confirm's embeddings were stored)",
      failure.text, ingest_id));
}

}  // namespace embed_persist_ops

async::Task<Result<EmbeddingCounts, DistillError>> store_embeddings(
    std::shared_ptr<vantor::express::VantorExpress> x, std::string space, std::string model,
    std::optional<std::string> tenant, std::vector<EmbeddingWrite> writes, std::string ingest_id) {
  using namespace embed_persist_ops;
  EmbeddingCounts counts;
  // With nothing to write, no model is looked up and no transaction is opened; the counts are
  // zero.
  if (writes.empty()) co_return counts;
  vantor::express::ModelPtr models[3];
  // The order matters: `models` is filled by the same index, and the code below relies on 0 being
  // Embedding, 1 IndexEntry and 2 Chunk.
  const std::string_view names[3] = {vantor::rag_provenance::kEmbedding, vantor::rag_provenance::kIndexEntry,
                                     vantor::rag_provenance::kChunk};
  for (int i = 0; i < 3; ++i) {
    auto found = x->lookup_model(names[i]);
    if (!found) co_return std::unexpected(unlanded(store_failure(found.error()), ingest_id));
    models[i] = std::move(*found);
  }
  auto beginning = vantor::connection::begin(*x->engine());
  auto begun = co_await std::move(beginning);
  if (!begun) co_return std::unexpected(unlanded(store_failure(begun.error()), ingest_id));
  Tx& tx = **begun;
  for (const EmbeddingWrite& w : writes) {
    const bool description = w.target_kind == EmbeddingTargetKind::Description;
    // A description embedding patches an index entry, any other kind patches a chunk.
    auto writing = write_one(tx, *models[0], description ? *models[1] : *models[2], w, model, space, tenant);
    auto written = co_await std::move(writing);
    if (!written) {
      // This also undoes the earlier writes of the call: if the third of five fails, the first two
      // are gone too. The rollback's own result is dropped in favour of the write error.
      auto rolling = tx.rollback();
      (void)co_await std::move(rolling);
      co_return std::unexpected(unlanded(written.error(), ingest_id));
    }
    // The counts leave this function only after the commit, so writes that were rolled back are
    // not reported. Three descriptions and five chunks give 3 and 5.
    ++(description ? counts.descriptions : counts.chunks);
  }
  auto committing = tx.commit();
  auto committed = co_await std::move(committing);
  if (!committed) co_return std::unexpected(unlanded(store_failure(committed.error()), ingest_id));
  // The target models are included because their rows gained a new "embedding_ref"; cached copies
  // of them would still lack it.
  for (int i = 0; i < 3; ++i) {
    auto invalidating = x->invalidate_model_cache(models[i], tenant);
    auto invalidated = co_await std::move(invalidating);
    if (!invalidated) co_return std::unexpected(unlanded(store_failure(invalidated.error()), ingest_id));
  }
  co_return counts;
}

}  // namespace embed_persist

}  // namespace verided::distill
