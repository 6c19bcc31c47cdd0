#include "align_serving/adapter.hpp"

#include <array>
#include <cctype>

#include "core/siphash.hpp"

namespace verided::align_serving {

namespace {

struct TrainingMethodRow {
  TrainingMethod method;
  std::string_view code;
  std::string_view display;
};

constexpr std::array<TrainingMethodRow, 8> kTrainingMethods{{
    {TrainingMethod::Lora, "lora", "LoRA"},
    {TrainingMethod::QLora, "qlora", "QLoRA"},
    {TrainingMethod::PromptTuning, "prompt_tuning", "Prompt Tuning"},
    {TrainingMethod::PrefixTuning, "prefix_tuning", "Prefix Tuning"},
    {TrainingMethod::FullFineTune, "full_fine_tune", "Full Fine-Tune"},
    {TrainingMethod::Ia3, "ia3", "IA3"},
    {TrainingMethod::AdaLora, "adalora", "AdaLoRA"},
    {TrainingMethod::Other, "other", "Other"},
}};

const TrainingMethodRow& training_method_row(TrainingMethod method) {
  auto index = static_cast<std::size_t>(method);
  return kTrainingMethods[index < kTrainingMethods.size() ? index : kTrainingMethods.size() - 1];
}

// Why a text is no UUID, in the order a reader would check it.
std::string uuid_fault(std::string_view text) {
  static constexpr std::array<std::size_t, 4> kLengths{32, 36, 38, 45};
  bool known_length = false;
  for (std::size_t n : kLengths) known_length = known_length || text.size() == n;
  if (!known_length)
    return "invalid length: expected length 32 for simple format, found " + std::to_string(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c) && c != '-' && c != '{' && c != '}' && c != ':' && !std::isalpha(c))
      return "invalid character at position " + std::to_string(i + 1);
  }
  return "invalid group layout";
}

}  // namespace

Result<AdapterId, std::string> AdapterId::parse(std::string_view text) {
  if (auto uuid = core::Uuid::parse(text)) return AdapterId(*uuid);
  return unexpected(uuid_fault(text));
}

std::uint64_t AdapterId::stable_hash() const {
  const auto& b = uuid_.bytes();
  return core::siphash13(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Result<TrainingMethod, std::string> parse_training_method(std::string_view code) {
  for (const auto& row : kTrainingMethods) {
    if (row.code == code) return row.method;
  }
  return unexpected("unknown training method: " + std::string(code));
}

std::string_view training_method_code(TrainingMethod method) { return training_method_row(method).code; }
std::string_view training_method_display(TrainingMethod method) { return training_method_row(method).display; }

AdapterMetadata AdapterMetadata::named(std::string name) {
  AdapterMetadata m;
  m.name = std::move(name);
  m.created_at = utc_now();
  return m;
}

UtcNanos utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace verided::align_serving
