/*
 * Gates durable ingest writes in two steps. A hold passes the clearance gate, must be placed in
 * the Held zone, enters the action queue and is kept under its ingest id together with the queue's
 * action id. A confirm looks that ingest up, approves the queued action and moves the write from
 * the held map to the entry list. The index map finds entries by position, which stays valid
 * because entries are only appended.
 */
#include "distill/ledger.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "governance/envelopes.hpp"
#include "vrix/identifier.hpp"

namespace verided::distill {

namespace ledger_ops {

core::UtcNanos now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Lower-case spelling for the JSON entry, where disposition_name gives the capitalised one. A
// value outside the enum comes out as "refused", never as a confirmation.
std::string_view disposition_wire(LedgerDisposition d) {
  switch (d) {
    case LedgerDisposition::Confirmed: return "confirmed";
    case LedgerDisposition::Held: return "held";
    case LedgerDisposition::Refused: return "refused";
  }
  return "refused";
}

DistillError governance_failed(std::string text) {
  return DistillError(DistillError::Kind::GovernanceVerificationFailed, std::move(text));
}

}  // namespace ledger_ops

std::string_view disposition_name(LedgerDisposition disposition) {
  switch (disposition) {
    case LedgerDisposition::Confirmed: return "Confirmed";
    case LedgerDisposition::Held: return "Held";
    case LedgerDisposition::Refused: return "Refused";
  }
  return "Refused";
}

// Keys are written in a fixed order and the compartments come sorted out of their std::set, so
// equal entries give identical text.
std::string to_json(const LedgerEntry& e) {
  using core::json::write_string;
  std::string out = "{\"ingest_id\":";
  write_string(out, e.ingest_id);
  out += ",\"confirmed_by\":";
  write_string(out, e.confirmed_by);
  out += ",\"evaluated\":{\"who\":";
  write_string(out, governance::classification_name(e.who));
  out += ",\"subtree_classification\":";
  write_string(out, governance::classification_name(e.subtree_classification));
  out += ",\"sensitivity\":{\"level\":";
  write_string(out, governance::classification_name(e.sensitivity.level));
  out += ",\"compartments\":[";
  bool first = true;
  for (const auto& c : e.sensitivity.compartments) {
    if (!first) out += ',';
    first = false;
    write_string(out, c);
  }
  out += "]}},\"verdict_zone\":";
  write_string(out, governance::gradient_zone_wire(e.verdict_zone));
  out += ",\"disposition\":";
  write_string(out, ledger_ops::disposition_wire(e.disposition));
  out += '}';
  return out;
}

Result<void, DistillError> clearance_gate(ClassificationLevel who, ClassificationLevel subtree,
                                          const Sensitivity& sensitivity) {
  // The stricter of the two levels sets the bar: a Confidential subtree with Secret sensitivity
  // needs a Secret principal. Compartments count only once that bar reaches Secret, and then they
  // refuse everyone, even a TopSecret principal, because no compartment clearance is passed in to
  // compare. The same compartments on Confidential data do not block.
  const auto required = std::max(level_rank(subtree), level_rank(sensitivity.level));
  const bool compartmented = required >= level_rank(ClassificationLevel::Secret) && !sensitivity.compartments.empty();
  if (level_rank(who) < required || compartmented)
    return std::unexpected(DistillError(DistillError::Kind::ConfirmClearanceRefused));
  return {};
}

ConfirmLedger::ConfirmLedger(governance::Address role) : role_(std::move(role)) {}

governance::GovernanceVerdict ConfirmLedger::evaluate_confirm_action(const std::string& role_text) const {
  const auto envelope = governance::unconstrained_snapshot(role_).envelope;
  return governance::evaluate_gradient(kConfirmAction, role_text, envelope, {}, nullptr, std::nullopt);
}

Result<governance::GovernanceVerdict, DistillError> ConfirmLedger::hold(HoldRequest request) {
  using namespace ledger_ops;
  auto cleared = clearance_gate(request.who, request.subtree_classification, request.sensitivity);
  if (!cleared) return std::unexpected(cleared.error());
  const std::string role_text = role_.text();
  governance::GovernanceVerdict verdict = evaluate_confirm_action(role_text);
  // Any other zone stops here, before anything is queued or stored, so a gradient that places the
  // action elsewhere cannot lead to a write that skips confirmation.
  if (verdict.zone != governance::GradientZone::Held)
    return std::unexpected(governance_failed(fmt::format(
        "durable ingest write for action '{}' resolved to zone '{}', expected 'held' \u2014 the confirm-ledger is the "
        "sole no-bypass gate; refusing fail-closed (register the action on NEVER_DELEGATED_ACTIONS)",
        kConfirmAction, governance::zone_name(verdict.zone))));
  governance::HeldAction action;
  action.role_address = role_text;
  action.action = std::string(kConfirmAction);
  action.original_verdict = verdict;
  action.created_at = now();
  // Queued before the held map is touched, because the held write needs the action id; a failed
  // store leaves no held write behind.
  auto id = queue_.put(std::move(action));
  if (!id) return std::unexpected(governance_failed("hold-queue store failed: " + id.error().message()));
  std::lock_guard lock(mu_);
  // The key is copied out first, since the next statement moves the request that owns the id.
  std::string key = request.ingest_id;
  held_.insert_or_assign(std::move(key), HeldWrite{std::move(request), *id});
  return verdict;
}

Result<LedgerEntry, DistillError> ConfirmLedger::confirm(const std::string& ingest_id, const std::string& principal) {
  using namespace ledger_ops;
  // Comes before the lookup, so a bad principal is refused even for an ingest that already has an
  // entry.
  if (auto refusal = vrix::validate_identifier(principal))
    return std::unexpected(DistillError(DistillError::Kind::ConfirmPrincipalRefused, std::string(*refusal)));
  const std::string recorded(core::utf8::trim_white_space(principal));
  std::lock_guard lock(mu_);
  // A repeated confirm returns the first entry with its original confirmer and does not touch the
  // queue again.
  if (auto found = index_.find(ingest_id); found != index_.end()) return entries_[found->second];
  auto held = held_.find(ingest_id);
  if (held == held_.end()) return std::unexpected(DistillError(DistillError::Kind::UnknownIngest, ingest_id));
  const HoldRequest& request = held->second.request;
  auto cleared = clearance_gate(request.who, request.subtree_classification, request.sensitivity);
  if (!cleared) return std::unexpected(cleared.error());
  governance::ApprovalState approved{governance::ApprovalState::Approved{recorded, now()}};
  // The queue is updated before the ledger changes: if this fails, the write is still held and no
  // entry exists, so the confirm can be tried again.
  auto resolved = queue_.update_state(held->second.action_id, std::move(approved));
  if (!resolved) return std::unexpected(governance_failed("hold-queue drain failed: " + resolved.error().message()));
  LedgerEntry entry{ingest_id,           recorded, request.who, request.subtree_classification, request.sensitivity,
                    governance::GradientZone::Held, LedgerDisposition::Confirmed};
  // The size before the append is the new entry's position: with two entries present, 2 is stored
  // and the push fills slot 2.
  index_.emplace(ingest_id, entries_.size());
  entries_.push_back(entry);
  // Must stay after the entry is built, since `request` refers into the node erased here.
  held_.erase(held);
  return entry;
}

std::optional<LedgerEntry> ConfirmLedger::entry(const std::string& ingest_id) const {
  std::lock_guard lock(mu_);
  auto found = index_.find(ingest_id);
  if (found == index_.end()) return std::nullopt;
  return entries_[found->second];
}

std::size_t ConfirmLedger::entry_count() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace verided::distill
