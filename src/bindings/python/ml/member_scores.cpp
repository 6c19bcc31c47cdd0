/*
 * Finds the library model kept inside a Python object and asks it for binary scores, per-class
 * probabilities or per-class decisions, without going through the object's Python methods. Each
 * entry point walks a table of readers and takes the first answer that is not nullopt. For scores
 * and matrices the answer is two optionals deep: the outer one says whether the object is of the
 * reader's class, the inner one whether its model gave a result. Three helpers reach the model:
 * slot_read for a fitted slot, pipeline_read for a Pipeline and state_read for an EstimatorState.
 */
#include "bindings/python/ml/member_scores.hpp"

#include <string_view>
#include <utility>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/dictionary_covariance_centroid_classes.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/isotonic_propagation_ovo_classes.hpp"
#include "bindings/python/ml/multiclass_calibration_classes.hpp"
#include "bindings/python/ml/neighbor_classes.hpp"
#include "bindings/python/ml/pipeline_classes.hpp"
#include "bindings/python/ml/tree_classes.hpp"
#include "bindings/python/ml/tree_combination_classes.hpp"
#include "ml/misc/multiclass.hpp"

namespace verided::py::ml {

namespace {

namespace lib = ::verided::ml::core;
namespace misc = ::verided::ml::misc;
using Scores = std::optional<Result<std::vector<double>, lib::MlError>>;

// The error apply returns when it has no model to hand over. slot_read tests for failure and drops
// the error itself, so an empty value is enough.
ErrorValue no_model(std::string_view) { return ErrorValue{}; }

// `read(fitted model)` for an object of class Object: none for another class, a default
// Out when it is unfitted or its lock poisoned.
template <class Object, class Out, class Read>
std::optional<Out> slot_read(PyObject* object, Read read) {
  PyTypeObject* type = type_object<Object>();
  // A failed type lookup counts as "another class", and the exception is cleared so that the next
  // reader in the table does not run with one pending.
  if (type == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  // PyObject_TypeCheck accepts subclasses too, so a Python class derived from Object is read like
  // Object itself.
  if (!PyObject_TypeCheck(object, type)) return std::nullopt;
  auto* inst = Instance<Object>::of(object);
  // The borrow is held until the function returns, so it covers the whole read of the model. A
  // refused borrow yields a default Out rather than nullopt: the class did match, and no other
  // reader should be tried.
  SharedBorrow borrow(inst->borrow);
  if (!borrow.ok()) return Out{};
  Out out{};
  // The result leaves through the captured `out`, because the callback itself returns a
  // PyResult<int> whose 0 carries no meaning. Out must therefore be default constructible and
  // assignable from what `read` returns.
  auto applied = inst->value().fitted.apply(
      [&](const auto& model) -> PyResult<int> {
        out = read(model);
        return 0;
      },
      &no_model, "");
  if (!applied) return Out{};
  return out;
}

// The fitted model's scores through `score`, or none (another class, unfitted, poisoned).
template <class Object, class Score>
std::optional<Scores> slot_scores(PyObject* object, Score score) {
  return slot_read<Object, Scores>(object, score);
}

// The view x is captured by reference and used before the call returns, so the caller's data has
// to stay valid just that long.
template <class Object>
std::optional<Scores> model_scores(PyObject* object, lib::MatrixView x) {
  return slot_scores<Object>(object, [&](const auto& model) { return model.binary_scores(x); });
}

// An unfitted object of this class gives false, the default bool, and not nullopt.
template <class Object>
std::optional<bool> model_shares(PyObject* object) {
  return slot_read<Object, bool>(object, [](const auto& model) { return model.binary_scores_are_shares(); });
}

// A multiclass wrapper's binary score is a decision, deciding at zero, whatever its members.
template <class Object>
std::optional<bool> decides_at_zero(PyObject* object) {
  // The model is ignored, but slot_read still does the class check, so an object of another class
  // gives nullopt and passes on to the next reader.
  return slot_read<Object, bool>(object, [](const auto&) { return false; });
}

// `read(fitted model)` for an object whose state is an EstimatorState (a search driving it
// through Python fits such objects too): none for another object, a default Out when it is
// unfitted, borrowed mutably or its lock poisoned.
template <class Out, class Read>
std::optional<Out> state_read(PyObject* object, Read read) {
  // Two levels again: an empty `found` means the object has no such state, while a `found` holding
  // an error means the state exists but could not be borrowed. The second case clears the
  // exception and ends the search with a default Out.
  auto found = borrow_builtin_state(object);
  if (!found) return std::nullopt;
  if (!*found) {
    PyErr_Clear();
    return Out{};
  }
  auto done = (*found)->state->with([&](EstimatorState& s) -> PyResult<Out> {
    if (!s.fitted) return Out{};
    return read(*s.fitted);
  });
  if (!done) return Out{};
  return std::move(*done);
}

std::optional<Scores> state_scores(PyObject* object, lib::MatrixView x) {
  return state_read<Scores>(object, [&](const lib::FittedModel& model) { return model.binary_scores(x); });
}

std::optional<bool> state_shares(PyObject* object) {
  return state_read<bool>(object, [](const lib::FittedModel& model) { return model.binary_scores_are_shares(); });
}

// A binary score exists here just for a model with a single estimator. With three estimators, say,
// there is no one score per row to return, so the answer is none.
Scores one_vs_rest_scores(const misc::FittedOneVsRestClassifier& model, lib::MatrixView x) {
  if (model.estimators.size() != 1) return std::nullopt;
  return misc::binary_decision_one_vs_rest(model, x);
}

// `read(fitted pipeline)` for a Pipeline: none for another class, a default Out when it is
// unfitted or its lock poisoned.
template <class Out, class Read>
std::optional<Out> pipeline_read(PyObject* object, Read read) {
  PyTypeObject* type = type_object<PyPipeline>();
  if (type == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (!PyObject_TypeCheck(object, type)) return std::nullopt;
  auto* inst = Instance<PyPipeline>::of(object);
  SharedBorrow borrow(inst->borrow);
  if (!borrow.ok()) return Out{};
  // The fitted pipeline is an optional behind a lock, so `read` runs inside the callback and its
  // result is moved out afterwards. An empty slot is a normal outcome and gives a default Out, not
  // an error.
  auto done = inst->value().fitted->with(
      [&](std::optional<::verided::ml::pipeline::FittedPipeline>& slot) -> Out {
        if (!slot) return Out{};
        return read(*slot);
      });
  if (!done) return Out{};
  return std::move(*done);
}

// The pipeline takes a DataSet that owns its matrix, so the view is copied into a dense one on
// each call.
std::optional<Scores> pipeline_scores(PyObject* object, lib::MatrixView x) {
  return pipeline_read<Scores>(object, [&](const ::verided::ml::pipeline::FittedPipeline& model) {
    return model.binary_scores(lib::DataSet::dense(lib::Matrix::copy_of(x)));
  });
}

std::optional<bool> pipeline_shares(PyObject* object) {
  return pipeline_read<bool>(object, [](const ::verided::ml::pipeline::FittedPipeline& model) {
    return model.binary_scores_are_shares();
  });
}

using Columns = std::optional<Result<lib::Matrix, lib::MlError>>;

// One per-class matrix of a library model: its probabilities or its decisions.
struct ReadProbabilities {
  Columns operator()(const lib::FittedModel& model, lib::MatrixView x) const { return model.class_probabilities(x); }
  Columns operator()(const misc::FittedOneVsRestClassifier& model, lib::MatrixView x) const {
    return misc::probabilities_one_vs_rest(model, x);
  }
  Columns operator()(const ::verided::ml::pipeline::FittedPipeline& model, lib::MatrixView x) const {
    return model.class_probabilities(lib::DataSet::dense(lib::Matrix::copy_of(x)));
  }
};
struct ReadDecisions {
  Columns operator()(const lib::FittedModel& model, lib::MatrixView x) const { return model.class_decisions(x); }
  // Not read: the reference's decision function over members without one does not exist.
  Columns operator()(const misc::FittedOneVsRestClassifier&, lib::MatrixView) const { return std::nullopt; }
  Columns operator()(const ::verided::ml::pipeline::FittedPipeline& model, lib::MatrixView x) const {
    return model.class_decisions(lib::DataSet::dense(lib::Matrix::copy_of(x)));
  }
};

// Read is a stateless functor chosen at compile time. The fitted model of Object must match one of
// its overloads, either directly or as a lib::FittedModel, or the table below does not compile.
template <class Object, class Read>
std::optional<Columns> model_columns(PyObject* object, lib::MatrixView x) {
  return slot_read<Object, Columns>(object, [&](const auto& model) { return Read{}(model, x); });
}

template <class Read>
std::optional<Columns> state_columns(PyObject* object, lib::MatrixView x) {
  return state_read<Columns>(object, [&](const lib::FittedModel& model) { return Read{}(model, x); });
}

template <class Read>
std::optional<Columns> pipeline_columns(PyObject* object, lib::MatrixView x) {
  return pipeline_read<Columns>(object, [&](const ::verided::ml::pipeline::FittedPipeline& model) {
    return Read{}(model, x);
  });
}

template <class Read>
std::optional<Columns> native_columns(PyObject* object, lib::MatrixView x) {
  using Reader = std::optional<Columns> (*)(PyObject*, lib::MatrixView);
  // One table serves both matrices, with Read deciding which is asked for. A class added here
  // needs an overload in ReadProbabilities and in ReadDecisions.
  static constexpr Reader kReaders[]{
      &model_columns<PyRandomForestClassifier, Read>,
      &model_columns<PyExtraTreesClassifier, Read>,
      &model_columns<PyKNeighborsClassifier, Read>,
      &model_columns<PyRadiusNeighborsClassifier, Read>,
      &model_columns<PyNearestCentroid, Read>,
      &model_columns<PyStackingClassifier, Read>,
      &model_columns<PyVotingClassifier, Read>,
      &model_columns<PyOneVsRestClassifier, Read>,
      &pipeline_columns<Read>,
      &state_columns<Read>,
  };
  // The test looks at the outer optional alone. An unfitted forest gives an outer value holding an
  // empty Columns, which ends the loop and is returned as it is.
  for (Reader read : kReaders)
    if (auto found = read(object, x)) return found;
  return std::nullopt;
}

}  // namespace

std::optional<Columns> native_class_probabilities(PyObject* object, lib::MatrixView x) {
  return native_columns<ReadProbabilities>(object, x);
}

std::optional<Columns> native_class_decisions(PyObject* object, lib::MatrixView x) {
  return native_columns<ReadDecisions>(object, x);
}

// Drops the outer optional that the matrix functions keep: an object of no listed class and an
// unfitted one both come out as none, so a caller cannot tell them apart here.
Scores native_binary_scores(PyObject* object, lib::MatrixView x) {
  using Reader = std::optional<Scores> (*)(PyObject*, lib::MatrixView);
  static constexpr Reader kReaders[]{
      &model_scores<PyRandomForestClassifier>,
      &model_scores<PyExtraTreesClassifier>,
      &model_scores<PyKNeighborsClassifier>,
      &model_scores<PyRadiusNeighborsClassifier>,
      &model_scores<PyNearestCentroid>,
      &model_scores<PyStackingClassifier>,
      &model_scores<PyVotingClassifier>,
      [](PyObject* o, lib::MatrixView v) {
        return slot_scores<PyOneVsOneClassifier>(o, [&](const misc::FittedOneVsOneClassifier& m) {
          return misc::binary_scores_one_vs_one(m, v);
        });
      },
      [](PyObject* o, lib::MatrixView v) {
        return slot_scores<PyOneVsRestClassifier>(
            o, [&](const misc::FittedOneVsRestClassifier& m) { return one_vs_rest_scores(m, v); });
      },
      &pipeline_scores,
      &state_scores,
  };
  for (Reader read : kReaders)
    if (auto found = read(object, x)) return std::move(*found);
  return std::nullopt;
}

// Nullopt means that no reader knew the object, whereas false also covers a known object that is
// unfitted. The class list has to match the one in native_binary_scores, so that each object that
// can give a score can also say how to read it.
std::optional<bool> native_binary_scores_are_shares(PyObject* object) {
  using Reader = std::optional<bool> (*)(PyObject*);
  static constexpr Reader kReaders[]{
      &model_shares<PyRandomForestClassifier>,
      &model_shares<PyExtraTreesClassifier>,
      &model_shares<PyKNeighborsClassifier>,
      &model_shares<PyRadiusNeighborsClassifier>,
      &model_shares<PyNearestCentroid>,
      &model_shares<PyStackingClassifier>,
      &model_shares<PyVotingClassifier>,
      &decides_at_zero<PyOneVsOneClassifier>,
      &decides_at_zero<PyOneVsRestClassifier>,
      &pipeline_shares,
      &state_shares,
  };
  for (Reader read : kReaders)
    if (auto found = read(object)) return *found;
  return std::nullopt;
}

}  // namespace verided::py::ml
