// The estimator registry: a name, a factory from a parameter map, the default map and the
// kind of every estimator type. Each family exposes its registrations as a static array;
// the catalogue (ml/registry) lists the families explicitly, because a static library drops
// initialisers that nothing references. Immutable once built; read from any thread.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/estimator.hpp"

namespace verided::ml::core {

struct EstimatorRegistration {
  std::string_view name;  // the Python class name
  // The type's starting configuration with a non-empty map applied by its with_params.
  Result<std::unique_ptr<Estimator>, MlError> (*factory)(const ParamMap& params);
  ParamMap (*default_params)();
  EstimatorKind kind;  // what the factory's estimators answer
};

class EstimatorRegistry {
 public:
  // The families' registrations in the order they are registered.
  explicit EstimatorRegistry(std::initializer_list<std::span<const EstimatorRegistration>> families);

  // The names, most recently registered first.
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }
  // The registration of `name`, or nullptr.
  const EstimatorRegistration* find(std::string_view name) const;

 private:
  std::vector<const EstimatorRegistration*> entries_;  // most recent first
};

// The factory shape every registration shares: `Config{}` (the type's starting
// configuration) as is for an empty map, else its with_params over the map.
template <class Est>
Result<std::unique_ptr<Estimator>, MlError> registry_factory(const ParamMap& params) {
  Est start;
  if (params.empty()) return std::make_unique<Est>(start);
  return start.with_params(params);
}

inline ParamMap empty_default_params() { return {}; }

}  // namespace verided::ml::core
