// MlWorkflow: a declared grid search that MlEngine.workflow builds and `run` executes against
// an engine, keeping the refitted best model for `predict`. The configuration is fixed when
// the handle is made; only the best model changes, behind a poisoning lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "core/poison_mutex.hpp"
#include "ml/core/estimator.hpp"
#include "ml/selection/search.hpp"

namespace verided::py::ml {

struct PyMlEngine;

struct PyMlWorkflow {
  std::string scoring;
  std::uint64_t cv = 5;
  bool cv_shuffle = true;
  std::optional<std::uint64_t> cv_seed;
  std::optional<std::string> register_as;
  std::optional<std::string> track_experiment;
  std::unique_ptr<::verided::ml::core::Estimator> estimator;
  ::verided::ml::selection::ParamGrid param_grid;
  bool calls_python = false;  // the estimator wraps a registered Python class
  std::unique_ptr<core::PoisonMutex<std::unique_ptr<::verided::ml::core::FittedModel>>> best_model;
};

// The body of MlEngine.workflow: the handle over copies of the arguments.
std::expected<PyMlWorkflow, ErrorValue> make_workflow(const PyMlEngine& engine, PyRef estimator, DictArg param_grid,
                                                      std::string scoring, CountArg<std::uint64_t> cv,
                                                      BoolArg cv_shuffle,
                                                      std::optional<CountArg<std::uint64_t>> cv_seed,
                                                      std::optional<std::string> register_as,
                                                      std::optional<std::string> track_experiment);
extern const char kWorkflowMethodDoc[];

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyMlWorkflow);
