// SelectionError: what cross-validation and the searches report. Either an MlError (of the
// input check, the scorer lookup, a candidate's with_params, a fit, a predict or a metric),
// returned unchanged, or the fault of the splitter that was asked for folds. Plain value.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "ml/core/ml_error.hpp"
#include "ml/selection/splitters.hpp"

namespace verided::ml::selection {

struct SelectionError {
  std::variant<core::MlError, SplitFault> detail;

  SelectionError(core::MlError error) : detail(std::move(error)) {}
  SelectionError(SplitFault fault) : detail(std::move(fault)) {}

  bool is_fault() const { return std::holds_alternative<SplitFault>(detail); }
  // The MlError; REQUIRES: !is_fault().
  const core::MlError& ml_error() const { return std::get<core::MlError>(detail); }
  // The MlError's display text, or the fault's message as it stands.
  std::string message() const {
    if (const auto* fault = std::get_if<SplitFault>(&detail)) return fault->message;
    return std::get<core::MlError>(detail).message();
  }

  bool operator==(const SelectionError&) const = default;
};

}  // namespace verided::ml::selection
