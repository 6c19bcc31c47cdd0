// Model listing against real servers on loopback (the local-server providers reach them
// through the client's loopback road; the others meet the egress guard).
#include "pellix/llm/model_listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/posture_guard.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/llm_client.hpp"
#include "support/run_task.hpp"
#include "support/path_reply_server.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;
using testing::ServerReply;

using verided::testing::PostureGuard;

// Wraps a body with the reply server's own JSON helper and leaves the status at that helper's
// default; replies that need another status are built as a ServerReply directly.
ServerReply json(std::string body) { return testing::PathReplyServer::json(std::move(body)); }

// Moves the client into the shared const pointer that list_models takes, then lets run_task drive
// the coroutine to its end, so each test reads a finished Result without awaiting anything itself.
Result<ModelListing, LlmClientError> list(LlmClient client) {
  return async::testing::run_task(list_models(std::make_shared<const LlmClient>(std::move(client))));
}

// Ollama entries are read from "models" by "name", Docker entries from "data" by "id". An entry
// whose name or id is absent or not a string is dropped. A "created" that does not fit costs only
// that field: 1.5 is no integer and 18446744073709551615 is above the signed 64-bit range, so "b"
// and "c" stay with no value.
TEST(ModelListing, ReadsEachProvidersShapeAndSkipsWhatDoesNotFit) {
  PostureGuard not_required(false);
  testing::PathReplyServer server({
      {"/engines/v1/models",
       json(R"({"data":[{"id":"a","created":5},{"id":7},{"name":"only-name"},{"id":"b","created":1.5},)"
            R"({"id":"c","created":18446744073709551615}]})")},
      {"/api/tags", json(R"({"models":[{"name":"llama3","created":3},{"model":"x"}]})")},
  });
  // Ollama's base loses both "/v1" segments and the slashes; Docker's keeps its path.
  const LlmClient client = LlmClient()
                               .with_api_key(LlmProvider::Ollama, "unused")
                               .with_base_url(LlmProvider::Ollama, server.url("/v1/v1/"))
                               .with_api_key(LlmProvider::Docker, "dk-key")
                               .with_base_url(LlmProvider::Docker, server.url("/engines/v1/"))
                               .with_api_key(LlmProvider::Anthropic, "never-listed");
  const auto models = list(client);
  ASSERT_TRUE(models) << models.error().to_string();
  // Of Docker's five entries the numeric id and the one with only a "name" fall out, leaving a, b
  // and c. Ollama's "created":3 is not taken over, so llama3 has none. The vector comparison also
  // pins the order, within a provider and between the two.
  const std::vector<ListedModel> expected = {
      {"llama3", std::nullopt, "Ollama"},
      {"a", 5, "Docker"},
      {"b", std::nullopt, "Docker"},
      {"c", std::nullopt, "Docker"},
  };
  EXPECT_EQ(models->models, expected);
  // Neither the dropped entries nor Anthropic, which has a key but is not listed, count as
  // skipped; that list is for providers whose listing failed.
  EXPECT_TRUE(models->skipped.empty());
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    // A missing header reads as the empty string here: the key set for Ollama is not sent with its
    // listing, while Docker's goes out as a bearer token.
    EXPECT_EQ(request.header("authorization"), request.target == "/api/tags" ? "" : "Bearer dk-key");
  }
}

// Three providers give three outcomes: OpenAI is refused before sending, Docker answers 401 and
// Ollama lists one model. The listing as a whole must still succeed, with the two failures both
// logged and returned in skipped.
TEST(ModelListing, AProviderFailureIsWarnedAndTheOthersAreStillListed) {
  PostureGuard not_required(false);
  testing::PathReplyServer server({{"/api/tags", json(R"({"models":[{"name":"m1"}]})")},
                        {"/engines/v1/models", ServerReply{401, {}, R"({"error":"bad key sk-AbCdEf0123456789xyzQ"})"}}});
  // The sink has to be in place before the listing runs, or its warnings would not be captured.
  auto sink = diag::CaptureSink::install();
  const LlmClient client = LlmClient()
                               .with_api_key(LlmProvider::OpenAI, "sk-openai")  // a loopback override: refused
                               .with_base_url(LlmProvider::OpenAI, server.url("/v1"))
                               .with_api_key(LlmProvider::Ollama, "")
                               .with_base_url(LlmProvider::Ollama, server.url("/v1"))
                               .with_api_key(LlmProvider::Docker, "dk")
                               .with_base_url(LlmProvider::Docker, server.url("/engines/v1"));
  const auto models = list(client);
  const auto warnings = sink->events_for("verided_pellix::llm::client");
  // Uninstalled before the first ASSERT, because a failing ASSERT returns from the test at once
  // and would leave the sink installed for later tests.
  sink->uninstall();
  ASSERT_TRUE(models);
  EXPECT_EQ(models->models, (std::vector<ListedModel>{{"m1", std::nullopt, "Ollama"}}));
  std::vector<std::string> failed;
  for (const auto& e : warnings) {
    if (e.level != diag::Level::Warn) continue;
    EXPECT_EQ(e.message, "failed to list models from provider, skipping");
    // Rebuilds "provider: error" from the event's fields, the same form the entries of skipped
    // have, so the two lists can be compared directly below.
    failed.push_back(*e.field("provider") + ": " + *e.field("error"));
  }
  // Stops here on a wrong count, since the next lines index both elements.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_TRUE(failed[0].starts_with("OpenAI: HTTP error: ")) << failed[0];
  // The provider's reply body is quoted in the error, but the key-shaped part of it is masked as
  // ***.
  EXPECT_EQ(failed[1], R"(Docker: API error from Docker: 401 - {"error":"bad key ***"})");
  EXPECT_EQ(models->skipped, failed);  // the caller is told what the log says
  EXPECT_EQ(server.seen().size(), 2u);  // the guard stopped OpenAI's request before it left
}

// With governance required, a mock client still gets a successful, empty listing. A client with a
// real provider key fails as a whole with UngovernedEgress; the refusal is not turned into a
// skipped provider.
TEST(ModelListing, MockListsNothingAndTheGateEndsTheListing) {
  PostureGuard required(true);
  auto mocked = list(LlmClient::with_mock(std::make_shared<MockLlmProvider>()));
  ASSERT_TRUE(mocked);
  EXPECT_TRUE(mocked->models.empty());
  const auto refused = list(LlmClient().with_api_key(LlmProvider::OpenAI, "sk"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LlmClientError::Kind::UngovernedEgress);
}

// A provider that answers with no listing is no provider with no models: when none of
// those asked answers, the listing fails with what happened.
TEST(ModelListing, NoProviderAnsweringFailsTheListing) {
  PostureGuard not_required(false);
  // Only the start of the text is compared, because an API error goes on with the reply body after
  // the status.
  struct Case {
    ServerReply reply;
    std::string error_start;
  };
  // Three ways to give no listing: an error status, a body that is not JSON, and valid JSON
  // without the "data" array. The last differs from a misfit entry inside the array, which is
  // merely dropped.
  const std::vector<Case> cases = {
      {ServerReply{500, {}, "upstream down"}, "API error from Docker: 500"},
      {json("<html>not json</html>"), "deserialization error: the model listing reply is not JSON"},
      {json(R"({"object":"list"})"), R"(deserialization error: the model listing reply holds no "data" array)"},
  };
  for (const Case& c : cases) {
    // Each case gets its own server and a client with Docker alone, so no other provider's answer
    // can turn the failure into a partial success.
    testing::PathReplyServer server({{"/engines/v1/models", c.reply}});
    const auto listed = list(LlmClient().with_api_key(LlmProvider::Docker, "dk").with_base_url(
        LlmProvider::Docker, server.url("/engines/v1")));
    ASSERT_FALSE(listed) << c.error_start;
    EXPECT_TRUE(listed.error().to_string().starts_with(c.error_start)) << listed.error().to_string();
  }
}

}  // namespace
}  // namespace verided::pellix::llm
