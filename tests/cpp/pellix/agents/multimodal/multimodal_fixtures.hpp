// Shared pieces of the multimodal tests: a client whose OpenAI and Anthropic roads reach
// the local provider fake, interceptors that answer one verdict and remember what they
// were asked, and readers of the request bodies the fake received.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/llm_client.hpp"
#include "support/build_client.hpp"
#include "support/llm_client_seam.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/posture_guard.hpp"

namespace verided::pellix::agents::multimodal::testing {

inline constexpr std::string_view kMediaKey = "media-key";

// gpt-* models go the OpenAI chat road, claude-* the Anthropic messages road, both to the
// fake; a failed call is not retried.
inline std::shared_ptr<const llm::LlmClient> fake_client(const verided::testing::LlmProviderFake& fake) {
  llm::LlmClient client = llm::LlmClient()
                              .with_api_key(llm::LlmProvider::OpenAI, kMediaKey)
                              .with_base_url(llm::LlmProvider::OpenAI, fake.url("/v1"))
                              .with_api_key(llm::LlmProvider::Anthropic, kMediaKey)
                              .with_base_url(llm::LlmProvider::Anthropic, fake.url("/v1"))
                              .with_max_retries(0);
  return std::make_shared<const llm::LlmClient>(
      verided::testing::LlmClientSeam::with_http(std::move(client), verided::testing::build_client()));
}

class AnsweringInterceptor final : public executor::OutboundEffectInterceptor {
 public:
  explicit AnsweringInterceptor(executor::Verdict answer) : answer_(std::move(answer)) {}
  executor::Verdict adjudicate(const executor::OutboundEffect& effect) const override {
    std::lock_guard lock(mu_);
    asked_.push_back(std::string(executor::display_name(effect.kind)) + ":" + std::string(effect.target_name()));
    return answer_;
  }
  std::string_view name() const override { return "answering_interceptor"; }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  executor::Verdict answer_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> asked_;
};

inline std::shared_ptr<AnsweringInterceptor> refusing(std::string reason) {
  return std::make_shared<AnsweringInterceptor>(executor::Verdict::refuse(std::move(reason)));
}
inline std::shared_ptr<AnsweringInterceptor> allowing() {
  return std::make_shared<AnsweringInterceptor>(executor::Verdict::allow());
}

inline core::json::Json body_of(const verided::testing::ServerRequest& request) {
  auto body = core::json::parse(request.body);
  EXPECT_TRUE(body) << request.body;
  return body ? std::move(*body) : core::json::Json();
}

inline verided::testing::ServerReply openai_reply(std::string_view content) {
  return verided::testing::LlmProviderFake::status_reply(
      200, verided::testing::LlmProviderFake::openai_success(content, 1, 1));
}

// The text of an OpenAI chat message whose content is a plain string.
inline std::string message_text(const core::json::Json& body, std::size_t index) {
  return body.find("messages")->as_array()[index].find("content")->as_string();
}

}  // namespace verided::pellix::agents::multimodal::testing
