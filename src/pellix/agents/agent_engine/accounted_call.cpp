/*
 * Wraps a chat call in ledger bookkeeping: an entry is appended before the send, filled in once
 * the client answers, and read back when the call is priced. `accounted_chat` carries the index
 * from `open` across the await to `settle_slot`; that index is the only link between a running
 * call and its entry, and it stays valid because entries are appended and not removed. One mutex
 * guards the entries and the profile together, and it is not held across a suspension.
 */
#include "pellix/agents/agent_engine/accounted_call.hpp"

#include <chrono>
#include <utility>

#include "pellix/llm/chat.hpp"
#include "pellix/llm/client_error.hpp"

namespace verided::pellix::agents {

namespace {

// Stands for the three cases `price` turns away by itself: an unknown index, an open entry and an
// entry without usage.
llm::AccountingRefusal no_usable_receipt() {
  llm::AccountingRefusal refusal;
  refusal.kind = llm::AccountingRefusal::Kind::Refused;
  return refusal;
}

// Only a usage the client checked, with its receipt, can be billed; anything else would be
// priced on figures nobody vouched for.
UsageRecord usage_of_reply(const llm::UsageVerdict& verdict) {
  // Any other verdict makes `get_if` return null and the usage empty, so the entry is settled yet
  // `price` refuses it.
  const auto* verified = std::get_if<llm::UsageVerdict::Verified>(&verdict.kind);
  if (verified == nullptr) return std::nullopt;
  return llm::CallOutcome{llm::CompletedCall{
      llm::TokenUsage{verified->prompt_tokens, verified->completion_tokens, verified->total_tokens},
      verified->receipt}};
}

// Tells a timeout and a blocked send apart from the rest; a kind without its own case, including
// one added later, counts as Failed.
llm::CallDisposition disposition_of(const llm::LlmClientError& error) {
  using Kind = llm::LlmClientError::Kind;
  switch (error.kind()) {
    case Kind::RequestTimeout: return llm::CallDisposition::TimedOut;
    case Kind::SsrfBlocked:
    case Kind::UngovernedEgress: return llm::CallDisposition::Refused;
    default: return llm::CallDisposition::Failed;
  }
}

}  // namespace

// The index is the entry's position, so the first call gets 0 and the next 1. The profile id is
// read under the same lock that guards the append, so a concurrent `replace_profile` falls wholly
// before or after the booking.
std::size_t AccountingLedger::open(core::Uuid operation_id, core::Uuid request_id) {
  std::lock_guard lock(mu_);
  entries_.push_back(AccountingEntry{operation_id, request_id, profile_.profile_id, std::nullopt, std::nullopt, false});
  return entries_.size() - 1;
}

void AccountingLedger::settle_slot(std::size_t index, std::optional<std::string> outcome, UsageRecord usage) {
  std::lock_guard lock(mu_);
  if (index >= entries_.size()) return;
  AccountingEntry& entry = entries_[index];
  entry.outcome = std::move(outcome);
  entry.usage = std::move(usage);
  entry.settled = true;
}

void AccountingLedger::replace_profile(llm::PricingProfile profile) {
  std::lock_guard lock(mu_);
  profile_ = std::move(profile);
}

llm::PricingProfile AccountingLedger::profile() const {
  std::lock_guard lock(mu_);
  return profile_;
}

std::optional<AccountingEntry> AccountingLedger::entry(std::size_t index) const {
  std::lock_guard lock(mu_);
  if (index >= entries_.size()) return std::nullopt;
  return entries_[index];
}

std::vector<AccountingEntry> AccountingLedger::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::size_t AccountingLedger::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

Result<llm::PricedCall, llm::AccountingRefusal> AccountingLedger::price(std::size_t index) const {
  llm::PricingProfile profile;
  std::optional<AccountingEntry> booked;
  {
    // Profile and entry are copied under one lock so that they belong to the same moment; the
    // pricing then runs on the copies without blocking other callers.
    std::lock_guard lock(mu_);
    profile = profile_;
    if (index < entries_.size()) booked = entries_[index];
  }
  if (!booked || !booked->settled || !booked->usage) return unexpected(no_usable_receipt());
  return llm::price_accounted_call(profile, booked->profile_id, booked->request_id, *booked->usage);
}

const LedgerHandle& process_accounting_ledger() {
  // The language guarantees a single initialization even when several threads make the first call.
  static const LedgerHandle ledger = std::make_shared<AccountingLedger>();
  return ledger;
}

async::Task<Result<llm::LlmResponse, llm::AgentError>> accounted_chat(LedgerHandle ledger,
                                                                      executor::InterceptorHandle interceptor,
                                                                      std::shared_ptr<const llm::LlmClient> client,
                                                                      llm::LlmRequest request) {
  if (interceptor) {
    auto checking = executor::outbound_effect::check_async(std::move(interceptor),
                                                            executor::OutboundEffect::llm(request.model));
    const executor::CheckOutcome checked = co_await std::move(checking);
    if (!checked.allowed()) co_return unexpected(*checked.error);
  }
  // The same id goes into the request and the entry; the request must carry it before it is moved
  // into the send.
  const core::Uuid request_id = core::Uuid::new_v4();
  request.request_id = request_id;
  const std::size_t slot = ledger->open(core::Uuid::new_v4(), request_id);
  auto sending = llm::complete_with_receipt(std::move(client), std::move(request));
  auto outcome = co_await std::move(sending);
  if (!outcome) {
    // The disposition is read first because the next statement moves the error away.
    const llm::CallDisposition disposition = disposition_of(outcome.error());
    llm::AgentError error = llm::AgentError::from_llm_error(std::move(outcome.error()));
    ledger->settle_slot(slot, error.to_string(), llm::CallOutcome{llm::FailedCall{disposition, std::nullopt}});
    co_return unexpected(std::move(error));
  }
  ledger->settle_slot(slot, std::nullopt, usage_of_reply(outcome->usage));
  co_return std::move(outcome->response);
}

async::Task<Result<llm::LlmResponse, llm::AgentError>> run_accounted_completion(
    std::string model, std::string prompt, std::optional<std::string> system_prompt,
    std::shared_ptr<const llm::LlmClient> client, executor::InterceptorHandle interceptor) {
  llm::LlmRequest request;
  request.model = std::move(model);
  llm::ConversationTurn turn;
  turn.content = std::move(prompt);
  turn.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  request.messages.push_back(std::move(turn));
  request.system_prompt = std::move(system_prompt);
  auto calling = accounted_chat(process_accounting_ledger(), std::move(interceptor), std::move(client),
                                std::move(request));
  co_return co_await std::move(calling);
}

}  // namespace verided::pellix::agents
