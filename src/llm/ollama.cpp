#include "llm/ollama.hpp"

#include <utility>

#include "core/json/reader.hpp"
#include "llm/openai.hpp"

namespace verided::llm::ollama {

using core::json::Json;

namespace {

// A tool call's "function.arguments" text as the value it holds; text that is not JSON stays.
void unwrap_arguments(Json& call) {
  Json* function = call.is_object() ? call.as_object().find("function") : nullptr;
  if (!function || !function->is_object()) return;
  Json* arguments = function->as_object().find("arguments");
  if (!arguments || !arguments->is_string()) return;
  if (auto parsed = core::json::parse(arguments->as_string())) *arguments = std::move(*parsed);
}

}  // namespace

Json build_request(const LlmRequest& request) {
  Json body = openai::build_request(request, OSeries::Undecided, false);
  Json* messages = body.as_object().find("messages");
  for (Json& m : messages->as_array()) {
    Json::Object* mo = m.is_object() ? &m.as_object() : nullptr;
    Json* calls = mo ? mo->find("tool_calls") : nullptr;
    if (!calls || !calls->is_array()) continue;
    for (Json& call : calls->as_array()) unwrap_arguments(call);
  }
  return body;
}

Json chat_body(const LlmRequest& request, const BodyOptions&) { return build_request(request); }

}  // namespace verided::llm::ollama
