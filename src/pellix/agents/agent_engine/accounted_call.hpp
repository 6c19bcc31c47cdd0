// The accounted LLM call: one chat call booked in an accounting ledger before it is sent and
// settled with what came back, so that its cost can later be priced from the provider's own
// receipt rather than from a guess.
//
// `AccountingLedger` is the book: one entry per call, opened with the operation id, the
// request id the call will carry on the wire and the id of the pricing profile in force, and
// settled once with the outcome. The request id is drawn before the send and handed to the
// client, so the receipt that comes back names this very booking; a call is priced only
// when that receipt proves one provider request under the profile it was opened with.
//
// Thread safety: a ledger is shared by handle; every operation takes its one lock for the
// few moves it makes and returns copies. `accounted_chat` calls may run at once, each
// settling its own slot. The process ledger keeps every entry for the life of the process.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/accounted_pricing.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::agents {

// What a settled slot keeps of the call's usage: the outcome the pricing reads, or nothing
// when there is nothing priceable (the slot is still open, or the reply came without a
// verified usage and receipt: a mock, a road that does not check usage).
using UsageRecord = std::optional<llm::CallOutcome>;

struct AccountingEntry {
  core::Uuid operation_id;
  core::Uuid request_id;
  std::string profile_id;
  std::optional<std::string> outcome;  // set when settled: the failure text; none for a reply
  UsageRecord usage;
  bool settled = false;
};

class AccountingLedger {
 public:
  AccountingLedger() = default;
  explicit AccountingLedger(llm::PricingProfile profile) : profile_(std::move(profile)) {}
  AccountingLedger(const AccountingLedger&) = delete;
  AccountingLedger& operator=(const AccountingLedger&) = delete;

  // Appends an open entry under the profile in force and hands out its index.
  std::size_t open(core::Uuid operation_id, core::Uuid request_id);
  // The entry at `index` takes the outcome text and the usage record, replacing what it
  // held. REQUIRES: `index` was handed out by this ledger's `open`; any other index
  // changes nothing.
  void settle_slot(std::size_t index, std::optional<std::string> outcome, UsageRecord usage);

  // Entries opened afterwards record the new profile's id; pricing uses the profile in
  // force, so an entry opened under another profile is refused as a mismatch.
  void replace_profile(llm::PricingProfile profile);
  llm::PricingProfile profile() const;

  std::optional<AccountingEntry> entry(std::size_t index) const;
  std::vector<AccountingEntry> entries() const;
  std::size_t size() const;

  // The money of one settled entry, or why it is not billed: an open entry, an index not
  // handed out and an entry without a priceable usage are refused as having no usable
  // provider receipt; the rest is the pricing's own judgement.
  Result<llm::PricedCall, llm::AccountingRefusal> price(std::size_t index) const;

 private:
  mutable std::mutex mu_;
  llm::PricingProfile profile_;
  std::vector<AccountingEntry> entries_;
};

using LedgerHandle = std::shared_ptr<AccountingLedger>;

// The ledger `run_accounted_completion` books into: one per process, created on first use
// with an empty pricing profile.
const LedgerHandle& process_accounting_ledger();

// The llm-call effect on the request's model is checked first when an interceptor is given:
// an objection is the HookBlocked error "outbound llm_call to '{model}' blocked by
// governance: {reason}", a failing interceptor its own error, and neither books nor sends
// anything. Otherwise the call is opened in the ledger with a fresh operation id and a fresh
// request id (which the request then carries), sent with the receipt, and settled: a reply
// with a verified usage as the completed call with its receipt, another reply without a
// usage record, a failure with its text and disposition. The reply, or the client's failure
// as an AgentError.
// REQUIRES: `ledger` is not null.
async::Task<Result<llm::LlmResponse, llm::AgentError>> accounted_chat(LedgerHandle ledger,
                                                                      executor::InterceptorHandle interceptor,
                                                                      std::shared_ptr<const llm::LlmClient> client,
                                                                      llm::LlmRequest request);

// One user message with the prompt, stamped now, the system prompt when given, no tools and
// no sampling options, through `accounted_chat` on the process ledger.
async::Task<Result<llm::LlmResponse, llm::AgentError>> run_accounted_completion(
    std::string model, std::string prompt, std::optional<std::string> system_prompt,
    std::shared_ptr<const llm::LlmClient> client, executor::InterceptorHandle interceptor = nullptr);

}  // namespace verided::pellix::agents
