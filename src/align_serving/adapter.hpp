// The records that identify and describe a fine-tuned adapter: its id (`AdapterId`, a UUID),
// the training method, the descriptive record (`AdapterMetadata`) and the load record
// (`AdapterInfo`). Plain values; `AdapterId::new_random` is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace verided::align_serving {

using UtcNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

class AdapterId {
 public:
  constexpr AdapterId() = default;
  explicit constexpr AdapterId(core::Uuid uuid) : uuid_(uuid) {}

  // A random version-4 id from the operating system's random source.
  static AdapterId new_random() { return AdapterId(core::Uuid::new_v4()); }
  // The simple (32 digits), hyphenated, braced and "urn:uuid:" forms, digits of either
  // case; the error is a description of the fault.
  static Result<AdapterId, std::string> parse(std::string_view text);

  const core::Uuid& uuid() const { return uuid_; }
  // Hyphenated lower case, 36 characters.
  std::string to_string() const { return uuid_.to_string(); }
  // SipHash-1-3 under the zero key over the 16 bytes: equal in every process.
  std::uint64_t stable_hash() const;

  friend bool operator==(const AdapterId&, const AdapterId&) = default;

 private:
  core::Uuid uuid_;
};

enum class TrainingMethod : std::uint8_t {
  Lora = 0,
  QLora = 1,
  PromptTuning = 2,
  PrefixTuning = 3,
  FullFineTune = 4,
  Ia3 = 5,
  AdaLora = 6,
  Other = 7,
};

// Exact codes only ("lora", "qlora", ...): anything else, display names included, fails
// with "unknown training method: {text}".
Result<TrainingMethod, std::string> parse_training_method(std::string_view code);
std::string_view training_method_code(TrainingMethod method);
// "LoRA", "QLoRA", "Prompt Tuning", ...
std::string_view training_method_display(TrainingMethod method);

// Nothing here is validated: an empty name, rank 0 or a non-finite alpha are all kept.
struct AdapterMetadata {
  std::string name;
  std::uint32_t rank = 16;
  float alpha = 32.0f;
  TrainingMethod method = TrainingMethod::Lora;
  std::string base_model;
  std::filesystem::path path;
  // The expected SHA-256 of the adapter file in lower-case hex; empty expects none.
  std::string checksum;
  UtcNanos created_at{};

  // The record with the given name, defaults elsewhere and created_at now.
  static AdapterMetadata named(std::string name);
};

struct AdapterInfo {
  std::filesystem::path path;
  std::string name;
  AdapterId id;
  UtcNanos loaded_at{};
  // Blending scale: 0.0 disabled, 1.0 full strength; not validated.
  float scale = 1.0f;
};

UtcNanos utc_now();

}  // namespace verided::align_serving
