// No key reaches an event, an error text or a metric label on any failure path of the chat
// and embedding roads: every path is driven with a capture sink at every level, and the
// secret's bytes are searched for everywhere the client wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observability/diag.hpp"
#include "pellix/llm/chat.hpp"
#include "pellix/llm/chat_stream.hpp"
#include "pellix/llm/embed.hpp"
#include "pellix/llm/llm_client.hpp"
#include "support/build_client.hpp"
#include "support/llm_client_seam.hpp"
#include "support/path_reply_server.hpp"
#include "support/posture_guard.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;
using testing::PathReplyServer;
using testing::ServerReply;

constexpr std::string_view kSecret = "sk-SECRETKEY0123456789abcdefXYZ";

// Everything the events carried, as one text.
std::string all_event_text(const std::vector<diag::Event>& events) {
  std::string text;
  for (const auto& e : events) {
    text += e.target + " " + e.message;
    for (const auto& f : e.fields) text += " " + f.name + "=" + f.value;
    text += "\n";
  }
  return text;
}

TEST(SecretLeaks, NoFailurePathShowsTheKey) {
  testing::PostureGuard not_required(false);
  // Replies that echo the key back, time out, or are refused in every way the roads know.
  const std::string echo = R"({"error":"invalid key )" + std::string(kSecret) + R"("})";
  PathReplyServer server({
      {"/echo401/chat/completions", PathReplyServer::json(echo, 401)},
      {"/echo500/chat/completions", PathReplyServer::json(echo, 500)},
      {"/slow/chat/completions", ServerReply{200, {}, "{}", {}, std::chrono::milliseconds(1500)}},
      {"/echo401/embeddings", PathReplyServer::json(echo, 401)},
      {"/g/models/gemini-2.5-pro:generateContent?key=" + std::string(kSecret), PathReplyServer::json(echo, 503)},
  });
  auto client_for = [&](LlmProvider provider, std::string path) {
    LlmClient c = LlmClient()
                      .with_api_key(provider, kSecret)
                      .with_base_url(provider, server.url(path))
                      .with_max_retries(1)
                      .with_retry_base_delay(std::chrono::milliseconds(1))
                      .with_timeout(std::chrono::milliseconds(200));
    return std::make_shared<const LlmClient>(testing::LlmClientSeam::with_http(std::move(c), testing::build_client()));
  };
  auto request_for = [](std::string model) {
    LlmRequest r;
    r.model = std::move(model);
    r.messages.push_back(ConversationTurn{.content = "hi"});
    return r;
  };

  auto sink = diag::CaptureSink::install(diag::Level::Trace);
  std::vector<std::string> texts;
  auto chat = [&](std::shared_ptr<const LlmClient> c, LlmRequest r) {
    auto outcome = async::testing::run_task(complete(std::move(c), std::move(r)));
    ASSERT_FALSE(outcome);
    texts.push_back(outcome.error().to_string());
  };
  chat(client_for(LlmProvider::OpenAI, "/echo401"), request_for("gpt-4o"));
  chat(client_for(LlmProvider::OpenAI, "/echo500"), request_for("gpt-4o"));
  chat(client_for(LlmProvider::OpenAI, "/slow"), request_for("gpt-4o"));
  chat(client_for(LlmProvider::Google, "/g"), request_for("gemini-2.5-pro"));
  // The key rides in the Google URL's query: a transport failure names the URL.
  chat(client_for(LlmProvider::Google, "http://127.0.0.1:1/g"), request_for("gemini-2.5-pro"));
  LlmRequest per_request = request_for("gpt-4o");
  per_request.api_key = std::string(kSecret) + "\n";
  chat(client_for(LlmProvider::OpenAI, "/echo401"), per_request);

  auto embedded = async::testing::run_task(
      embed(client_for(LlmProvider::OpenAI, "/echo401"), {"t"}, EmbedOptions{.provider = LlmProvider::OpenAI}));
  ASSERT_FALSE(embedded);
  texts.push_back(embedded.error().to_string());

  auto stream = complete_stream(client_for(LlmProvider::OpenAI, "/echo401"), request_for("gpt-4o"));
  auto item = async::testing::run_task(stream->next());
  ASSERT_TRUE(item && std::holds_alternative<LlmClientError>(*item));
  texts.push_back(std::get<LlmClientError>(*item).to_string());

  const std::string events = all_event_text(sink->events());
  sink->uninstall();
  EXPECT_EQ(events.find(kSecret), std::string::npos) << events;
  for (const auto& text : texts) EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  EXPECT_GE(texts.size(), 8u);
}

}  // namespace
}  // namespace verided::pellix::llm
