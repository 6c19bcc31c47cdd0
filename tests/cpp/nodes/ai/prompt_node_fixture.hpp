// What the tests of the prompt-and-parse nodes share: the provider fixture, with replies
// carrying an answer (the empty object unless a test sets one), and readers of what the
// fake was sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/json/reader.hpp"
#include "nodes/ai/provider_fixture.hpp"

namespace verided::nodes::ai::test_support {

inline constexpr const char* kPromptKey = "sk-test-SECRET-7331";

class PromptNodeTest : public ProviderNodeTest {
 protected:
  PromptNodeTest() : ProviderNodeTest(kPromptKey, {"DEFAULT_LLM_MODEL"}) { fake_.set_reply_text("{}"); }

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
};

}  // namespace verided::nodes::ai::test_support
