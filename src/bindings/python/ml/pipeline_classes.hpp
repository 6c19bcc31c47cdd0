// Pipeline and FeatureUnion: owners of the library compositions. Each holds its step names
// (never locked), its unfitted configuration until the one successful fit consumes it, and
// the fitted value; every guarded field has its own poisoning lock, and no call holds two.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/poison_mutex.hpp"
#include "ml/pipeline/pipeline.hpp"

namespace verided::py::ml {

namespace mlpipe = ::verided::ml::pipeline;

template <class T>
using Guarded = std::unique_ptr<core::PoisonMutex<T>>;

struct PyPipeline {
  // A field of the unfitted configuration: none once a fit has consumed it.
  struct FinalSlot {
    bool consumed = false;
    std::optional<mlpipe::Pipeline::Final> final_estimator;
  };
  std::vector<std::string> names;
  Guarded<std::optional<mlpipe::FittedPipeline>> fitted;
  // With a classifier as the final step, the labels as given (it learnt their positions,
  // class_labels.hpp); set by the one fit before the fitted value is stored.
  Guarded<PyRef> classes;
  Guarded<std::optional<std::vector<mlpipe::Pipeline::Step>>> steps;
  Guarded<FinalSlot> final_step;
  bool calls_python = false;  // a step wraps a registered Python class
  // The (name, step) pairs as given, from which a composite builds fresh copies.
  PyRef step_list;
  // The first step takes NaN (module_objects.hpp): the input may hold it.
  bool takes_nan = false;
};

struct PyFeatureUnion {
  std::vector<std::string> names;
  PyRef transformer_list;  // the (name, transformer) pairs as given
  Guarded<std::optional<mlpipe::FittedFeatureUnion>> fitted;
  Guarded<std::optional<mlpipe::FeatureUnion>> config;
  bool calls_python = false;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyPipeline);
VERIDED_PY_CLASS(verided::py::ml::PyFeatureUnion);
