// The printed names of planning-layer enumerations whose types live with the records that
// hold them (the diagnosis, the recomposition result, the node execution verdict): one table
// each, in the enumeration's declaration order, so that the owner prints a value as
// `table[static_cast<std::size_t>(value)]` and every text shown to users comes from here.
// These are the names of prompts, messages and representations, not the JSON names.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace verided::pellix::agents {

// The failure category of a diagnosis (TRANSIENT, ... in replies).
inline constexpr std::array<std::string_view, 5> kFailureCategoryNames = {
    "Transient", "Permanent", "Resource", "Dependency", "Configuration"};

// The recovery strategy a diagnosis suggests, as the recovery prompt's line
// "Suggested strategy: " writes it.
inline constexpr std::array<std::string_view, 5> kSuggestedStrategyNames = {
    "Retry", "Replace", "Skip", "Restructure", "Abort"};

// The cause of a typed execution hold, as the monitor's message
// "typed execution hold on node '{}': {}" writes it.
inline constexpr std::array<std::string_view, 7> kTypedHoldKindNames = {
    "ReceiptBindingMismatch", "FactoryRefused",   "AccountingPending", "ExecutionFailed",
    "ExecutionUnavailable",   "ExecutionRefused", "ExecutionHeld"};

// The name of `value` in `table`.
// REQUIRES: `value` is one of the enumeration's declared values.
template <std::size_t N, class Enum>
constexpr std::string_view printed_name(const std::array<std::string_view, N>& table, Enum value) {
  return table[static_cast<std::size_t>(value)];
}

}  // namespace verided::pellix::agents
