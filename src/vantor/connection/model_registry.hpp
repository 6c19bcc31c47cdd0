// ModelRegistry: the models registered with an engine, in registration order, and the
// engine's classification settings that bind them (its dialect and PostgreSQL type mode,
// the deployment classification policy and the names of the models inside the
// classification migration window). A registered model is bound to those settings once,
// when it is registered; a transaction takes a copy of the settings when it begins.
//
// Thread safety: every member may be called from any thread (one mutex; copies out).
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "vantor/classification/field_rules.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::connection {

class ModelRegistry {
 public:
  ModelRegistry(Dialect dialect, model::PgTypeMode pg_type_mode);

  // Binds the model to the engine's settings, checks it and its policy entries, and adds
  // it; a model of the same name is replaced in its place.
  Result<void, VantorError> register_model(model::ModelDefinition model);
  // The registered models, bound, in registration order.
  std::vector<model::ModelDefinition> models() const;
  bool empty() const;

  // The settings a model is bound with; a copy.
  classification::ClassificationBinding binding() const;
  // Apply to models registered from now on.
  void set_classification_policy(model::ClassificationPolicy policy);
  void set_migration_window(std::set<std::string> model_names);

 private:
  mutable std::mutex mu_;
  classification::ClassificationBinding binding_;
  std::vector<model::ModelDefinition> models_;
};

}  // namespace verided::vantor::connection
