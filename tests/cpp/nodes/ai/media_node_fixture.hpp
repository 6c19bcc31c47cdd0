// What the tests of the OpenAI media nodes share: a fake provider on loopback, the OpenAI
// key set to its key, none of the three default-model variables set, and the governance
// posture off.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nodes/ai/ai_test_support.hpp"
#include "nodes/ai/types.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/node_driver.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::ai::test_support {

inline constexpr const char* kMediaKey = "sk-media-SECRET-4242";

class MediaNodeTest : public ::testing::Test {
 protected:
  MediaNodeTest()
      : env_{{"OPENAI_API_KEY", kMediaKey},
             {"WHISPER_MODEL", std::nullopt},
             {"TTS_MODEL", std::nullopt},
             {"IMAGE_GEN_MODEL", std::nullopt}} {}

  ProviderBaseUrls fake_urls() const {
    ProviderBaseUrls urls;
    urls.fill(fake_.url("/v1"));
    return urls;
  }

  // A node of the factory made with the fake's URLs.
  template <class MakeFactory>
  std::unique_ptr<workflow::Node> node_of(MakeFactory make_factory, core::ValueMap config = {}) {
    factory_ = make_factory(fake_urls());
    return nodes::testing::make_node(*factory_, std::move(config));
  }

  verided::testing::ServerRequest last_request() const {
    const auto requests = fake_.requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? verided::testing::ServerRequest{} : requests.back();
  }

  ScopedEnv env_;
  ScopedPosture posture_{false};
  verided::testing::LlmProviderFake fake_{kMediaKey};
  std::unique_ptr<workflow::NodeFactory> factory_;
};

}  // namespace verided::nodes::ai::test_support
