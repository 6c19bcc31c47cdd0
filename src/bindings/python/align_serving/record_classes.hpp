// The Python classes of the inference records (module path verided.align_serving): each
// wraps one native record by value and never changes after construction; attributes are
// read-only. `InferenceResponse` and `ModelInfo` are made only by the engine. Requires the
// interpreter lock.
#pragma once

#include "align_serving/inference_records.hpp"
#include "bindings/python/frame/class_builder.hpp"

VERIDED_PY_CLASS(verided::align_serving::SamplingParams);
VERIDED_PY_CLASS(verided::align_serving::ModelParams);
VERIDED_PY_CLASS(verided::align_serving::EngineConfig);
VERIDED_PY_CLASS(verided::align_serving::InferenceRequest);
VERIDED_PY_CLASS(verided::align_serving::InferenceResponse);
VERIDED_PY_CLASS(verided::align_serving::ModelInfo);
VERIDED_PY_CLASS(verided::align_serving::StreamToken);
VERIDED_PY_CLASS(verided::align_serving::InferenceTiming);
VERIDED_PY_CLASS(verided::align_serving::InferenceFinishReason);
