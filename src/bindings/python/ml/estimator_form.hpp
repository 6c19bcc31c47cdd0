// The shape every estimator class of the EstimatorState kind shares: the constructor, then
// fit, predict, score and get_params over the shared bodies, and the fitted-flag repr. A
// class file writes its constructor and texts and calls estimator_class, or describes its
// settings as a row (estimator_row.hpp), which writes the constructor too.
// Everything here requires the interpreter lock.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/nan_settings.hpp"
#include "bindings/python/ml/setting_ranges.hpp"
#include "bindings/python/ml/params_methods.hpp"

namespace verided::py::ml::form {

// The feature matrix argument: a tag with `kMissingAsNan` is an estimator that treats NaN
// as a missing value by design (every other refuses it at the boundary); one with
// `kSingleFeature` learns from one feature and also takes it as a 1-D array.
template <class Tag>
inline constexpr NonFinite kFeaturePolicy = requires { Tag::kMissingAsNan; } ? NonFinite::allow_nan : NonFinite::refuse;
template <class Tag>
inline constexpr bool kTakesOneFeature = requires { Tag::kSingleFeature; };
template <class Tag>
using FeatureArray = F64ArrayAs<2, kFeaturePolicy<Tag>, kTakesOneFeature<Tag>>;

// A classifier learns the positions of its labels and gives the labels back as given
// (class_labels.hpp); a tag with `kOwnOutputs` predicts values of its own, one with
// `kUnlabelledMarked` reads -1 as an unlabelled row.
template <class Tag>
inline constexpr bool kLabelled = !Tag::kRegressor && !requires { Tag::kOwnOutputs; };
template <class Tag>
inline constexpr bool kMarksUnlabelled = requires { Tag::kUnlabelledMarked; };
template <class Tag>
using TargetArray =
    std::conditional_t<!kLabelled<Tag>, F64Array<1>, std::conditional_t<kMarksUnlabelled<Tag>, PartialLabels, ClassLabels>>;
template <class Tag>
using ScoredArray = std::conditional_t<kLabelled<Tag>, GivenLabels, F64Array<1>>;

template <class Target>
PyRef classes_of(const Target& y) {
  if constexpr (std::is_base_of_v<ClassLabels, Target>)
    return y.classes().clone();
  else
    return PyRef();
}

// A tag naming `kNanRefused` settings has them refused when they hold NaN, before the fit;
// one with `kCountInput` refuses a negative feature value.
template <class Tag>
PyResult<void> fit(const EstimatorObject<Tag>& self, const FeatureArray<Tag>& x, const TargetArray<Tag>& y) {
  if constexpr (requires { Tag::kNanRefused; }) {
    auto params = estimator_params(self.state);
    if (!params) return std::unexpected(params.error());
    if (auto ok = refuse_nan_settings(*params, Tag::kNanRefused); !ok) return ok;
  }
  if constexpr (requires { Tag::kCountInput; }) {
    if (auto counts = refuse_negative_counts(x, Tag::kName); !counts) return counts;
  }
  return fit_estimator(self.state, x, y, std::nullopt, classes_of(y));
}
// A tag with `kSampleWeight` takes per-sample weights in fit (None: every weight 1).
template <class Tag>
inline constexpr bool kTakesSampleWeight = requires { Tag::kSampleWeight; };
template <class Tag>
PyResult<void> fit_weighted(const EstimatorObject<Tag>& self, const FeatureArray<Tag>& x, const TargetArray<Tag>& y,
                            std::optional<F64Array<1>> sample_weight) {
  return fit_estimator(self.state, x, y, sample_weight, classes_of(y));
}
template <class Tag>
auto predict(const EstimatorObject<Tag>& self, const FeatureArray<Tag>& x) {
  if constexpr (kLabelled<Tag>)
    return predict_labels(self.state, x, Tag::kName);
  else
    return predict_fitted(self.state, x, Tag::kName);
}
template <class Tag>
PyResult<PyRef> classes(const EstimatorObject<Tag>& self) {
  return fitted_classes(self.state, Tag::kName);
}
// A tag with `kScoreNamesClass` names its class when scored before a fit.
template <class Tag>
PyResult<double> score(const EstimatorObject<Tag>& self, const FeatureArray<Tag>& x, const ScoredArray<Tag>& y) {
  if constexpr (requires { Tag::kScoreNamesClass; }) {
    static_assert(Tag::kRegressor, "a class-named score is the R² of a regressor");
    return score_r2(self.state, x, y, Tag::kName);
  } else {
    if constexpr (Tag::kRegressor)
      return score_r2(self.state, x, y);
    else
      return score_accuracy(self.state, x, y);
  }
}
// A tag with `add_unmapped_params(estimator, params)` adds the constructor settings its
// library map leaves out.
template <class Tag>
inline constexpr bool kAddsUnmappedParams =
    requires(const lib::Estimator& estimator, lib::ParamMap& params) { Tag::add_unmapped_params(estimator, params); };
template <class Tag>
PyResult<lib::ParamMap> shown_params(const StateCell& state) {
  if constexpr (kAddsUnmappedParams<Tag>) {
    return state.with([](EstimatorState& s) -> PyResult<lib::ParamMap> {
      lib::ParamMap params = s.estimator->params();
      Tag::add_unmapped_params(*s.estimator, params);
      return params;
    });
  } else {
    return estimator_params(state);
  }
}
// A tag with `kOmitUnsetParams` leaves its unset optional settings out instead of showing
// None; one with `kShownParams` shows only those keys.
template <class Tag>
PyResult<PyRef> get_params(const EstimatorObject<Tag>& self) {
  if constexpr (requires { Tag::kOmitUnsetParams; } || requires { Tag::kShownParams; } || kAddsUnmappedParams<Tag>) {
    auto params = shown_params<Tag>(self.state);
    if (!params) return std::unexpected(params.error());
    if constexpr (requires { Tag::kOmitUnsetParams; })
      std::erase_if(*params, [](const auto& entry) { return std::holds_alternative<lib::ParamNone>(entry.second); });
    if constexpr (requires { Tag::kShownParams; }) *params = only_params(std::move(*params), Tag::kShownParams);
    return params_dict(*params);
  } else {
    return estimator_get_params(self.state);
  }
}
template <class Tag>
PyResult<std::string> repr(const EstimatorObject<Tag>& self) {
  return estimator_repr(self.state, Tag::kName);
}

template <class Object>
Object holding(std::unique_ptr<lib::Estimator> estimator) {
  return Object{StateCell(std::move(estimator))};
}

// The library counts iterations in a signed 64-bit field.
inline std::int64_t iteration_limit(std::uint64_t given) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(given, std::numeric_limits<std::int64_t>::max()));
}

// The docstrings of the four methods; most classes leave them empty.
struct MethodDocs {
  const char* fit = "";
  const char* predict = "";
  const char* score = "";
  const char* get_params = "";
};

// What a class shows as text: its docstring, its constructor's signature written out (the
// derived form would differ: the repr of a float default) and its methods' docstrings.
struct ClassText {
  const char* doc;
  const char* signature;
  MethodDocs methods = {};
};

// The one class shape for every estimator class: `Make` is its constructor, returning the
// object or a PyResult of it.
template <class Object, auto Make>
ClassDef<Object> estimator_class(const ClassText& text, std::vector<Param> params) {
  using Tag = typename Object::Tag;
  static const std::string qualified = fmt::format("verided.ml.{}", Tag::kName);
  ClassDef<Object> def(qualified.c_str(), text.doc);
  def.template constructor<Make>(std::move(params)).text_signature(text.signature);
  if constexpr (kTakesSampleWeight<Tag>) {
    def.template method<&fit_weighted<Tag>>("fit", text.methods.fit, {"x", "y", arg("sample_weight", none)});
  } else {
    def.template method<&fit<Tag>>("fit", text.methods.fit, {"x", "y"});
  }
  def.template method<&predict<Tag>>("predict", text.methods.predict, {"x"})
      .template method<&score<Tag>>("score", text.methods.score, {"x", "y"})
      .template method<&reported_params<&get_params<Tag>>>(
          "get_params", text.methods.get_params, {arg("deep", true)})
      .template method<&fresh_clone<&get_params<Tag>>>("__sklearn_clone__", "", {})
      .template repr<&repr<Tag>>();
  if constexpr (kLabelled<Tag>) def.template getter<&classes<Tag>>("classes_");
  return def;
}

}  // namespace verided::py::ml::form
