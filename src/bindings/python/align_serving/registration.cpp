// What this topic provides to the module: the inference engine and records, the adapter registry
// classes, the alignment diagnostics with their payload functions and the backend probe. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/align_serving/adapter_classes.hpp"
#include "bindings/python/align_serving/align_serving_functions.hpp"
#include "bindings/python/align_serving/diagnostics_class.hpp"
#include "bindings/python/align_serving/engine_class.hpp"
#include "bindings/python/align_serving/record_classes.hpp"

namespace verided::py::align_serving {

namespace {

constexpr Provided kEntries[]{
    cls<PyInferenceEngine>(),
    cls<verided::align_serving::InFlightCounter>(),
    cls<verided::align_serving::SamplingParams>(),
    cls<verided::align_serving::InferenceResponse>(),
    cls<verided::align_serving::ModelInfo>(),
    cls<verided::align_serving::InferenceRequest>(),
    cls<verided::align_serving::EngineConfig>(),
    cls<verided::align_serving::ModelParams>(),
    cls<verided::align_serving::InferenceTiming>(),
    cls<verided::align_serving::InferenceFinishReason>(),
    cls<verided::align_serving::StreamToken>(),
    cls<verided::align_serving::AdapterMetadata>(),
    cls<verided::align_serving::AdapterId>(),
    cls<verided::align_serving::AdapterInfo>(),
    cls<verided::align_serving::TrainingMethod>(),
    cls<PyAdapterManager>(),
    cls<PyAlignmentDiagnostics>(),
    fn<&canonical_run_start_payload>(),
    fn<&canonical_training_step_payload>(),
    fn<&align_backend_available>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::align_serving
