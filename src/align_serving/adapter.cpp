/*
 * Converts adapter ids and training methods between values and text, and stamps new metadata with
 * the current time. For ids, core::Uuid::parse alone decides what is accepted; uuid_fault runs
 * only after a refusal, to word the reason. The training method functions share one constant
 * table, searched by code in one direction and indexed by enum value in the other.
 */
#include "align_serving/adapter.hpp"

#include <array>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "core/siphash.hpp"

namespace verided::align_serving {

namespace {

// The views point at string literals, so the texts handed out by the lookups stay valid for the
// whole program.
struct TrainingMethodRow {
  TrainingMethod method;
  std::string_view code;
  std::string_view display;
};

// Row order must equal the enum values, because training_method_row indexes by value. Other must
// stay last, as it is the fallback row.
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

// A value outside the enumeration, say 9, gets the last row, Other, instead of reading past the
// table.
const TrainingMethodRow& training_method_row(TrainingMethod method) {
  auto index = static_cast<std::size_t>(method);
  return kTrainingMethods[index < kTrainingMethods.size() ? index : kTrainingMethods.size() - 1];
}

// The cast matters: isxdigit is undefined for a negative char.
bool uuid_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Why a text is no UUID: the first fault of character, group count, group length, length.
std::string uuid_fault(std::string_view text) {
  // Counts the characters stripped from the front, so positions refer to the whole text, starting
  // at 1: in "{12g4}" the g has index 2 in the body and is reported at 2 + 1 + 1 = 4.
  std::size_t offset = 0;
  std::string_view body = text;
  if (body.starts_with("urn:uuid:")) {
    body.remove_prefix(9);
    offset = 9;
  } else if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
    offset = 1;
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!uuid_hex_digit(body[i]) && body[i] != '-')
      return fmt::format("invalid character: found `{}` at {}", body[i], offset + i + 1);
  }
  // Only hex digits are left here, so the length is to blame; it excludes the prefix or braces.
  if (body.find('-') == std::string_view::npos) return fmt::format("invalid length: found {}", body.size());
  std::vector<std::string_view> groups;
  // Neighbouring hyphens produce an empty group, so "a--b" counts as three.
  for (std::size_t start = 0;;) {
    std::size_t dash = body.find('-', start);
    groups.push_back(body.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (groups.size() != 5) return fmt::format("invalid group count: expected 5, found {}", groups.size());
  static constexpr std::array<std::size_t, 5> kGroupLengths{8, 4, 4, 4, 12};
  // Names the first wrong group, counted from 0.
  for (std::size_t g = 0; g < 5; ++g) {
    if (groups[g].size() != kGroupLengths[g])
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kGroupLengths[g],
                         groups[g].size());
  }
  return fmt::format("invalid length: found {}", text.size());
}

}  // namespace

Result<AdapterId, std::string> AdapterId::parse(std::string_view text) {
  if (auto uuid = core::Uuid::parse(text)) return AdapterId(*uuid);
  return unexpected(uuid_fault(text));
}

// Hashes the raw bytes, not the text form.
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
  // The clock's own tick varies by platform; the cast fixes it to nanoseconds.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace verided::align_serving
