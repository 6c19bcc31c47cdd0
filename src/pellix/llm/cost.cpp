/*
 * Turns a USD amount into whole microdollars through one shared conversion; the two public
 * functions differ only in the label that a refused amount carries back to the caller.
 */
#include "pellix/llm/cost.hpp"

#include <cmath>
#include <string>

#include "core/saturating.hpp"

namespace verided::pellix::llm::cost {

namespace {

Result<std::uint64_t, CostError> convert(double amount, std::string_view what) {
  // NaN and both infinities stop here, so negative infinity is an error and not 0.
  if (!std::isfinite(amount) || amount > kMaxUsd) {
    return unexpected(CostError{CostError::NotRepresentable{std::string(what), amount}});
  }
  if (amount <= 0) return 0;
  // At kMaxUsd itself the product is 2^64, one past the type's range.
  return core::saturating_cast<std::uint64_t>(std::round(amount * 1'000'000.0));
}

}  // namespace

Result<std::uint64_t, CostError> usd_to_microdollars(double amount) { return convert(amount, "USD amount"); }

Result<std::uint64_t, CostError> request_cost_microdollars(double amount) {
  return convert(amount, "computed request cost");
}

}  // namespace verided::pellix::llm::cost
