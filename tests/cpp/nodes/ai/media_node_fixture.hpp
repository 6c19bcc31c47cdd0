// What the tests of the OpenAI media nodes share: the provider fixture with none of the
// three default-model variables set.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nodes/ai/provider_fixture.hpp"

namespace verided::nodes::ai::test_support {

inline constexpr const char* kMediaKey = "sk-media-SECRET-4242";

class MediaNodeTest : public ProviderNodeTest {
 protected:
  MediaNodeTest() : ProviderNodeTest(kMediaKey, {"WHISPER_MODEL", "TTS_MODEL", "IMAGE_GEN_MODEL"}) {}

  verided::testing::ServerRequest last_request() const {
    const auto requests = fake_.requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? verided::testing::ServerRequest{} : requests.back();
  }
};

}  // namespace verided::nodes::ai::test_support
