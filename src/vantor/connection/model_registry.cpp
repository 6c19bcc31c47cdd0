/*
 * Binds each incoming model to a copy of the engine's settings, checks it, and only then stores
 * it. The policy check, classification and validation work on a private copy without the lock; the
 * finished model is then put into the list under it, so a failed check leaves the list as it was.
 * The setters change what later registrations read and leave stored models alone.
 */
#include "vantor/connection/model_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "observability/diag.hpp"

namespace verided::vantor::connection {

namespace {


// One warning per field the migration window returns unredacted to every caller.
void warn_window_disclosures(const model::ModelDefinition& model) {
  for (const std::string& field : model.migration_window_fields())
    observability::emit(
        observability::Level::Warn, "vantor.classification.migration_window_disclosure",
        fmt::format("model {} field {} is DISCLOSED IN PLAINTEXT by the classification migration window — its "
                    "value is returned unredacted to every caller regardless of clearance. This escape will be removed in "
                    "a later release: declare this field with `classification=DataClassification.public()` if it is genuinely "
                    "public, or a real classification if it is not, then drop the model from the window",
                    model.name, field),
        {{"model", model.name}, {"field", field}});
}

}  // namespace

ModelRegistry::ModelRegistry(Dialect dialect, model::PgTypeMode pg_type_mode) {
  binding_.dialect = dialect;
  binding_.pg_type_mode = pg_type_mode;
}

Result<void, VantorError> ModelRegistry::register_model(model::ModelDefinition model) {
  // binding() locks mu_ itself and std::mutex is not recursive, so this copy must be taken before
  // the lock below. A setting changed after this line does not reach this model.
  auto settings = binding();
  if (auto checked = model.check_deployment_policy(settings.policy); !checked) return checked;
  classification::resolve_field_classifications(model, settings);
  if (auto valid = model.validate(); !valid) return valid;
  warn_window_disclosures(model);
  std::lock_guard lock(mu_);
  auto same = std::find_if(models_.begin(), models_.end(),
                           [&](const model::ModelDefinition& m) { return m.name == model.name; });
  // Registering A, B and then a new A leaves the new A first and B second, so re-registration
  // keeps the order that models() returns.
  if (same != models_.end())
    *same = std::move(model);
  else
    models_.push_back(std::move(model));
  return {};
}

std::vector<model::ModelDefinition> ModelRegistry::models() const {
  std::lock_guard lock(mu_);
  return models_;
}

bool ModelRegistry::empty() const {
  std::lock_guard lock(mu_);
  return models_.empty();
}

classification::ClassificationBinding ModelRegistry::binding() const {
  std::lock_guard lock(mu_);
  return binding_;
}

void ModelRegistry::set_classification_policy(model::ClassificationPolicy policy) {
  std::lock_guard lock(mu_);
  binding_.policy = std::move(policy);
}

void ModelRegistry::set_migration_window(std::set<std::string> model_names) {
  std::lock_guard lock(mu_);
  binding_.migration_window = std::move(model_names);
}

}  // namespace verided::vantor::connection
