// The own-state transformer classes: a configuration fixed at construction and read without
// the lock, and an optional fitted model behind a poisoning lock. One template object per
// class; a spec type names the class and its library calls.
#pragma once

#include <memory>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "ml/decomposition/kernel_approx.hpp"
#include "ml/decomposition/kernel_pca.hpp"
#include "ml/decomposition/sparse_pca.hpp"
#include "ml/misc/rbm.hpp"

namespace verided::py::ml {

template <class Spec>
struct TransformerObject {
  using Config = typename Spec::Config;
  using Fitted = typename Spec::Fitted;
  Config config;
  std::unique_ptr<core::PoisonMutex<std::optional<Fitted>>> fitted =
      std::make_unique<core::PoisonMutex<std::optional<Fitted>>>();
};

namespace dec = ::verided::ml::decomposition;

struct KernelPcaSpec {
  using Config = dec::KernelPCA;
  using Fitted = dec::FittedKernelPCA;
  static constexpr const char* kName = "KernelPCA";
};
struct SparsePcaSpec {
  using Config = dec::SparsePCA;
  using Fitted = dec::FittedSparsePCA;
  static constexpr const char* kName = "SparsePCA";
};
struct RbfSamplerSpec {
  using Config = dec::RBFSampler;
  using Fitted = dec::FittedRBFSampler;
  static constexpr const char* kName = "RBFSampler";
};
struct NystroemSpec {
  using Config = dec::Nystroem;
  using Fitted = dec::FittedNystroem;
  static constexpr const char* kName = "Nystroem";
};
struct BernoulliRbmSpec {
  using Config = ::verided::ml::misc::BernoulliRbmConfig;
  using Fitted = ::verided::ml::misc::FittedBernoulliRBM;
  static constexpr const char* kName = "BernoulliRBM";
};

using PyKernelPCA = TransformerObject<KernelPcaSpec>;
using PySparsePCA = TransformerObject<SparsePcaSpec>;
using PyRBFSampler = TransformerObject<RbfSamplerSpec>;
using PyNystroem = TransformerObject<NystroemSpec>;
using PyBernoulliRBM = TransformerObject<BernoulliRbmSpec>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyKernelPCA);
VERIDED_PY_CLASS(verided::py::ml::PySparsePCA);
VERIDED_PY_CLASS(verided::py::ml::PyRBFSampler);
VERIDED_PY_CLASS(verided::py::ml::PyNystroem);
VERIDED_PY_CLASS(verided::py::ml::PyBernoulliRBM);
