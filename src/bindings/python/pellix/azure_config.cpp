// AzureOpenAiConfig as a Python class: the checks at construction and the chat URL.
#include "bindings/python/pellix/azure_config.hpp"

#include <string>
#include <utility>

#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace azure_config_ops {
namespace {

constexpr const char kAzureDoc[] =
    "Configuration for an Azure OpenAI Service deployment.\n"
    "\n"
    "Args:\n"
    "    endpoint: The Azure OpenAI endpoint URL (``https://...``).\n"
    "    deployment: The deployment name (for example ``\"gpt-4o\"``).\n"
    "    api_version: The API version string (for example ``\"2024-10-21\"``).\n"
    "    api_key: The Azure API key.\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = AzureOpenAiConfig(\n"
    "        endpoint=\"https://my-resource.openai.azure.com\",\n"
    "        deployment=\"gpt-4o\",\n"
    "        api_version=\"2024-10-21\",\n"
    "        api_key=\"<your key>\",\n"
    "    )\n"
    "    url = config.chat_url()";

// The checking is left to `validate`, whose error text becomes the message of a Python ValueError.
// No object exists unless the check passes, so the other functions here need not test the
// configuration again.
std::expected<PyAzureOpenAiConfig, ErrorValue> make_azure(std::string endpoint, std::string deployment,
                                                          std::string api_version, std::string api_key) {
  auto config = ::verided::pellix::llm::AzureOpenAiConfig::validate(endpoint, deployment, api_version, api_key);
  if (!config) return std::unexpected(value_error(config.error().to_string()));
  return PyAzureOpenAiConfig{std::move(*config)};
}

std::string azure_chat_url(const PyAzureOpenAiConfig& self) { return self.config.chat_url(); }

// Built from the chat URL alone, so neither the key nor the other fields are read for it. Keep it
// that way when adding fields, as a repr easily ends up in logs and tracebacks.
std::string azure_repr(const PyAzureOpenAiConfig& self) {
  return "AzureOpenAiConfig(chat_url=" + core::text_forms::string_debug(self.config.chat_url()) + ")";
}

}  // namespace
}  // namespace azure_config_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The names in the constructor list are matched by position with the parameters of make_azure. All
// four are strings, so the compiler would not notice two of them swapped.
ClassDef<pellix::PyAzureOpenAiConfig> PyClass<pellix::PyAzureOpenAiConfig>::define() {
  using namespace pellix;
  using namespace pellix::azure_config_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyAzureOpenAiConfig>("AzureOpenAiConfig", kAzureDoc)
      .constructor<&make_azure>({"endpoint", "deployment", "api_version", "api_key"})
      .method<&azure_chat_url>("chat_url", "Returns the full chat completions URL for this deployment.")
      .repr<&azure_repr>();
}

}  // namespace verided::py
