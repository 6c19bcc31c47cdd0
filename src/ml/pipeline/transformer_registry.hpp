// The transformer registry: a name, a builder from a parameter map and the default map of
// every registered transformer type, the counterpart of the estimator registry for
// pipeline steps. Each family exposes its registrations as a static array; the catalogue
// (ml/registry) lists them explicitly. Immutable once built; read from any thread.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"
#include "ml/pipeline/dyn_transformer.hpp"

namespace verided::ml::pipeline {

struct TransformerRegistration {
  std::string_view name;  // the Python class name
  // The type's registry configuration with a non-empty map applied, boxed unfitted.
  Result<std::unique_ptr<DynTransformer>, MlError> (*build)(const core::ParamMap& params);
  core::ParamMap (*default_params)();
};

class TransformerRegistry {
 public:
  // The families' registrations in the order they are registered.
  explicit TransformerRegistry(
      std::initializer_list<std::span<const TransformerRegistration>> families);

  // The names, most recently registered first.
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }
  // The registration of `name`, or nullptr.
  const TransformerRegistration* find(std::string_view name) const;

 private:
  std::vector<const TransformerRegistration*> entries_;  // most recent first
};

}  // namespace verided::ml::pipeline
