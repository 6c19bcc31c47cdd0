/*
 * Merges two value lists in one pass over the final slots, with one cursor into the tenant values
 * and one into the statement's own. A slot equal to the next recorded position takes a tenant
 * value, and any other slot takes the next own value. With own values a, b and one tenant value T
 * at position 1, the result is a, T, b.
 */
#include "vantor/tenancy/bind_positions.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace verided::vantor::tenancy {

namespace {

InterceptError parse_failed(std::string reason) {
  return InterceptError(InterceptError::Kind::ParseFailed, std::move(reason));
}

}  // namespace

Result<MergedBinds, InterceptError> bind_tenant_positions(const std::vector<std::size_t>& positions,
                                                          const std::vector<core::Value>& tenant_values,
                                                          const std::vector<core::Value>& values,
                                                          const std::vector<std::uint8_t>& hints,
                                                          std::uint8_t tenant_hint) {
  // Without own values there can be no hints, so the tenant hint is then dropped too.
  const bool hinted = !hints.empty();
  if (hinted && hints.size() != values.size())
    return std::unexpected(parse_failed(
        fmt::format("bind hints out of step with values: {} hints for {} values", hints.size(), values.size())));
  if (positions.size() != tenant_values.size())
    return std::unexpected(parse_failed(fmt::format("tenant bind positions out of step with parameters: {} "
                                                    "positions for {} parameters",
                                                    positions.size(), tenant_values.size())));
  const std::size_t total = values.size() + tenant_values.size();
  MergedBinds out;
  out.values.reserve(total);
  std::size_t placed = 0, own = 0;
  for (std::size_t slot = 0; slot < total; ++slot) {
    // Only the next position is compared, so a repeated or descending one is never matched and
    // ends in the error below.
    if (placed < positions.size() && positions[placed] == slot) {
      out.values.push_back(tenant_values[placed]);
      if (hinted) out.hints.push_back(tenant_hint);
      ++placed;
      continue;
    }
    // Own values run out early only when some position was not reached. Position 5 with two own
    // values and one tenant value gives total 3, and slot 2 fails here.
    if (own == values.size())
      return std::unexpected(parse_failed(fmt::format(
          "tenant bind position out of range: [{}] does not fit a {}-parameter statement, so {} of {} parameters "
          "could not be placed",
          fmt::join(positions, ", "), total, tenant_values.size() - placed, tenant_values.size())));
    out.values.push_back(values[own]);
    if (hinted) out.hints.push_back(hints[own]);
    ++own;
  }
  return out;
}

}  // namespace verided::vantor::tenancy
