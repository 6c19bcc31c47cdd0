// Pricing one accounted LLM call: the agent's accounting turns a call's outcome and the
// provider receipt into money only when the receipt proves exactly one provider request was
// sent for this very call under the expected pricing profile. Anything else (another
// profile, no receipt, a receipt of another call, a retried or an unsent request, a failed
// call) is refused with a reason, so a call is never billed twice or billed on a guess.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/service_errors.hpp"

namespace verided::pellix::llm {

struct PricingProfile {
  std::string label;  // the identifying text shown with the priced call
  std::string profile_id;
  std::uint32_t version = 0;
  double prompt_price_per_token = 0;
  double completion_price_per_token = 0;
};

// Why a call failed, as the accounting records it.
enum class CallDisposition : std::uint8_t { Failed, Refused, TimedOut, Cancelled, Unavailable };

// The receipt is the client's own (`CallReceipt`): `attempts` counts the provider requests
// sent for the call, more than one meaning it was retried.
struct CompletedCall {
  TokenUsage usage;
  CallReceipt receipt;
};

struct FailedCall {
  CallDisposition disposition = CallDisposition::Failed;
  std::optional<CallReceipt> receipt;
};

using CallOutcome = std::variant<CompletedCall, FailedCall>;

struct PricedCall {
  PricingProfile profile;
  core::Uuid request_id;
  TokenUsage usage;
  std::uint64_t microdollars = 0;
};

// "failed", "refused", "timed_out", "cancelled", "unavailable".
std::string_view disposition_name(CallDisposition disposition);

struct AccountingRefusal {
  enum class Kind : std::uint8_t {
    ProfileMismatch,  // expected and actual profile ids
    Refused,          // with the call's disposition, or without one
    Retried,          // extra provider requests
    Cost,             // the cost could not be counted in microdollars
  };
  Kind kind = Kind::Refused;
  std::string expected_profile;
  std::string actual_profile;
  std::optional<CallDisposition> disposition;
  std::uint32_t extra_requests = 0;
  std::optional<CostError> cost;

  std::string to_string() const;
};

Result<PricedCall, AccountingRefusal> price_accounted_call(const PricingProfile& profile,
                                                           std::string_view expected_profile_id,
                                                           const core::Uuid& request_id,
                                                           const CallOutcome& outcome);

}  // namespace verided::pellix::llm
