/*
 * Chains transformers into one model, or runs several over the same input and joins their outputs.
 * Fitting a chain replaces the working data set with each step's output and collects the fitted
 * transformers; prediction and scoring replay those steps in the same order before the final model
 * gets a dense, finite matrix. A union hands the original input to each entry, then makes the
 * outputs dense and stacks them in list order. Errors travel back as values, so a failed call
 * yields no partly fitted object.
 */
#include "ml/pipeline/pipeline.hpp"

#include "ml/core/checks.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/pipeline/column_transformer.hpp"

namespace verided::ml::pipeline {

Result<FittedPipeline, MlError> Pipeline::fit(const DataSet& x,
                                              std::optional<core::VectorView> y) const {
  DataSet current = x;
  std::vector<FittedPipeline::Step> fitted;
  for (const auto& step : steps_) {
    const auto* transformer = std::get_if<TransformerStep>(&step.step);
    // The check runs as the loop reaches the step: with an estimator third in the list, two
    // transformers are fitted first, and a failure in one of them is reported instead.
    if (transformer == nullptr) {
      return std::unexpected(MlError::invalid_input(
          "estimator step found in transformer list \u2014 use final_estimator instead"));
    }
    auto done = transformer->transformer->dyn_fit_transform(current, y);
    if (!done) return std::unexpected(std::move(done.error()));
    fitted.push_back({step.name, std::move(done->first)});
    current = std::move(done->second);
  }
  // Without an estimator the last output is dropped, so here it may be sparse and y may be absent.
  if (!final_) return FittedPipeline(std::move(fitted), std::nullopt);

  // The pointer refers into current, which has to stay alive and unmodified until the estimator is
  // fitted.
  const core::Matrix* values = current.dense_values();
  if (values == nullptr) return std::unexpected(core::expected_dense_error());
  if (!y) return std::unexpected(MlError::invalid_input("final estimator requires target y"));
  // A leading composite may pass missing cells through; the estimator never learns from them.
  if (auto finite = core::check_finite(*values); !finite) return std::unexpected(std::move(finite.error()));
  auto model = final_->estimator->fit(*values, *y, core::FitOptions{});
  if (!model) return std::unexpected(std::move(model.error()));
  return FittedPipeline(std::move(fitted), FittedPipeline::Final{final_->name, std::move(*model)});
}

Result<core::Matrix, MlError> FittedPipeline::final_input(const DataSet& x) const {
  DataSet current = x;
  for (const auto& step : steps_) {
    auto out = step.transformer->dyn_transform(current);
    if (!out) return unexpected(std::move(out.error()));
    current = std::move(*out);
  }
  const core::Matrix* values = current.dense_values();
  if (values == nullptr) return unexpected(core::expected_dense_error());
  if (auto finite = core::check_finite(*values); !finite)
    return unexpected(std::move(finite.error()));
  // Returned by value because values points into current, which ends with this call.
  return *values;
}

std::optional<Result<std::vector<double>, MlError>> FittedPipeline::binary_scores(
    const DataSet& x) const {
  // An empty optional here means there is no final model, and is decided before any step runs; a
  // failing step gives an engaged optional holding its error.
  if (!final_) return std::nullopt;
  auto values = final_input(x);
  if (!values) return unexpected(std::move(values.error()));
  return final_->model->binary_scores(*values);
}

std::optional<Result<core::Matrix, MlError>> FittedPipeline::class_probabilities(const DataSet& x) const {
  if (!final_) return std::nullopt;
  auto values = final_input(x);
  if (!values) return unexpected(std::move(values.error()));
  return final_->model->class_probabilities(*values);
}

std::optional<Result<core::Matrix, MlError>> FittedPipeline::class_decisions(const DataSet& x) const {
  if (!final_) return std::nullopt;
  auto values = final_input(x);
  if (!values) return unexpected(std::move(values.error()));
  return final_->model->class_decisions(*values);
}

Result<std::vector<double>, MlError> FittedPipeline::predict(const DataSet& x) const {
  DataSet current = x;
  // Unlike binary_scores, this runs the steps before looking for the final model, so a failing
  // step is reported ahead of a missing estimator.
  for (const auto& step : steps_) {
    auto out = step.transformer->dyn_transform(current);
    if (!out) return std::unexpected(std::move(out.error()));
    current = std::move(*out);
  }
  // The not-fitted variant is the nearest to "there is nothing to predict with"; its text
  // stands where a type name would.
  if (!final_) {
    return std::unexpected(
        MlError::not_fitted("Pipeline has no final estimator \u2014 cannot predict"));
  }
  const core::Matrix* values = current.dense_values();
  if (values == nullptr) return std::unexpected(core::expected_dense_error());
  if (auto finite = core::check_finite(*values); !finite) return std::unexpected(std::move(finite.error()));
  return final_->model->predict(*values);
}

Result<std::pair<FittedFeatureUnion, DataSet>, MlError> FeatureUnion::fit_transform(
    const DataSet& x, std::optional<core::VectorView> y) const {
  using Outcome = Result<DynTransformer::FitTransformed, MlError>;
  // The outer result is a success for each entry and the transformer's own outcome sits inside it,
  // so a failed fit reaches the collecting loop as a value.
  auto fit_one = [&](std::size_t i) -> Result<Outcome, MlError> {
    return transformers_[i].transformer->dyn_fit_transform(x, y);
  };
  // Every transformer runs; the first failure in list order wins whatever finished first.
  std::vector<Outcome> outcomes;
  if (fits_in_parallel(jobs_)) {
    auto mapped = core::parallel_map(transformers_.size(), fit_one);
    if (!mapped) return std::unexpected(mapped.error());
    outcomes = std::move(*mapped);
  } else {
    for (std::size_t i = 0; i < transformers_.size(); ++i) outcomes.push_back(*fit_one(i));
  }
  std::vector<FittedFeatureUnion::Entry> fitted;
  std::vector<core::Matrix> blocks;
  // Fit and dense_block errors are met in one pass: if entry 0 fails in dense_block and entry 1
  // failed to fit, entry 0's error is returned. Names are taken by index, so outcomes must be in
  // list order.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i]) return std::unexpected(outcomes[i].error());
    auto& [transformer, output] = *outcomes[i];
    auto block = dense_block(std::move(output));
    if (!block) return std::unexpected(block.error());
    blocks.push_back(std::move(*block));
    fitted.push_back({transformers_[i].name, std::move(transformer)});
  }
  auto stacked = hstack(blocks);
  if (!stacked) return std::unexpected(stacked.error());
  return std::pair<FittedFeatureUnion, DataSet>(FittedFeatureUnion(std::move(fitted)),
                                                DataSet::dense(std::move(*stacked)));
}

Result<DataSet, MlError> FittedFeatureUnion::transform(const DataSet& x) const {
  std::vector<core::Matrix> blocks;
  blocks.reserve(fitted_.size());
  for (const auto& entry : fitted_) {
    // Entries run one after another whatever the fit setting was, and the first error skips the
    // rest.
    auto out = entry.transformer->dyn_transform(x);
    if (!out) return std::unexpected(std::move(out.error()));
    auto block = dense_block(std::move(*out));
    if (!block) return std::unexpected(block.error());
    blocks.push_back(std::move(*block));
  }
  auto stacked = hstack(blocks);
  if (!stacked) return std::unexpected(stacked.error());
  return DataSet::dense(std::move(*stacked));
}

}  // namespace verided::ml::pipeline
