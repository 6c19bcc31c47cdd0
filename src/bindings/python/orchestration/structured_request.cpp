/*
 * Turns Python arguments into a structured model request and exposes its parts again as read-only
 * properties. The schema arrives as text, is parsed once at construction and is written back to
 * text whenever the property is read. The other getters return copies of the stored fields, so
 * nothing Python does with them changes the request.
 */
#include "bindings/python/orchestration/structured_request.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "core/json/reader.hpp"
#include "core/text_forms.hpp"

namespace verided::py::orchestration {

namespace structured_request_ops {
namespace {

constexpr const char kRequestDoc[] = "Configuration for a structured LLM request.";

std::expected<PyOrchStructuredRequest, ErrorValue> make_request(std::string user_message,
                                                                std::string response_schema_json,
                                                                std::optional<std::string> system_prompt,
                                                                CountArg<std::uint32_t> max_retries,
                                                                std::optional<std::string> model) {
  // Parsing comes before anything is stored, so malformed text raises ValueError and no request
  // object is made. Only the JSON syntax is checked at this point.
  auto schema = core::json::parse(response_schema_json);
  if (!schema) return std::unexpected(value_error("invalid schema JSON: " + schema.error().to_string()));
  PyOrchStructuredRequest out;
  // The Python name `user_message` maps to the field `prompt`.
  out.request.prompt = std::move(user_message);
  out.request.system_prompt = std::move(system_prompt);
  out.request.model = std::move(model);
  out.request.response_schema = std::move(*schema);
  out.request.max_retries = max_retries;
  return out;
}
std::string request_user_message(const PyOrchStructuredRequest& r) { return r.request.prompt; }
// Serialises the parsed value, so the text may differ in layout from what the caller passed in.
std::string request_schema(const PyOrchStructuredRequest& r) { return r.request.response_schema.dump(); }
std::optional<std::string> request_system_prompt(const PyOrchStructuredRequest& r) { return r.request.system_prompt; }
std::uint32_t request_max_retries(const PyOrchStructuredRequest& r) { return r.request.max_retries; }
std::optional<std::string> request_model(const PyOrchStructuredRequest& r) { return r.request.model; }
// With the defaults the text is `OrchStructuredRequest(retries=2, model=None)`; a given model is
// formatted by `string_debug` and wrapped in `Some(...)`.
std::string request_repr(const PyOrchStructuredRequest& r) {
  const std::string model =
      r.request.model ? "Some(" + core::text_forms::string_debug(*r.request.model) + ")" : std::string("None");
  return fmt::format("OrchStructuredRequest(retries={}, model={})", r.request.max_retries, model);
}

}  // namespace
}  // namespace structured_request_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchStructuredRequest> PyClass<orchestration::PyOrchStructuredRequest>::define() {
  using namespace orchestration;
  using namespace orchestration::structured_request_ops;
  // The defaults appear twice, in the argument list and in the signature text, and must be changed
  // together.
  return ClassDef<PyOrchStructuredRequest>("OrchStructuredRequest", kRequestDoc)
      .constructor<&make_request>({"user_message", "response_schema_json", arg("system_prompt", none),
                                   arg("max_retries", 2), arg("model", none)})
      .text_signature(
          "OrchStructuredRequest(user_message, response_schema_json, system_prompt=None, max_retries=2, model=None)")
      .getter<&request_user_message>("user_message")
      .getter<&request_schema>("response_schema_json")
      .getter<&request_system_prompt>("system_prompt")
      .getter<&request_max_retries>("max_retries")
      .getter<&request_model>("model")
      .repr<&request_repr>();
}

}  // namespace verided::py
