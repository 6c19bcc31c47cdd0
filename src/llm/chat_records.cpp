#include "llm/chat_records.hpp"

#include <array>

namespace verided::llm {

namespace {
constexpr std::array<std::string_view, 4> kFinishLabels = {"continue", "stop", "tool_call", "max_iterations"};
}  // namespace

std::string_view to_string(FinishReason reason) { return kFinishLabels[static_cast<std::size_t>(reason)]; }

}  // namespace verided::llm
