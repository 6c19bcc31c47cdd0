/*
 * Names the first option of a bit set that a request sets, by walking a fixed list and asking
 * set_option about each one whose bit is present.
 */
#include "llm/request_options.hpp"

#include <array>
#include <utility>

namespace verided::llm {
namespace {

// The option's name when the request sets it.
std::optional<std::string> set_option(const LlmRequest& request, RequestOption option) {
  switch (option) {
    case RequestOption::LogitBias:
      return request.logit_bias && !request.logit_bias->empty() ? std::optional<std::string>("logit_bias")
                                                                : std::nullopt;
    case RequestOption::ForcedToolChoice:
      if (!request.tool_choice) return std::nullopt;
      if (request.tool_choice->kind == ToolChoice::Kind::Required) return std::string(R"(tool_choice "required")");
      if (request.tool_choice->kind == ToolChoice::Kind::Function) return std::string(R"(tool_choice "function")");
      return std::nullopt;
  }
  return std::nullopt;
}

// The order here decides which name is returned when a request sets both options. A new
// RequestOption must be added here as well as to the switch, or first_set_option never looks at
// it.
constexpr std::array kAllOptions = {RequestOption::LogitBias, RequestOption::ForcedToolChoice};

}  // namespace

std::optional<std::string> first_set_option(const LlmRequest& request, RequestOptions options) {
  for (const RequestOption option : kAllOptions) {
    // LogitBias has bit 1 and ForcedToolChoice bit 2, so a set of 2 passes over a bias map.
    if ((options & option_bit(option)) == 0) continue;
    if (auto name = set_option(request, option)) return name;
  }
  return std::nullopt;
}

}  // namespace verided::llm
