// The compliance and key-rotation enumerations (`VrixEuAiActArticle`,
// `VrixOwaspAgenticItem`, `VrixRotationStatus`) and the trust-score weights
// (`VrixTrustScoreConfig`). Plain values: each constructor makes a new object, equality is
// by value within the class, and none is hashable.
//
// Thread safety: requires the interpreter lock; the values never change.
#pragma once

#include <array>
#include <cstdint>

#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::vrix {

struct PyEuAiActArticle {
  std::uint8_t code = 0;
};
struct PyOwaspAgenticItem {
  std::uint8_t code = 0;
};
struct PyRotationStatus {
  std::uint8_t code = 0;
};

struct PyTrustScoreConfig {
  float posture_weight = 0.25F;
  float chain_depth_weight = 0.25F;
  float constraint_coverage_weight = 0.25F;
  float track_record_weight = 0.25F;
  float reasoning_weight = 0.0F;
};

// The articles in code order (Article 11 after Article 52), as the suggestion function
// returns them.
enum class EuAiActArticle : std::uint8_t {
  Article6 = 0,
  Article9,
  Article13,
  Article14,
  Article15,
  Article52,
  Article11,
  Article69,
};

// A new `VrixEuAiActArticle` holding `article`.
PyRef eu_ai_act_article_object(EuAiActArticle article);

// Whether the five weights, added as 32-bit floats, are within 0.01 of 1.0.
bool weights_sum_to_one(const PyTrustScoreConfig& config);

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyEuAiActArticle);
VERIDED_PY_CLASS(verided::py::vrix::PyOwaspAgenticItem);
VERIDED_PY_CLASS(verided::py::vrix::PyRotationStatus);
VERIDED_PY_CLASS(verided::py::vrix::PyTrustScoreConfig);
