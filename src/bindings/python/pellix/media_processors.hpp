// The values behind the Python classes `VisionProcessor` and `AudioProcessor`: the
// multimodal layer's processor records (the client core shared with the `LlmClient`
// object, that client's interceptor) with a runtime of each object's own. Neither changes
// after construction. The provider and detail names are parsed here for the processor
// classes and for the orchestrator's setters alike.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/agents/multimodal/audio.hpp"
#include "pellix/agents/multimodal/vision.hpp"

namespace verided::py::pellix {

struct PyVisionProcessor {
  ::verided::pellix::agents::multimodal::VisionProcessor processor;
  GuardedRuntime runtime;
};

struct PyAudioProcessor {
  ::verided::pellix::agents::multimodal::AudioProcessor processor;
  GuardedRuntime runtime;
};

// ValueError "unknown vision provider: {lower-cased, quoted}; use ..." otherwise.
std::expected<::verided::pellix::agents::multimodal::VisionProvider, ErrorValue> parse_vision_provider(
    std::string_view text);
// Absent is auto; ValueError "unknown detail level: {quoted}; use ..." otherwise.
std::expected<::verided::pellix::agents::multimodal::VisionDetail, ErrorValue> parse_detail_level(
    const std::optional<std::string>& text);
// ValueError "unknown audio provider: {lower-cased, quoted}; use ..." otherwise.
std::expected<::verided::pellix::agents::multimodal::AudioProvider, ErrorValue> parse_audio_provider(
    std::string_view text);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyVisionProcessor);
VERIDED_PY_CLASS(verided::py::pellix::PyAudioProcessor);
