/*
 * Gathers the registration lists of the model families into two function-local statics, one for
 * estimators and one for transformers, and hands out references to them. The name list and the
 * count are read from the estimator registry, so calling either one first also builds it.
 */
#include "ml/registry/catalogue.hpp"

#include "ml/decomposition/registrations.hpp"
#include "ml/ensemble/registrations.hpp"
#include "ml/boost/estimators.hpp"
#include "ml/cluster/estimators.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/misc/estimators.hpp"
#include "ml/misc/transformers.hpp"
#include "ml/neighbors/knn.hpp"
#include "ml/text/transformers.hpp"
#include "ml/svm/one_class.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::ml::registry {

const core::EstimatorRegistry& estimator_registry() {
  // Families in registration order; each family's list keeps its own order.
  static const core::EstimatorRegistry registry{
      linear::registrations(),
      tree::registrations(),
      neighbors::registrations(),
      misc::registrations(),
      ensemble::registrations(),
      boost::registrations(),
      cluster::registrations(),
      svm::registrations(),
  };
  // Reordering the families above changes what registered_estimator_names() reports, and a family
  // left out of the list cannot be found through this registry.
  return registry;
}

std::vector<std::string> registered_estimator_names() { return estimator_registry().names(); }

std::size_t estimator_count() { return estimator_registry().size(); }

const pipeline::TransformerRegistry& transformer_registry() {
  static const pipeline::TransformerRegistry registry{
      decomposition::transformer_registrations(),
      misc::transformer_registrations(),
      text::transformer_registrations(),
  };
  return registry;
}

}  // namespace verided::ml::registry
