/*
 * Turns each estimator's configuration record into a map of named parameters and reads such a map
 * back into the record. The two directions are written by hand for every record, so a new keyed
 * field has to be added to both params and apply. Records with several keys pass their reads
 * through first_refusal, which picks the error to return. A key that a record does not list is
 * never looked up here, and numeric ranges are not examined; only the calibration method is
 * checked for its value.
 */
#include "ml/misc/configs.hpp"

#include <fmt/format.h>

#include <initializer_list>

namespace verided::ml::misc {

using core::ParamNone;
using core::ParamValue;
using core::read_param;

namespace {

// The keys of one configuration are read in the order listed; the first refused value is
// reported (the copy being filled is then dropped by the caller).
Result<void, MlError> first_refusal(std::initializer_list<Result<void, MlError>> reads) {
  // The braced list is evaluated from left to right before this loop starts, so every read has
  // already run by then. With a refused "n_components" and a good "tol", tol is already written
  // when the error is returned, so after a refusal the record may be partly updated.
  for (const auto& read : reads) {
    // Elements of an initializer_list are const, so the error is copied out rather than moved.
    if (!read) return unexpected(read.error());
  }
  return {};
}

// An unset optional becomes an explicit ParamNone, so its key still appears in the map.
template <class T>
ParamValue optional_value(const std::optional<T>& v) {
  return v ? ParamValue(*v) : ParamValue(ParamNone{});
}

}  // namespace

ParamMap GaussianNbConfig::params() const { return {{"var_smoothing", var_smoothing}}; }
Result<void, MlError> GaussianNbConfig::apply(const ParamMap& map) {
  return read_param(map, "var_smoothing", var_smoothing);
}

ParamMap BernoulliNbConfig::params() const { return {{"alpha", alpha}}; }
Result<void, MlError> BernoulliNbConfig::apply(const ParamMap& map) {
  return read_param(map, "alpha", alpha);
}

ParamMap MultinomialNbConfig::params() const { return {{"alpha", alpha}}; }
Result<void, MlError> MultinomialNbConfig::apply(const ParamMap& map) {
  return read_param(map, "alpha", alpha);
}

ParamMap LdaConfig::params() const {
  return {{"n_components", optional_value(n_components)}, {"shrinkage", optional_value(shrinkage)}};
}
Result<void, MlError> LdaConfig::apply(const ParamMap& map) {
  return first_refusal(
      {read_param(map, "n_components", n_components), read_param(map, "shrinkage", shrinkage)});
}

ParamMap QdaConfig::params() const { return {{"reg_param", reg_param}}; }
Result<void, MlError> QdaConfig::apply(const ParamMap& map) {
  return read_param(map, "reg_param", reg_param);
}

ParamMap GaussianProcessConfig::params() const {
  return {{"alpha", alpha},
          {"n_restarts_optimizer", n_restarts_optimizer},
          {"optimize_hyperparameters", optimize_hyperparameters}};
}
Result<void, MlError> GaussianProcessConfig::apply(const ParamMap& map) {
  return first_refusal({read_param(map, "alpha", alpha),
                        read_param(map, "n_restarts_optimizer", n_restarts_optimizer),
                        read_param(map, "optimize_hyperparameters", optimize_hyperparameters)});
}

ParamMap MlpConfig::params() const {
  return {{"alpha", alpha},
          {"learning_rate_init", learning_rate_init},
          {"max_iter", max_iter},
          {"tol", tol}};
}
// The layer sizes, activation, solver, batch size and seed are not touched here. Applying
// {"alpha": 0.01} to a record with layers {50} keeps {50}, while applying it to a default record
// gives {100}.
Result<void, MlError> MlpConfig::apply(const ParamMap& map) {
  return first_refusal({read_param(map, "alpha", alpha),
                        read_param(map, "learning_rate_init", learning_rate_init),
                        read_param(map, "max_iter", max_iter), read_param(map, "tol", tol)});
}

ParamMap CalibratedClassifierConfig::params() const { return {{"cv", cv}, {"method", method}}; }
Result<void, MlError> CalibratedClassifierConfig::apply(const ParamMap& map) {
  // The text is read into a copy, so a refused method never replaces the current one.
  std::string next = method;
  if (auto read = read_param(map, "method", next); !read) return read;
  if (next != "sigmoid" && next != "isotonic") {
    return unexpected(MlError::invalid_parameter(
        "method", fmt::format("expected 'sigmoid' or 'isotonic', got '{}'", next)));
  }
  method = std::move(next);
  // The method is already stored at this point, so a refused cv leaves the new method in place.
  return read_param(map, "cv", cv);
}

ParamMap IsotonicConfig::params() const {
  ParamMap out{{"y_max", optional_value(y_max)}, {"y_min", optional_value(y_min)}};
  // "auto" takes precedence over the stored flag: with auto_direction true and increasing false
  // the map holds only "auto", and the false is not recorded.
  if (auto_direction) {
    out.insert_or_assign("increasing", std::string("auto"));
  } else {
    out.insert_or_assign("increasing", increasing);
  }
  return out;
}
Result<void, MlError> IsotonicConfig::apply(const ParamMap& map) {
  // "increasing" is a Bool or the text "auto"; any other text is refused as a Bool reader
  // refuses it.
  std::string direction;
  // This first read is only a probe for text, and its refusal is dropped because a Bool is equally
  // valid and is read below.
  if (read_param(map, "increasing", direction) && direction == "auto") {
    auto_direction = true;
  } else {
    if (auto read = read_param(map, "increasing", increasing); !read) return read;
    // Only a key that is present switches the automatic direction off. From auto_direction true,
    // {"increasing": false} gives a fixed decreasing fit, while a map holding just "y_min" stays
    // automatic.
    if (map.contains("increasing")) auto_direction = false;
  }
  return first_refusal({read_param(map, "y_min", y_min), read_param(map, "y_max", y_max)});
}

ParamMap PlsConfig::params() const {
  return {{"max_iter", max_iter}, {"n_components", n_components}, {"scale", scale}, {"tol", tol}};
}
// The order here decides which error is seen: if both "n_components" and "max_iter" are refused,
// the one for "n_components" is returned, although params lists "max_iter" first.
Result<void, MlError> PlsConfig::apply(const ParamMap& map) {
  return first_refusal({read_param(map, "n_components", n_components),
                        read_param(map, "max_iter", max_iter), read_param(map, "tol", tol),
                        read_param(map, "scale", scale)});
}

ParamMap CcaConfig::params() const {
  return {{"max_iter", max_iter}, {"n_components", n_components}, {"tol", tol}};
}
Result<void, MlError> CcaConfig::apply(const ParamMap& map) {
  return first_refusal({read_param(map, "n_components", n_components),
                        read_param(map, "max_iter", max_iter), read_param(map, "tol", tol)});
}

ParamMap LabelPropagationConfig::params() const {
  return {{"gamma", gamma}, {"max_iter", max_iter}, {"n_neighbors", n_neighbors}, {"tol", tol}};
}
Result<void, MlError> LabelPropagationConfig::apply(const ParamMap& map) {
  return first_refusal({read_param(map, "n_neighbors", n_neighbors),
                        read_param(map, "max_iter", max_iter), read_param(map, "tol", tol),
                        read_param(map, "gamma", gamma)});
}

ParamMap LabelSpreadingConfig::params() const {
  return {{"alpha", alpha},
          {"gamma", gamma},
          {"max_iter", max_iter},
          {"n_neighbors", n_neighbors},
          {"tol", tol}};
}
Result<void, MlError> LabelSpreadingConfig::apply(const ParamMap& map) {
  return first_refusal({read_param(map, "n_neighbors", n_neighbors),
                        read_param(map, "max_iter", max_iter), read_param(map, "tol", tol),
                        read_param(map, "gamma", gamma), read_param(map, "alpha", alpha)});
}

ParamMap BernoulliRbmConfig::params() const {
  return {{"batch_size", batch_size},
          {"learning_rate", learning_rate},
          {"n_components", n_components},
          {"n_iter", n_iter}};
}
Result<void, MlError> BernoulliRbmConfig::apply(const ParamMap& map) {
  return first_refusal({read_param(map, "n_components", n_components),
                        read_param(map, "learning_rate", learning_rate),
                        read_param(map, "batch_size", batch_size),
                        read_param(map, "n_iter", n_iter)});
}

}  // namespace verided::ml::misc
