/*
 * Takes a call outcome through a fixed series of checks and returns either a priced call or the
 * first refusal reached. price_accounted_call compares the profile, locates the receipt and passes
 * it to check_receipt; only a completed call goes on to price_completed, where token counts become
 * microdollars. The order of the checks decides which reason is reported when several apply. No
 * state is kept between calls.
 */
#include "pellix/llm/accounted_pricing.hpp"

#include <fmt/format.h>

#include "pellix/llm/cost.hpp"

namespace verided::pellix::llm {

namespace {

// A disposition means the call itself failed; nullopt means the receipt could not be used.
// to_string chooses between its two refusal texts by this.
AccountingRefusal refused(std::optional<CallDisposition> disposition) {
  AccountingRefusal refusal;
  refusal.kind = AccountingRefusal::Kind::Refused;
  refusal.disposition = disposition;
  return refusal;
}

// The receipt must speak of this call and of exactly one provider request; a failed call
// with a sound receipt is still refused with its own disposition.
std::optional<AccountingRefusal> check_receipt(const CallReceipt& receipt, const core::Uuid& request_id) {
  // Identity is tested first because the attempts of another call's receipt say nothing about this
  // one.
  if (receipt.request_id != request_id) return refused(std::nullopt);
  if (receipt.attempts >= 2) {
    AccountingRefusal refusal;
    refusal.kind = AccountingRefusal::Kind::Retried;
    // Three attempts give two extra requests. The test above also keeps this unsigned subtraction
    // from wrapping at zero.
    refusal.extra_requests = receipt.attempts - 1;
    return refusal;
  }
  if (receipt.attempts == 0) return refused(std::nullopt);
  return std::nullopt;
}

Result<PricedCall, AccountingRefusal> price_completed(const PricingProfile& profile, const core::Uuid& request_id,
                                                      const CompletedCall& call) {
  // Prices are dollars per single token. With 1000 prompt tokens at 0.000002 and 500 completion
  // tokens at 0.000004, this is 0.002 + 0.002 = 0.004 dollars, or 4000 microdollars.
  const double usd = static_cast<double>(call.usage.prompt_tokens) * profile.prompt_price_per_token +
                     static_cast<double>(call.usage.completion_tokens) * profile.completion_price_per_token;
  auto micros = cost::request_cost_microdollars(usd);
  // Tests whether a value is present, not its size, so a cost of 0 microdollars still counts as
  // priced.
  if (!micros) {
    AccountingRefusal refusal;
    refusal.kind = AccountingRefusal::Kind::Cost;
    refusal.cost = micros.error();
    return unexpected(std::move(refusal));
  }
  return PricedCall{profile, request_id, call.usage, *micros};
}

}  // namespace

std::string_view disposition_name(CallDisposition disposition) {
  switch (disposition) {
    case CallDisposition::Failed: return "failed";
    case CallDisposition::Refused: return "refused";
    case CallDisposition::TimedOut: return "timed_out";
    case CallDisposition::Cancelled: return "cancelled";
    case CallDisposition::Unavailable: return "unavailable";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new one is not handled.
  return "failed";
}

std::string AccountingRefusal::to_string() const {
  switch (kind) {
    case Kind::ProfileMismatch:
      return fmt::format("pricing profile mismatch: expected '{}', got '{}'", expected_profile, actual_profile);
    case Kind::Refused:
      if (disposition) return fmt::format("accounted call refused: {}", disposition_name(*disposition));
      return "accounted call refused: no usable provider receipt";
    case Kind::Retried:
      return fmt::format("accounted call refused: retried ({} extra provider request(s))", extra_requests);
    case Kind::Cost:
      // The fields are public, so a Cost refusal can be built without its cost; the fallback text
      // covers that.
      return fmt::format("accounted call refused: {}", cost ? cost->to_string() : std::string("cost not countable"));
  }
  return "accounted call refused";
}

Result<PricedCall, AccountingRefusal> price_accounted_call(const PricingProfile& profile,
                                                           std::string_view expected_profile_id,
                                                           const core::Uuid& request_id,
                                                           const CallOutcome& outcome) {
  // Only the id is compared; the profile's version and label play no part.
  if (expected_profile_id != profile.profile_id) {
    AccountingRefusal refusal;
    refusal.kind = AccountingRefusal::Kind::ProfileMismatch;
    refusal.expected_profile = std::string(expected_profile_id);
    refusal.actual_profile = profile.profile_id;
    return unexpected(std::move(refusal));
  }
  const auto* failed = std::get_if<FailedCall>(&outcome);
  if (failed != nullptr && !failed->receipt) return unexpected(refused(failed->disposition));
  // A null failed pointer means the variant holds a CompletedCall, its only other alternative, so
  // the std::get cannot throw on a wrong type.
  const CallReceipt& receipt = failed != nullptr ? *failed->receipt : std::get<CompletedCall>(outcome).receipt;
  // Runs before the failure itself is reported: a timed-out call whose receipt shows 3 attempts is
  // refused as retried with 2 extra requests, not as timed_out.
  if (auto refusal = check_receipt(receipt, request_id)) return unexpected(std::move(*refusal));
  if (failed != nullptr) return unexpected(refused(failed->disposition));
  return price_completed(profile, request_id, std::get<CompletedCall>(outcome));
}

}  // namespace verided::pellix::llm
