#include "delegate/audit/chain.hpp"

#include <fmt/format.h>

namespace verided::delegate::audit {

AuditChainEngine::AuditChainEngine(DelegateChainId id)
    : AuditChainEngine(std::move(id), std::make_shared<vrix::InMemoryLedger>(kChainRetention)) {}

AuditChainEngine::AuditChainEngine(DelegateChainId id, std::shared_ptr<vrix::Ledger> ledger)
    : id_(std::move(id)), ledger_(std::move(ledger)) {}

Result<vrix::LedgerEntry, vrix::VrixError> AuditChainEngine::append_now(vrix::LedgerContent content) const {
  auto id = ledger_->append(std::move(content));
  if (!id) return unexpected(std::move(id.error()));
  auto found = ledger_->get(*id);
  if (!found) return unexpected(std::move(found.error()));
  if (!found->has_value()) {
    return unexpected(vrix::VrixError(vrix::errors::Internal{
        fmt::format("ledger reported entry {} appended but it is not retrievable", id->to_string())}));
  }
  return std::move(**found);
}

async::Task<Result<vrix::LedgerEntry, vrix::VrixError>> AuditChainEngine::append(vrix::LedgerContent content) const {
  co_return append_now(std::move(content));
}

vrix::LedgerContent evidence(core::json::JsonObject members) {
  return vrix::LedgerEvidence{core::json::Json(std::move(members))};
}

}  // namespace verided::delegate::audit
