// AuditChainEngine: the append-only, hash-chained audit chain of one delegate runtime. It
// hashes nothing itself: the trust protocol's ledger numbers, links, hashes and stamps each
// entry, and the engine adds the chain's identity, sharing, and the promise that an append
// reported as done can be read back. One engine is shared (by shared_ptr) by every writer of
// the chain: lifecycles, the egress interceptor and its posture state, and direct records,
// so their entries interleave in completion order.
//
// Thread safety: any thread; the ledger serialises appends with its own lock. Appending and
// the read-back are two lock scopes, so other appends may land between them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vrix/error.hpp"
#include "vrix/ledger.hpp"
#include "vrix/ledger_entry.hpp"

namespace verided::delegate::audit {

// The ledger of a fresh chain keeps this many entries; older ones are evicted (and logged).
inline constexpr std::size_t kChainRetention = 10000;

// Which chain this is; fixed at construction.
struct DelegateChainId {
  std::string spec_version;
  std::string tier = "on_prem";  // the deployment tier
  friend bool operator==(const DelegateChainId&, const DelegateChainId&) = default;
};

// An identity from a tier as people write it: blanks around it, capitals and "-" for "_"
// select "on_prem" (also "onprem") or "cloud"; any other text is a custom tier, kept
// exactly as given. The version is kept as given.
DelegateChainId make_chain_id(std::string spec_version, std::string_view tier);
// How the tier reads: "on-prem", "cloud", or the custom text.
std::string_view tier_text(const DelegateChainId& id);
// The version's text before its first "." (all of it without one).
std::string_view major_version(std::string_view spec_version);
// Whether moving to `target` changes the major version, compared as text: a new major
// version needs a new chain, a minor one does not.
bool requires_reroot(const DelegateChainId& id, std::string_view target);

class AuditChainEngine {
 public:
  // A chain over a fresh, empty in-memory ledger retaining kChainRetention entries.
  explicit AuditChainEngine(DelegateChainId id);
  // A chain over the given ledger, of which the engine is to be the only writer.
  AuditChainEngine(DelegateChainId id, std::shared_ptr<vrix::Ledger> ledger);

  // Appends one content and returns the entry as stored. A ledger error comes back
  // unchanged; an entry that cannot be found right after its append is the internal error
  // "ledger reported entry <id> appended but it is not retrievable".
  async::Task<Result<vrix::LedgerEntry, vrix::VrixError>> append(vrix::LedgerContent content) const;
  // The same steps, for callers without a runtime.
  Result<vrix::LedgerEntry, vrix::VrixError> append_now(vrix::LedgerContent content) const;
  // The newest entry, none for an empty chain. It reads the ledger's whole export, so it
  // costs time in proportion to the entries held.
  async::Task<Result<std::optional<vrix::LedgerEntry>, vrix::VrixError>> head() const;
  Result<std::optional<vrix::LedgerEntry>, vrix::VrixError> head_now() const;

  const DelegateChainId& chain_id() const { return id_; }
  const std::shared_ptr<vrix::Ledger>& ledger() const { return ledger_; }

 private:
  DelegateChainId id_;
  std::shared_ptr<vrix::Ledger> ledger_;
};

using ChainHandle = std::shared_ptr<const AuditChainEngine>;

// An Evidence content holding one JSON object (its members kept in key byte order).
vrix::LedgerContent evidence(core::json::JsonObject members);

}  // namespace verided::delegate::audit
