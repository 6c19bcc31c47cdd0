// What the tests of the prompt-and-parse nodes share: a fake provider on loopback whose
// replies carry an answer (the empty object unless a test sets one), every key variable set to its key, no default model
// and the governance posture off; and readers of what the fake was sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/json/reader.hpp"
#include "nodes/ai/ai_test_support.hpp"
#include "nodes/ai/types.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/node_driver.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::ai::test_support {

inline constexpr const char* kPromptKey = "sk-test-SECRET-7331";

class PromptNodeTest : public ::testing::Test {
 protected:
  PromptNodeTest()
      : env_{{"OPENAI_API_KEY", kPromptKey},  {"ANTHROPIC_API_KEY", kPromptKey}, {"GOOGLE_API_KEY", kPromptKey},
             {"GEMINI_API_KEY", std::nullopt}, {"MISTRAL_API_KEY", kPromptKey},   {"COHERE_API_KEY", kPromptKey},
             {"DEEPSEEK_API_KEY", kPromptKey}, {"DEFAULT_LLM_MODEL", std::nullopt}} {
    fake_.set_reply_text("{}");
  }

  ProviderBaseUrls fake_urls() const {
    return {fake_.url("/v1"), fake_.url("/v1"), fake_.url("/v1beta"),
            fake_.url("/v1"), fake_.url("/v1"), fake_.url("")};
  }

  // A node of the factory made with the fake's URLs.
  template <class MakeFactory>
  std::unique_ptr<workflow::Node> node_of(MakeFactory make_factory, core::ValueMap config = {}) {
    factory_ = make_factory(fake_urls());
    return nodes::testing::make_node(*factory_, std::move(config));
  }

  // The body of the last request, parsed.
  core::json::Json last_body() const {
    const auto requests = fake_.requests();
    EXPECT_FALSE(requests.empty());
    if (requests.empty()) return {};
    auto parsed = core::json::parse(requests.back().body);
    EXPECT_TRUE(parsed) << requests.back().body;
    return parsed ? std::move(*parsed) : core::json::Json();
  }

  // The content of message `index` of the last OpenAI-form request.
  std::string sent_message(std::size_t index) const {
    const core::json::Json body = last_body();
    const core::json::Json* messages = body.find("messages");
    if (messages == nullptr || !messages->is_array() || messages->as_array().size() <= index) return "<none>";
    const core::json::Json* content = messages->as_array()[index].find("content");
    return content && content->is_string() ? content->as_string() : "<none>";
  }

  ScopedEnv env_;
  ScopedPosture posture_{false};
  verided::testing::LlmProviderFake fake_{kPromptKey};
  std::unique_ptr<workflow::NodeFactory> factory_;
};

}  // namespace verided::nodes::ai::test_support
