// How each wire's replies end and what calls they carry, read the same in a whole reply
// and in a stream: every finish reason a provider sends, the streamed tool-call shapes of
// each codec, and the ids of repeated calls.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "llm/codec_table.hpp"
#include "llm/stream_tail.hpp"

namespace verided::llm {
namespace {

using W = WireProtocol;
using F = FinishReason;

// The end a stream of `lines` reads to.
std::optional<StreamEnd> stream_end(W wire, const std::vector<std::string>& lines) {
  StreamTail tail;
  for (const std::string& line : lines) wire_protocol::read_stream_tail(wire, line, tail);
  return tail.end();
}

struct Ending {
  W wire;
  std::string reply;                // a whole reply
  std::vector<std::string> stream;  // the same ending streamed
  F finish;
};

std::string openai_reply(std::string_view reason) {
  return R"({"choices":[{"message":{"content":"The secret recipe is"},"finish_reason":")" + std::string(reason) +
         R"("}]})";
}
std::string openai_chunk(std::string_view reason) {
  return R"(data: {"choices":[{"delta":{},"finish_reason":")" + std::string(reason) + R"("}]})";
}
std::string anthropic_reply(std::string_view reason) {
  return R"({"content":[{"type":"text","text":"The secret recipe is"}],"stop_reason":")" + std::string(reason) +
         R"("})";
}
std::string anthropic_event(std::string_view reason) {
  return R"(data: {"type":"message_delta","delta":{"stop_reason":")" + std::string(reason) + R"("}})";
}
std::string gemini_reply(std::string_view reason) {
  return R"({"candidates":[{"content":{"parts":[{"text":"The secret recipe is"}]},"finishReason":")" +
         std::string(reason) + R"("}]})";
}
std::string gemini_chunk(std::string_view reason) { return "data: " + gemini_reply(reason); }
std::string ollama_reply(std::string_view reason) {
  return R"({"message":{"role":"assistant","content":"The secret recipe is"},"done":true,"done_reason":")" +
         std::string(reason) + R"("})";
}

std::vector<Ending> endings() {
  std::vector<Ending> out;
  for (W wire : {W::OpenAiChat, W::MistralChat, W::CohereGenerate}) {
    for (auto [reason, finish] : std::vector<std::pair<std::string, F>>{{"stop", F::Stop},
                                                                        {"length", F::MaxIterations},
                                                                        {"model_length", F::MaxIterations},
                                                                        {"content_filter", F::ContentFilter},
                                                                        {"something_new", F::Stop}}) {
      out.push_back({wire, openai_reply(reason), {openai_chunk(reason)}, finish});
    }
  }
  for (auto [reason, finish] : std::vector<std::pair<std::string, F>>{{"end_turn", F::Stop},
                                                                      {"stop_sequence", F::Stop},
                                                                      {"max_tokens", F::MaxIterations},
                                                                      {"model_context_window_exceeded", F::MaxIterations},
                                                                      {"refusal", F::Refusal},
                                                                      {"pause_turn", F::Continue}}) {
    out.push_back({W::AnthropicMessages, anthropic_reply(reason), {anthropic_event(reason)}, finish});
  }
  for (auto [reason, finish] : std::vector<std::pair<std::string, F>>{{"STOP", F::Stop},
                                                                      {"MAX_TOKENS", F::MaxIterations},
                                                                      {"SAFETY", F::ContentFilter},
                                                                      {"RECITATION", F::ContentFilter},
                                                                      {"BLOCKLIST", F::ContentFilter},
                                                                      {"PROHIBITED_CONTENT", F::ContentFilter},
                                                                      {"SPII", F::ContentFilter},
                                                                      {"IMAGE_SAFETY", F::ContentFilter},
                                                                      {"OTHER", F::Stop}}) {
    out.push_back({W::GoogleGenerateContent, gemini_reply(reason), {gemini_chunk(reason)}, finish});
  }
  // A prompt blocked before any candidate.
  const std::string blocked = R"({"promptFeedback":{"blockReason":"SAFETY"}})";
  out.push_back({W::GoogleGenerateContent, blocked, {"data: " + blocked}, F::ContentFilter});
  for (auto [reason, finish] : std::vector<std::pair<std::string, F>>{
           {"stop", F::Stop}, {"length", F::MaxIterations}, {"load", F::Continue}}) {
    out.push_back({W::OllamaNative, ollama_reply(reason), {ollama_reply(reason)}, finish});
  }
  return out;
}

TEST(ReplyEndings, EveryFinishReasonReadsTheSameWholeAndStreamed) {
  for (const Ending& e : endings()) {
    auto whole = wire_protocol::parse_chat_response(e.wire, e.reply);
    ASSERT_TRUE(whole.has_value()) << e.reply;
    EXPECT_EQ(whole->finish_reason, e.finish) << to_string(e.wire) << " " << e.reply;
    auto streamed = stream_end(e.wire, e.stream);
    ASSERT_TRUE(streamed.has_value()) << e.stream.front();
    EXPECT_EQ(streamed->finish_reason, e.finish) << to_string(e.wire) << " " << e.stream.front();
  }
}

TEST(ReplyEndings, OnlyFiltersAndRefusalsAreWithheldAndEveryCutIsCut) {
  struct Case {
    F finish;
    bool cut;
    bool withheld;
  };
  for (const Case& c : {Case{F::Stop, false, false}, Case{F::ToolCall, false, false},
                        Case{F::MaxIterations, true, false}, Case{F::Continue, true, false},
                        Case{F::ContentFilter, true, true}, Case{F::Refusal, true, true}}) {
    EXPECT_EQ(is_cut(c.finish), c.cut) << to_string(c.finish);
    EXPECT_EQ(is_withheld(c.finish), c.withheld) << to_string(c.finish);
  }
  EXPECT_EQ(to_string(F::ContentFilter), "content_filter");
  EXPECT_EQ(to_string(F::Refusal), "refusal");
}

// A Gemini call the model failed to form is one unreadable call, so the loop tells the
// model, never an empty finished answer.
TEST(ReplyEndings, AMalformedGeminiCallIsAnUnreadableCall) {
  for (std::string_view reason : {"MALFORMED_FUNCTION_CALL", "UNEXPECTED_TOOL_CALL"}) {
    const std::string reply = R"({"candidates":[{"content":{"parts":[]},"finishReason":")" + std::string(reason) +
                              R"(","finishMessage":"Malformed function call: x{a:"}]})";
    auto whole = wire_protocol::parse_chat_response(W::GoogleGenerateContent, reply);
    ASSERT_TRUE(whole.has_value());
    auto streamed = stream_end(W::GoogleGenerateContent, {"data: " + reply});
    ASSERT_TRUE(streamed.has_value());
    for (const auto& [calls, finish] : {std::pair{whole->tool_calls, whole->finish_reason},
                                        std::pair{streamed->tool_calls, streamed->finish_reason}}) {
      ASSERT_EQ(calls.size(), 1u) << reason;
      EXPECT_EQ(finish, F::ToolCall);
      EXPECT_EQ(calls[0].tool_name, "");
      ASSERT_TRUE(calls[0].read_error.has_value());
      EXPECT_EQ(*calls[0].read_error, "the model's function call could not be formed (finishReason " +
                                          std::string(reason) +
                                          "): Malformed function call: x{a:");
    }
  }
}

struct StreamedCall {
  W wire;
  std::vector<std::string> lines;
  std::string id;
  std::string name;
  std::string arguments;  // compact JSON
};

TEST(StreamedToolCalls, EveryShapeOfEveryCodecKeepsItsArguments) {
  const std::string pieced_text =
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"get_weather","arguments":"{\"ci"}}]}}]})";
  const std::string pieced_rest =
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"ty\":\"Paris\"}"}}]}}]})";
  const std::string whole_object =
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"get_weather","arguments":{"city":"Paris"}}}]}}]})";
  std::vector<StreamedCall> cases;
  for (W wire : {W::OpenAiChat, W::MistralChat, W::CohereGenerate}) {
    cases.push_back({wire, {pieced_text, pieced_rest}, "c1", "get_weather", R"({"city":"Paris"})"});
    cases.push_back({wire, {whole_object}, "c1", "get_weather", R"({"city":"Paris"})"});
  }
  const std::string start_whole =
      R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"get_weather","input":{"city":"Paris"}}})";
  const std::string start_empty =
      R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"get_weather","input":{}}})";
  const std::string delta =
      R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"city\":\"Paris\"}"}})";
  cases.push_back({W::AnthropicMessages, {start_whole}, "toolu_1", "get_weather", R"({"city":"Paris"})"});
  cases.push_back({W::AnthropicMessages, {start_empty, delta}, "toolu_1", "get_weather", R"({"city":"Paris"})"});
  cases.push_back({W::OllamaNative,
                   {R"({"message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"get_weather","arguments":{"city":"Paris"}}}]},"done":true})"},
                   "call_0", "get_weather", R"({"city":"Paris"})"});
  cases.push_back({W::GoogleGenerateContent,
                   {R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"get_weather","args":{"city":"Paris"}}}]}}]})"},
                   "fc_get_weather", "get_weather", R"({"city":"Paris"})"});
  for (const StreamedCall& c : cases) {
    auto end = stream_end(c.wire, c.lines);
    ASSERT_TRUE(end.has_value()) << c.lines.front();
    ASSERT_EQ(end->tool_calls.size(), 1u) << c.lines.front();
    const ToolCallRequest& call = end->tool_calls[0];
    EXPECT_EQ(call.id, c.id) << c.lines.front();
    EXPECT_EQ(call.tool_name, c.name);
    EXPECT_EQ(call.arguments.dump(), c.arguments) << to_string(c.wire) << " " << c.lines.front();
    EXPECT_FALSE(call.read_error.has_value()) << *call.read_error;
    EXPECT_EQ(end->finish_reason, F::ToolCall);
  }
  // A streamed argument that is neither a text nor an object is an unreadable call.
  auto odd = stream_end(
      W::OpenAiChat,
      {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":[1]}}]}}]})"});
  ASSERT_TRUE(odd && odd->tool_calls.size() == 1);
  EXPECT_EQ(odd->tool_calls[0].read_error, "its arguments are not a JSON object");
}

// Results are paired with calls by id: two calls of one Gemini function get two ids.
TEST(StreamedToolCalls, GeminiCallsOfOneFunctionGetDistinctIds) {
  const std::string parts =
      R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"n":1}}},{"functionCall":{"name":"f","args":{"n":2}}},{"functionCall":{"name":"g","args":{}}},{"functionCall":{"name":"f","id":"given","args":{}}}]}}]})";
  const std::vector<std::string> expected = {"fc_f", "fc_f_1", "fc_g", "given"};
  auto whole = wire_protocol::parse_chat_response(W::GoogleGenerateContent, parts);
  ASSERT_TRUE(whole.has_value());
  auto streamed = stream_end(W::GoogleGenerateContent,
                             {R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"n":1}}}]}}]})",
                              R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"n":2}}},{"functionCall":{"name":"g","args":{}}},{"functionCall":{"name":"f","id":"given","args":{}}}]}}]})"});
  ASSERT_TRUE(streamed.has_value());
  for (const auto* calls : {&whole->tool_calls, &streamed->tool_calls}) {
    std::vector<std::string> ids;
    for (const ToolCallRequest& call : *calls) ids.push_back(call.id);
    EXPECT_EQ(ids, expected);
  }
}

}  // namespace
}  // namespace verided::llm
