// ScopedEnv: the deployment tests' hold on the process environment. It clears every
// variable the deployment readers look at, lets the test set its own, and puts every
// earlier value back when it goes, so no test sees another's variables.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verided::testing {

class ScopedEnv {
 public:
  ScopedEnv() {
    for (const char* name : kRead) {
      // Saving has to come before the removal, or the earlier value would already be gone.
      save(name);
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      // An entry without a value stands for a variable that did not exist. It is removed again,
      // because setting it to an empty string would leave it present.
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  // A copy would hold the same saved values and write them back a second time, perhaps over a
  // later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Names outside kRead work too, since save() records them first. The returned reference allows
  // chained calls.
  ScopedEnv& set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
  }
  ScopedEnv& unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
    return *this;
  }

 private:
  static constexpr const char* kRead[] = {
      "VERIDED_LLM_DEPLOYMENT", "LLM_PROVIDER", "VERIDED_LLM_PROVIDER", "OPENAI_API_KEY", "ANTHROPIC_API_KEY",
      "GOOGLE_API_KEY", "GEMINI_API_KEY", "MISTRAL_API_KEY", "COHERE_API_KEY", "OLLAMA_API_KEY",
      "HUGGINGFACE_API_KEY", "PERPLEXITY_API_KEY", "DEEPSEEK_API_KEY", "DOCKER_MODEL_RUNNER_KEY", "GROQ_API_KEY",
      "TOGETHER_API_KEY", "FIREWORKS_API_KEY", "OPENROUTER_API_KEY", "AWS_BEARER_TOKEN_BEDROCK", "AWS_REGION",
      "BEDROCK_MODEL_ID", "AZURE_OPENAI_API_KEY", "AZURE_FEDERATED_TOKEN_FILE", "AZURE_TENANT_ID",
      "AZURE_CLIENT_ID", "AZURE_USE_MANAGED_IDENTITY", "AZURE_OPENAI_RESOURCE", "AZURE_OPENAI_DEPLOYMENT",
      "GOOGLE_APPLICATION_CREDENTIALS", "GOOGLE_CLOUD_PROJECT", "GCP_PROJECT", "VERTEX_LOCATION", "GCP_REGION",
      "VERTEX_ENDPOINT_ID", "VERTEX_ANTHROPIC_MODEL", "VERTEX_MAAS_MODEL", "VERTEX_ENDPOINT_MODEL",
      "VERTEX_MODEL_ID", "OPENAI_BASE_URL", "OPENAI_MODEL", "GROQ_BASE_URL", "GROQ_MODEL",
  };

  void save(const std::string& name) {
    for (const auto& [saved, value] : saved_) {
      // The first record wins. After the constructor clears OPENAI_API_KEY, a set() on it saves
      // again; a second entry would record the variable as absent instead of its true earlier
      // value.
      if (saved == name) return;
    }
    const char* old = std::getenv(name.c_str());
    // The text is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace verided::testing
