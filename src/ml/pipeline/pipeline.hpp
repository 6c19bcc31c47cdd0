// Pipeline and FeatureUnion, the two compositions beside the column transformer. A Pipeline
// chains transformers, each fitted on the output of the one before, optionally ending in an
// estimator fitted on the last output; FeatureUnion fits several transformers on the same
// input and puts their outputs side by side. Both records are only read by fit, which
// returns a new fitted value; fitted values are never changed. FeatureUnion may fit its
// transformers concurrently on the data-parallel pool; everything else runs on the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/pipeline/dyn_transformer.hpp"

namespace verided::ml::pipeline {

struct TransformerStep {
  std::unique_ptr<DynTransformer> transformer;
};
struct EstimatorStep {
  std::unique_ptr<core::Estimator> estimator;
};
using PipelineStep = std::variant<TransformerStep, EstimatorStep>;

class FittedPipeline {
 public:
  struct Step {
    std::string name;
    std::unique_ptr<DynTransformer> transformer;
  };
  struct Final {
    std::string name;
    std::unique_ptr<core::FittedModel> model;
  };

  FittedPipeline(std::vector<Step> steps, std::optional<Final> final_estimator)
      : steps_(std::move(steps)), final_(std::move(final_estimator)) {}

  const std::vector<Step>& steps() const { return steps_; }
  const std::optional<Final>& final_estimator() const { return final_; }

  // x through every fitted step's dyn_transform in chain order, then the final model's
  // predict on the dense result. Without a final estimator: NotFitted carrying "Pipeline
  // has no final estimator — cannot predict" (after the steps have run). A sparse last
  // output: InvalidInput "expected dense dataset, got sparse — call to_dense() first".
  Result<std::vector<double>, MlError> predict(const DataSet& x) const;
  // x through the steps, then the final model's binary_scores (none without one, or where
  // the final model has none).
  std::optional<Result<std::vector<double>, MlError>> binary_scores(const DataSet& x) const;
  // The final model's FittedModel::binary_scores_are_shares; false without one.
  bool binary_scores_are_shares() const { return final_ && final_->model->binary_scores_are_shares(); }
  // x through the steps, then the final model's class_probabilities (none without one, or
  // where the final model has none).
  std::optional<Result<core::Matrix, MlError>> class_probabilities(const DataSet& x) const;
  // The same for the final model's class_decisions.
  std::optional<Result<core::Matrix, MlError>> class_decisions(const DataSet& x) const;

 private:
  // x through every step, dense and finite, as the final model takes it.
  Result<core::Matrix, MlError> final_input(const DataSet& x) const;

  std::vector<Step> steps_;
  std::optional<Final> final_;
};

class Pipeline {
 public:
  struct Step {
    std::string name;
    PipelineStep step;
  };
  struct Final {
    std::string name;
    std::unique_ptr<core::Estimator> estimator;
  };

  Pipeline(std::vector<Step> steps, std::optional<Final> final_estimator)
      : steps_(std::move(steps)), final_(std::move(final_estimator)) {}

  const std::vector<Step>& steps() const { return steps_; }
  const std::optional<Final>& final_estimator() const { return final_; }

  // Fits the transformer steps in order (dyn_fit_transform on the previous output, y passed
  // along). An estimator among the steps fails with InvalidInput "estimator step found in
  // transformer list — use final_estimator instead". With a final estimator the last output
  // must be dense (the dense-input error) and y present (InvalidInput "final estimator
  // requires target y"), in that order; the estimator is fitted with empty fit options.
  Result<FittedPipeline, MlError> fit(const DataSet& x, std::optional<core::VectorView> y) const;

 private:
  std::vector<Step> steps_;
  std::optional<Final> final_;
};

class FittedFeatureUnion {
 public:
  struct Entry {
    std::string name;
    std::unique_ptr<DynTransformer> transformer;
  };

  explicit FittedFeatureUnion(std::vector<Entry> fitted) : fitted_(std::move(fitted)) {}

  const std::vector<Entry>& fitted() const { return fitted_; }

  // Every fitted transformer's dyn_transform of x made dense, side by side in list order,
  // without feature names; the first error ends the call ("{} samples" ShapeMismatch for
  // outputs of different row counts).
  Result<DataSet, MlError> transform(const DataSet& x) const;

 private:
  std::vector<Entry> fitted_;
};

class FeatureUnion {
 public:
  struct Entry {
    std::string name;
    std::unique_ptr<DynTransformer> transformer;
  };

  // `jobs` as for the column transformer: < 0 parallel when the pool has more than one
  // thread, >= 2 always, 0 or 1 one after another.
  FeatureUnion(std::vector<Entry> transformers, std::int32_t jobs = -1)
      : transformers_(std::move(transformers)), jobs_(jobs) {}

  const std::vector<Entry>& transformers() const { return transformers_; }
  std::int32_t jobs() const { return jobs_; }

  // Every transformer is fitted on the whole of x, also after another has failed; the first
  // failure in list order is reported. The outputs are made dense and stacked side by side
  // in list order, without feature names.
  Result<std::pair<FittedFeatureUnion, DataSet>, MlError> fit_transform(
      const DataSet& x, std::optional<core::VectorView> y) const;

 private:
  std::vector<Entry> transformers_;
  std::int32_t jobs_ = -1;
};

}  // namespace verided::ml::pipeline
