// Test support: an LLM client whose HTTP clients are the test's own, so that its provider
// and deployment roads reach a local fake. The governance opt-out the client had is kept.
// Nothing outside C++ tests reaches this.
#pragma once

#include <memory>
#include <utility>

#include "http/http_client.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::testing {

struct LlmClientSeam {
  static pellix::llm::LlmClient with_http(pellix::llm::LlmClient client, http::HttpClient http) {
    const auto ungoverned = client.http_.ungoverned();
    client.http_ = pellix::llm::GovernedHttpClient(std::make_shared<http::HttpClient>(std::move(http)));
    if (ungoverned) client.http_.set_ungoverned(*ungoverned);
    return client;
  }
};

}  // namespace verided::testing
