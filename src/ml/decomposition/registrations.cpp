/*
 * Supplies a fixed table of four decomposition models for the transformer registry, tying each
 * name to a builder that turns a parameter map into a boxed, configured step.
 */
#include "ml/decomposition/registrations.hpp"

#include <array>

#include "ml/decomposition/kernel_approx.hpp"
#include "ml/decomposition/transformer_boxes.hpp"

namespace verided::ml::decomposition {

namespace {

// The registry configuration is the type's default one.
template <class Model>
Result<std::unique_ptr<pipeline::DynTransformer>, MlError> build(const core::ParamMap& map) {
  Model config;
  if (map.empty()) return transformer_box(config);
  // with_params returns a changed copy, so a refused value ends here as an error and nothing is
  // boxed.
  auto applied = config.with_params(map);
  if (!applied) return unexpected(applied.error());
  return transformer_box(*applied);
}

core::ParamMap no_params() { return {}; }

constexpr std::array kRegistrations{
    pipeline::TransformerRegistration{"DictionaryLearning", build<DictionaryLearning>, no_params},
    pipeline::TransformerRegistration{"SparsePCA", build<SparsePCA>, no_params},
    pipeline::TransformerRegistration{"RBFSampler", build<RBFSampler>, no_params},
    pipeline::TransformerRegistration{"Nystroem", build<Nystroem>, no_params},
};

}  // namespace

std::span<const pipeline::TransformerRegistration> transformer_registrations() {
  // The table has static storage, so the returned span stays valid after the call.
  return kRegistrations;
}

}  // namespace verided::ml::decomposition
