// The write side of distillation: the column maps of the three landed models, the durable
// landing of a confirmed staged write in one transaction, and the embedding store, which
// writes the Embedding rows of one confirm and points their targets at them, also in one
// transaction.
//
// The landing re-asks the confirm-ledger first and writes nothing unless the ingest is
// confirmed. Rows already stored with equal columns are accepted, a changed one is refused
// and the whole landing rolled back; an anchor shared with an earlier landing of the same
// tenant merges its chunk references, one held by another tenant fails the landing.
//
// Thread safety: coroutines without shared state of their own; the ledger takes its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "distill/error.hpp"
#include "distill/ledger.hpp"
#include "distill/records.hpp"
#include "vantor/error.hpp"
#include "vantor/express/express.hpp"

namespace verided::distill {

struct StoreWriteError {
  struct Gate {
    DistillError error;
  };
  struct Store {
    vantor::VantorError error;
  };
  // Every other kind: its rendered message.
  struct Message {
    std::string text;
  };
  std::variant<Gate, Store, Message> kind;

  std::string to_string() const;
};

// The landing's error as the engine reports it: the ledger's own error unchanged, the
// framework's tenant refusal as TenantScopeRequired, anything else PassFailed.
DistillError map_landing_error(const StoreWriteError& error);

struct LandingCounts {
  std::uint64_t index_entries = 0;
  std::uint64_t chunks = 0;
  std::uint64_t anchors = 0;
};

namespace store_write {

core::ValueMap index_entry_row(const IndexEntry& entry);
core::ValueMap chunk_row(const Chunk& chunk);
core::ValueMap anchor_row(const AccountabilityAnchor& anchor);
std::string json_text_column(const std::vector<std::string>& items);

// Every column of `fresh` is in `stored` with an equal value.
bool rows_equal(const core::ValueMap& fresh, const core::ValueMap& stored);
// The sorted, de-duplicated union of `fresh` and the stored "chunk_refs" (a text column
// holding a JSON array of strings; any other value counts as none).
Result<std::vector<std::string>, StoreWriteError> merge_chunk_refs(const std::vector<std::string>& fresh,
                                                                   const core::ValueMap& stored);

async::Task<Result<LandingCounts, StoreWriteError>> land(std::shared_ptr<vantor::express::VantorExpress> store,
                                                         ConfirmLedger& ledger, std::string principal,
                                                         StagedWrite staged);

}  // namespace store_write

struct EmbeddingCounts {
  std::uint64_t descriptions = 0;
  std::uint64_t chunks = 0;
};

namespace embed_persist {

// Upserts one Embedding row per write and sets its target's "embedding_ref", all in one
// transaction: either every write of the call is stored or none. `ingest_id` names the
// ingest whose rows, already landed, a failure leaves without embeddings.
async::Task<Result<EmbeddingCounts, DistillError>> store_embeddings(
    std::shared_ptr<vantor::express::VantorExpress> store, std::string space, std::string model,
    std::optional<std::string> tenant, std::vector<EmbeddingWrite> writes, std::string ingest_id);

}  // namespace embed_persist

}  // namespace verided::distill
