/*
 * Puts an identity and a read-back on top of a ledger that does the actual storing. The coroutine
 * forms only wrap the `_now` forms and never suspend for other work. The free functions settle how
 * a tier is spelled and whether two versions share a chain; make_chain_id has to build the
 * identity for tier_text to recognise loosely written tiers.
 */
#include "delegate/audit/chain.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"

namespace verided::delegate::audit {

AuditChainEngine::AuditChainEngine(DelegateChainId id)
    : AuditChainEngine(std::move(id), std::make_shared<vrix::InMemoryLedger>(kChainRetention)) {}

AuditChainEngine::AuditChainEngine(DelegateChainId id, std::shared_ptr<vrix::Ledger> ledger)
    : id_(std::move(id)), ledger_(std::move(ledger)) {}

Result<vrix::LedgerEntry, vrix::VrixError> AuditChainEngine::append_now(vrix::LedgerContent content) const {
  VERIDED_TRY(id, ledger_->append(std::move(content)));
  // append yields only the id, so the stored entry needs a second call. An error from here on does
  // not mean that nothing was appended, and a caller that simply retries may record the content
  // twice.
  VERIDED_TRY(found, ledger_->get(*id));
  if (!found->has_value()) {
    return unexpected(vrix::VrixError(vrix::errors::Internal{
        fmt::format("ledger reported entry {} appended but it is not retrievable", id->to_string())}));
  }
  return std::move(**found);
}

async::Task<Result<vrix::LedgerEntry, vrix::VrixError>> AuditChainEngine::append(vrix::LedgerContent content) const {
  co_return append_now(std::move(content));
}

Result<std::optional<vrix::LedgerEntry>, vrix::VrixError> AuditChainEngine::head_now() const {
  VERIDED_TRY(text, ledger_->export_json());
  auto entries = vrix::read_entries(*text);
  if (!entries) return unexpected(vrix::VrixError(vrix::errors::Serialization{entries.error().to_string()}));
  if (entries->empty()) return std::optional<vrix::LedgerEntry>();
  // Relies on the export listing entries oldest first.
  return std::optional<vrix::LedgerEntry>(std::move(entries->back()));
}

async::Task<Result<std::optional<vrix::LedgerEntry>, vrix::VrixError>> AuditChainEngine::head() const {
  co_return head_now();
}

DelegateChainId make_chain_id(std::string spec_version, std::string_view tier) {
  // A working copy used only for matching: " On-Prem " becomes "on_prem" and selects that tier,
  // while " Edge-1 " matches nothing and is stored with its blanks, capital and hyphen.
  std::string normal(core::utf8::trim_white_space(tier));
  for (char& c : normal) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  DelegateChainId id{std::move(spec_version), std::string(tier)};
  if (normal == "on_prem" || normal == "onprem") id.tier = "on_prem";
  if (normal == "cloud") id.tier = "cloud";
  return id;
}

std::string_view tier_text(const DelegateChainId& id) {
  // make_chain_id stores the two named tiers by their canonical spelling; a custom text never
  // equals either, since it would have selected that tier.
  if (id.tier == "on_prem") return "on-prem";
  // The view borrows from `id` and must not outlive it.
  return id.tier;
}

std::string_view major_version(std::string_view spec_version) {
  // Without a dot, find gives npos, which substr takes as the whole length.
  return spec_version.substr(0, spec_version.find('.'));
}

bool requires_reroot(const DelegateChainId& id, std::string_view target) {
  // From "1.4", a target of "1.9" stays on the chain and "2.0" does not; "01.0" also counts as a
  // change, as no number is parsed.
  return major_version(target) != major_version(id.spec_version);
}

vrix::LedgerContent evidence(core::json::JsonObject members) {
  return vrix::LedgerEvidence{core::json::Json(std::move(members))};
}

}  // namespace verided::delegate::audit
