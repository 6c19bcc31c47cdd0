// The records that carry mixed media into the multimodal processors: an image or an audio
// clip with its declared format, and a mixed input of text, image and audio items with an
// optional prompt. The records own their bytes and texts and put no limit on their size;
// the media is never decoded or checked. Plain values; the processors read them by
// reference and never change them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pellix/agents/multimodal/media_format.hpp"

namespace verided::pellix::agents::multimodal {

struct ImageInput {
  std::vector<std::uint8_t> data;          // the raw image bytes, unchanged
  std::optional<std::string> description;  // the caller's; carried, not sent
  ImageFormat format;

  // The whole file, with the format named by the extension of its final path component
  // (the text after the last dot; none for a name without a dot, with only a leading dot,
  // or for "..") and no description. Configuration errors: "cannot determine image
  // format: file has no extension: {path}", the unsupported-format error of the extension,
  // "failed to read image file {path}: {reason}". A blocking read.
  static Result<ImageInput, llm::AgentError> from_file(const std::string& path);
  friend bool operator==(const ImageInput&, const ImageInput&) = default;
};

struct AudioInput {
  std::vector<std::uint8_t> data;       // the raw audio bytes, unchanged
  std::optional<std::string> language;  // a hint; requests say "auto" when absent
  AudioFormat format;

  // As ImageInput::from_file, with "audio" in the messages; no language hint.
  static Result<AudioInput, llm::AgentError> from_file(const std::string& path);
  friend bool operator==(const AudioInput&, const AudioInput&) = default;
};

// In tag order: text, image, audio.
using MultimodalItem = std::variant<std::string, ImageInput, AudioInput>;

struct MultimodalInput {
  // In the order they were added; never reordered or merged.
  std::vector<MultimodalItem> items;
  // The caller's instruction: it steers image analysis and the synthesis of the answer.
  std::optional<std::string> prompt;

  void add_text(std::string text) { items.emplace_back(std::in_place_index<0>, std::move(text)); }
  void add_image(ImageInput image) { items.emplace_back(std::in_place_index<1>, std::move(image)); }
  void add_audio(AudioInput audio) { items.emplace_back(std::in_place_index<2>, std::move(audio)); }
  friend bool operator==(const MultimodalInput&, const MultimodalInput&) = default;
};

}  // namespace verided::pellix::agents::multimodal
