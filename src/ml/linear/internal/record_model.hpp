// Boxes a fitted record behind FittedModel; prediction is the record's own predict overload,
// found by argument-dependent lookup on the record type.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/estimator.hpp"

namespace verided::ml::linear::internal {

// A free function because RecordModel's own member predict would hide the namespace-scope
// overloads: unqualified lookup that finds a class member stops argument-dependent lookup.
template <class Record>
Result<std::vector<double>, core::MlError> predict_record(const Record& record,
                                                          core::MatrixView x) {
  return predict(record, x);
}

template <class Record>
class RecordModel final : public core::FittedModel {
 public:
  explicit RecordModel(Record record) : record_(std::move(record)) {}
  const Record& record() const { return record_; }
  Result<std::vector<double>, core::MlError> predict(core::MatrixView x) const override {
    return predict_record(record_, x);
  }
  std::optional<Result<std::vector<double>, core::MlError>> binary_scores(core::MatrixView x) const override {
    if constexpr (requires { decision_scores(record_, x); }) return core::two_class_decision(decision_scores(record_, x));
    return std::nullopt;
  }
  std::optional<Result<core::Matrix, core::MlError>> class_decisions(core::MatrixView x) const override {
    // The requires test is settled at compile time for each record type. One with no
    // decision_scores overload yields nullopt, meaning no scores exist, while a scoring that fails
    // yields an engaged optional holding the error.
    if constexpr (requires { decision_scores(record_, x); }) return decision_scores(record_, x);
    return std::nullopt;
  }
  Result<void, core::MlError> check_fitted_values() const override { return core::check_record_finite(record_); }

 private:
  Record record_;
};

template <class Record>
Result<std::unique_ptr<core::FittedModel>, core::MlError> boxed(
    Result<Record, core::MlError> fitted) {
  // A failed fit allocates no model and hands its error on; otherwise the record is moved into the
  // model, which owns it from then on.
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<RecordModel<Record>>(std::move(*fitted));
}

}  // namespace verided::ml::linear::internal
