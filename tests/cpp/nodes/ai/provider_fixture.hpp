// What the AI-node tests share: a fake provider on loopback answering to one key, every
// provider key variable set to that key (GEMINI_API_KEY unset, so GOOGLE_API_KEY decides),
// the node's default-model variables unset, the governance posture off, and nodes made
// from a factory pointed at the fake.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "nodes/ai/ai_test_support.hpp"
#include "nodes/ai/types.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/node_driver.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::ai::test_support {

// Path prefixes under which the fake serves each provider, in provider order.
using ProviderPrefixes = std::array<const char*, 6>;
inline constexpr ProviderPrefixes kProviderPrefixes{"/v1", "/v1", "/v1beta", "/v1", "/v1", ""};

inline std::vector<ScopedEnv::Var> provider_env(const char* key, std::initializer_list<const char*> unset) {
  std::vector<ScopedEnv::Var> vars;
  for (const char* name : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GOOGLE_API_KEY", "MISTRAL_API_KEY",
                           "COHERE_API_KEY", "DEEPSEEK_API_KEY"})
    vars.emplace_back(name, key);
  vars.emplace_back("GEMINI_API_KEY", std::nullopt);
  for (const char* name : unset) vars.emplace_back(name, std::nullopt);
  return vars;
}

class ProviderNodeTest : public ::testing::Test {
 protected:
  ProviderNodeTest(const char* key, std::initializer_list<const char*> unset_model_vars,
                   ProviderPrefixes prefixes = kProviderPrefixes)
      : env_(provider_env(key, unset_model_vars)), fake_(key), prefixes_(prefixes) {}

  ProviderBaseUrls fake_urls() const {
    ProviderBaseUrls urls;
    for (std::size_t i = 0; i < urls.size(); ++i) urls[i] = fake_.url(prefixes_[i]);
    return urls;
  }

  // A node of the factory made with the fake's URLs.
  template <class MakeFactory>
  std::unique_ptr<workflow::Node> node_of(MakeFactory make_factory, core::ValueMap config = {}) {
    factory_ = make_factory(fake_urls());
    return nodes::testing::make_node(*factory_, std::move(config));
  }

  ScopedEnv env_;
  ScopedPosture posture_{false};
  verided::testing::LlmProviderFake fake_;
  std::unique_ptr<workflow::NodeFactory> factory_;

 private:
  ProviderPrefixes prefixes_;
};

}  // namespace verided::nodes::ai::test_support
