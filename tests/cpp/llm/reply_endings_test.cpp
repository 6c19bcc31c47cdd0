// How each wire's replies end and what calls they carry, read the same in a whole reply
// and in a stream: every finish reason a provider sends, the streamed tool-call shapes of
// each codec, and the ids of repeated calls.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "llm/codec_table.hpp"
#include "llm/stream_tail.hpp"

namespace verided::llm {
namespace {

using W = WireProtocol;
using F = FinishReason;

// The end a stream of `lines` reads to.
std::optional<StreamEnd> stream_end(W wire, const std::vector<std::string>& lines) {
  // One tail takes in all the lines in order, so pieces of a call or a refusal spread over several
  // chunks can be put together. The result is empty when the lines held nothing that ends a reply.
  StreamTail tail;
  for (const std::string& line : lines) wire_protocol::read_stream_tail(wire, line, tail);
  return tail.end();
}

// One row holds the same ending in both forms with a single set of expected values, so the two
// readers cannot drift apart unnoticed. The last two members default to empty, and most rows leave
// them out.
struct Ending {
  W wire;
  std::string reply;                // a whole reply
  std::vector<std::string> stream;  // the same ending streamed
  F finish;
  std::string word = {};     // the provider's word kept beside a failure or an unknown ending
  std::string refusal = {};  // the model's refusal text
};

// The reason is pasted between quotes without escaping, so it must be a word that needs none in
// JSON. The text is cut off mid-sentence and is the same for every reason, so only the reason can
// account for a different result.
std::string openai_reply(std::string_view reason) {
  return R"({"choices":[{"message":{"content":"The secret recipe is"},"finish_reason":")" + std::string(reason) +
         R"("}]})";
}
// The delta is empty, so this chunk brings an ending and nothing else. Text or calls have to come
// from chunks before it.
std::string openai_chunk(std::string_view reason) {
  return R"(data: {"choices":[{"delta":{},"finish_reason":")" + std::string(reason) + R"("}]})";
}
std::string anthropic_reply(std::string_view reason) {
  return R"({"content":[{"type":"text","text":"The secret recipe is"}],"stop_reason":")" + std::string(reason) +
         R"("})";
}
// In a stream the stop reason sits under "delta" in a message_delta event, not at the top level as
// in a whole reply.
std::string anthropic_event(std::string_view reason) {
  return R"(data: {"type":"message_delta","delta":{"stop_reason":")" + std::string(reason) + R"("}})";
}
std::string gemini_reply(std::string_view reason) {
  return R"({"candidates":[{"content":{"parts":[{"text":"The secret recipe is"}]},"finishReason":")" +
         std::string(reason) + R"("}]})";
}
// A streamed Gemini chunk has the shape of a whole reply, so the prefix is the only difference.
std::string gemini_chunk(std::string_view reason) { return "data: " + gemini_reply(reason); }
// Ollama streams bare JSON lines without a "data: " prefix, so endings() uses this same text as
// the whole reply and as the stream.
std::string ollama_reply(std::string_view reason) {
  return R"({"message":{"role":"assistant","content":"The secret recipe is"},"done":true,"done_reason":")" +
         std::string(reason) + R"("})";
}

std::vector<Ending> endings() {
  std::vector<Ending> out;
  // Every word the OpenAI-shaped servers document: OpenAI's, Mistral's, Cohere's, vLLM's,
  // Text Generation Inference's, Together's and DeepSeek's. A failed generation and a word nobody
  // knows keep the word; neither reads as a finished answer.
  for (W wire : {W::OpenAiChat, W::MistralChat, W::CohereGenerate}) {
    // The three wires share this list, so a word that one server uses must read the same on the
    // other two. Upper-case words stand beside lower-case ones because servers differ in how they
    // spell them.
    for (auto [reason, finish] : std::vector<std::pair<std::string, F>>{{"stop", F::Stop},
                                                                        {"eos", F::Stop},
                                                                        {"eos_token", F::Stop},
                                                                        {"stop_sequence", F::Stop},
                                                                        {"COMPLETE", F::Stop},
                                                                        {"length", F::MaxIterations},
                                                                        {"model_length", F::MaxIterations},
                                                                        {"MAX_TOKENS", F::MaxIterations},
                                                                        {"ERROR_LIMIT", F::MaxIterations},
                                                                        {"tool_calls", F::ToolCall},
                                                                        {"function_call", F::ToolCall},
                                                                        {"content_filter", F::ContentFilter},
                                                                        {"ERROR_TOXIC", F::ContentFilter},
                                                                        {"refusal", F::Refusal},
                                                                        {"error", F::Error},
                                                                        {"abort", F::Error},
                                                                        {"USER_CANCEL", F::Error},
                                                                        {"TIMEOUT", F::Error},
                                                                        {"insufficient_system_resource", F::Error},
                                                                        {"something_new", F::Unknown}}) {
      // For the other endings the FinishReason says enough, and the expected word is empty.
      // "length" leaves no word, while "TIMEOUT" and "something_new" keep theirs.
      const bool keeps = finish == F::Error || finish == F::Unknown;
      out.push_back({wire, openai_reply(reason), {openai_chunk(reason)}, finish, keeps ? reason : ""});
    }
    // A reason that is not a word is no finished answer either.
    out.push_back({wire, R"({"choices":[{"message":{"content":"done"},"finish_reason":7}]})",
                   {R"(data: {"choices":[{"delta":{},"finish_reason":7}]})"}, F::Unknown, "7"});
    // No reason at all is a plain stop; a refusal member is a refusal whatever the reason says.
    out.push_back({wire, R"({"choices":[{"message":{"content":"done"}}]})",
                   {R"(data: {"choices":[{"delta":{"content":"done"}}]})"}, F::Stop});
    // The refusal comes in two deltas that must be joined in order, and the null reasons beside
    // them must not end the reply. The closing "stop" must not turn it into a normal answer. A
    // refusal is neither a failure nor an unknown ending, so the expected word is empty.
    out.push_back({wire,
                   R"({"choices":[{"message":{"content":null,"refusal":"I'm sorry, I can't help with that."},)"
                   R"("finish_reason":"stop"}]})",
                   {R"(data: {"choices":[{"delta":{"refusal":"I'm sorry, "},"finish_reason":null}]})",
                    R"(data: {"choices":[{"delta":{"refusal":"I can't help with that."},"finish_reason":null}]})",
                    openai_chunk("stop")},
                   F::Refusal, "", "I'm sorry, I can't help with that."});
  }
  // No word in this list maps to Error, so Unknown is the only ending here that keeps its word.
  // "pause_turn" is a turn to be carried on, not a finished one.
  for (auto [reason, finish] : std::vector<std::pair<std::string, F>>{{"end_turn", F::Stop},
                                                                      {"stop_sequence", F::Stop},
                                                                      {"max_tokens", F::MaxIterations},
                                                                      {"model_context_window_exceeded", F::MaxIterations},
                                                                      {"refusal", F::Refusal},
                                                                      {"pause_turn", F::Continue},
                                                                      {"tool_use", F::ToolCall},
                                                                      {"guardrail_intervened", F::ContentFilter},
                                                                      {"content_filtered", F::ContentFilter},
                                                                      {"something_new", F::Unknown}}) {
    out.push_back({W::AnthropicMessages, anthropic_reply(reason), {anthropic_event(reason)}, finish,
                   finish == F::Unknown ? reason : ""});
  }
  // The list has no word for a tool call, because a Gemini reply shows one by the functionCall it
  // holds. The two words for a call that could not be formed have their own test below.
  for (auto [reason, finish] : std::vector<std::pair<std::string, F>>{{"STOP", F::Stop},
                                                                      {"MAX_TOKENS", F::MaxIterations},
                                                                      {"SAFETY", F::ContentFilter},
                                                                      {"RECITATION", F::ContentFilter},
                                                                      {"BLOCKLIST", F::ContentFilter},
                                                                      {"PROHIBITED_CONTENT", F::ContentFilter},
                                                                      {"SPII", F::ContentFilter},
                                                                      {"IMAGE_SAFETY", F::ContentFilter},
                                                                      {"IMAGE_PROHIBITED_CONTENT", F::ContentFilter},
                                                                      {"IMAGE_RECITATION", F::ContentFilter},
                                                                      {"LANGUAGE", F::ContentFilter},
                                                                      {"FINISH_REASON_UNSPECIFIED", F::Stop},
                                                                      {"OTHER", F::Error},
                                                                      {"IMAGE_OTHER", F::Error},
                                                                      {"NO_IMAGE", F::Error},
                                                                      {"MISSING_THOUGHT_SIGNATURE", F::Error},
                                                                      {"SOMETHING_NEW", F::Unknown}}) {
    const bool keeps = finish == F::Error || finish == F::Unknown;
    out.push_back({W::GoogleGenerateContent, gemini_reply(reason), {gemini_chunk(reason)}, finish,
                   keeps ? reason : ""});
  }
  // A prompt blocked before any candidate.
  const std::string blocked = R"({"promptFeedback":{"blockReason":"SAFETY"}})";
  // There is no candidate to take a finishReason from, so the ending comes from blockReason. It is
  // a filter like the others, and no word is kept.
  out.push_back({W::GoogleGenerateContent, blocked, {"data: " + blocked}, F::ContentFilter});
  // "load" and "unload" are about the model being brought into or out of memory, so they read as
  // Continue and not as a finished answer.
  for (auto [reason, finish] : std::vector<std::pair<std::string, F>>{{"stop", F::Stop},
                                                                      {"length", F::MaxIterations},
                                                                      {"load", F::Continue},
                                                                      {"unload", F::Continue},
                                                                      {"something_new", F::Unknown}}) {
    out.push_back({W::OllamaNative, ollama_reply(reason), {ollama_reply(reason)}, finish,
                   finish == F::Unknown ? reason : ""});
  }
  // Here "done" is true but no reason is given, which is a plain stop, as on the OpenAI wires.
  const std::string no_reason = R"({"message":{"role":"assistant","content":"done"},"done":true})";
  out.push_back({W::OllamaNative, no_reason, {no_reason}, F::Stop});
  return out;
}

// Each row is read twice, once as a whole reply and once line by line, and both readings must give
// the same reason, word and refusal.
TEST(ReplyEndings, EveryFinishReasonReadsTheSameWholeAndStreamed) {
  for (const Ending& e : endings()) {
    auto whole = wire_protocol::parse_chat_response(e.wire, e.reply);
    ASSERT_TRUE(whole.has_value()) << e.reply;
    EXPECT_EQ(whole->finish_reason, e.finish) << to_string(e.wire) << " " << e.reply;
    EXPECT_EQ(whole->finish_word, e.word) << e.reply;
    EXPECT_EQ(whole->refusal, e.refusal) << e.reply;
    auto streamed = stream_end(e.wire, e.stream);
    // The way out is narrow on purpose. Only a row that expects Stop may lack a streamed end, such
    // as the OpenAI chunk that carries text and no reason. For any other ending a missing end
    // fails at the next line.
    if (e.finish == F::Stop && !streamed) continue;  // a stream that names no reason has no end to read
    ASSERT_TRUE(streamed.has_value()) << e.stream.front();
    EXPECT_EQ(streamed->finish_reason, e.finish) << to_string(e.wire) << " " << e.stream.front();
    EXPECT_EQ(streamed->finish_word, e.word) << e.stream.front();
    EXPECT_EQ(streamed->refusal, e.refusal) << e.stream.front();
  }
}

TEST(ReplyEndings, OnlyFiltersRefusalsFailuresAndUnknownWordsHoldNoAnswerAndEveryCutIsCut) {
  struct Case {
    F finish;
    bool cut;
    bool withheld;
    bool no_answer;
  };
  // The three questions are separate. A reply cut at MaxIterations still holds an answer, so it is
  // cut and nothing more. Error and Unknown hold no answer but were not withheld. ContentFilter
  // and Refusal are all three at once. Stop and ToolCall are the two that are not cut.
  for (const Case& c : {Case{F::Stop, false, false, false}, Case{F::ToolCall, false, false, false},
                        Case{F::MaxIterations, true, false, false}, Case{F::Continue, true, false, false},
                        Case{F::ContentFilter, true, true, true}, Case{F::Refusal, true, true, true},
                        Case{F::Error, true, false, true}, Case{F::Unknown, true, false, true},
                        Case{F::Partial, true, false, false}}) {
    EXPECT_EQ(is_cut(c.finish), c.cut) << to_string(c.finish);
    EXPECT_EQ(is_withheld(c.finish), c.withheld) << to_string(c.finish);
    EXPECT_EQ(is_no_answer(c.finish), c.no_answer) << to_string(c.finish);
  }
  // These names are compared letter by letter, so renaming one fails here even if the enum value
  // stays the same.
  EXPECT_EQ(to_string(F::ContentFilter), "content_filter");
  EXPECT_EQ(to_string(F::Refusal), "refusal");
  EXPECT_EQ(to_string(F::Error), "error");
  EXPECT_EQ(to_string(F::Unknown), "unknown");
  EXPECT_EQ(to_string(F::Partial), "partial");
}

// A Gemini call the model failed to form is one unreadable call, so the loop tells the
// model, never an empty finished answer.
TEST(ReplyEndings, AMalformedGeminiCallIsAnUnreadableCall) {
  for (std::string_view reason : {"MALFORMED_FUNCTION_CALL", "UNEXPECTED_TOOL_CALL"}) {
    // The parts are empty, so without special care this would read as an empty answer. The
    // finishMessage is there to be carried into the error, where it follows the finish reason.
    const std::string reply = R"({"candidates":[{"content":{"parts":[]},"finishReason":")" + std::string(reason) +
                              R"(","finishMessage":"Malformed function call: x{a:"}]})";
    auto whole = wire_protocol::parse_chat_response(W::GoogleGenerateContent, reply);
    ASSERT_TRUE(whole.has_value());
    auto streamed = stream_end(W::GoogleGenerateContent, {"data: " + reply});
    ASSERT_TRUE(streamed.has_value());
    // Both readings are packed into pairs of the same type, so one set of checks covers them and
    // neither can be held to a weaker rule.
    for (const auto& [calls, finish] : {std::pair{whole->tool_calls, whole->finish_reason},
                                        std::pair{streamed->tool_calls, streamed->finish_reason}}) {
      ASSERT_EQ(calls.size(), 1u) << reason;
      EXPECT_EQ(finish, F::ToolCall);
      // No function name can be taken from a call that was never formed. The empty name and the
      // read_error together mark it as a call that cannot be run.
      EXPECT_EQ(calls[0].tool_name, "");
      ASSERT_TRUE(calls[0].read_error.has_value());
      EXPECT_EQ(*calls[0].read_error, "the model's function call could not be formed (finishReason " +
                                          std::string(reason) +
                                          "): Malformed function call: x{a:");
    }
  }
}

// A reply that ends for a tool call and holds none reads as one unreadable call naming the
// word, on every wire, whole and streamed, with or without text, so the loop tells the model
// rather than returning an empty finished answer.
TEST(ReplyEndings, AToolCallEndingWithoutACallIsAnUnreadableCallOnEveryWire) {
  // The word is stored beside the texts that contain it because the expected error quotes it back.
  struct Case {
    W wire;
    std::string word;
    std::string reply;
    std::vector<std::string> stream;
  };
  std::vector<Case> cases;
  for (W wire : {W::OpenAiChat, W::MistralChat, W::CohereGenerate}) {
    // "TOOL_CALL" does not appear in the table of endings() above, so this is where that spelling
    // is tried.
    for (std::string word : {"tool_calls", "function_call", "TOOL_CALL"}) {
      cases.push_back({wire, word, openai_reply(word), {openai_chunk(word)}});
      // The second form has null content and, in the stream, a first chunk that brings only the
      // role. Neither chunk holds text or a call, so the ending word alone must produce the
      // unreadable call.
      cases.push_back({wire, word,
                       R"({"choices":[{"message":{"role":"assistant","content":null},"finish_reason":")" + word +
                           R"("}]})",
                       {R"(data: {"choices":[{"delta":{"role":"assistant"},"finish_reason":null}]})",
                        openai_chunk(word)}});
    }
  }
  cases.push_back({W::AnthropicMessages, "tool_use", anthropic_reply("tool_use"), {anthropic_event("tool_use")}});
  // The stream opens with a message whose content is empty and goes straight to its ending, with
  // no content block between them.
  cases.push_back({W::AnthropicMessages, "tool_use", R"({"content":[],"stop_reason":"tool_use"})",
                   {R"(data: {"type":"message_start","message":{"content":[]}})", anthropic_event("tool_use")}});
  for (const Case& c : cases) {
    auto whole = wire_protocol::parse_chat_response(c.wire, c.reply);
    ASSERT_TRUE(whole.has_value()) << c.reply;
    auto streamed = stream_end(c.wire, c.stream);
    ASSERT_TRUE(streamed.has_value()) << c.stream.back();
    // For "tool_use" this gives: the reply ended for a tool call (finish reason "tool_use") but
    // holds no call. The whole sentence is compared, so a change in its wording must be made here
    // as well.
    const std::string why = "the reply ended for a tool call (finish reason \"" + c.word + "\") but holds no call";
    for (const auto& [calls, finish] : {std::pair{whole->tool_calls, whole->finish_reason},
                                        std::pair{streamed->tool_calls, streamed->finish_reason}}) {
      EXPECT_EQ(finish, F::ToolCall) << c.reply;
      ASSERT_EQ(calls.size(), 1u) << to_string(c.wire) << " " << c.reply;
      EXPECT_EQ(calls[0].tool_name, "");
      // Comparing the optional with a string also checks that it is set, since an empty optional
      // equals no string.
      EXPECT_EQ(calls[0].read_error, why) << c.reply;
    }
  }
  // A call that came in an earlier chunk is the call the ending speaks of.
  auto pieced = stream_end(
      W::OpenAiChat,
      {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":"{}"}}]}}]})",
       openai_chunk("tool_calls")});
  // The size matters here: a second, unreadable call added at the ending would make it 2.
  ASSERT_TRUE(pieced && pieced->tool_calls.size() == 1);
  EXPECT_EQ(pieced->tool_calls[0].tool_name, "f");
  EXPECT_FALSE(pieced->tool_calls[0].read_error.has_value());
  // The legacy function_call member is the call the legacy ending speaks of, whole, streamed
  // and in the plain form.
  const std::string legacy =
      R"({"choices":[{"message":{"content":null,"function_call":{"name":"f","arguments":"{\"a\":1}"}},"finish_reason":"function_call"}]})";
  // The arguments are a JSON text inside a JSON string, so they are unescaped once with the reply
  // and then parsed into an object.
  auto whole = wire_protocol::parse_chat_response(W::OpenAiChat, legacy);
  // The pieces {"a" and :1} form {"a":1} only when joined in order. The legacy member has no index
  // or id to match them by, and the name comes in the first piece alone, so the second must not
  // clear it.
  auto streamed = stream_end(
      W::OpenAiChat,
      {R"(data: {"choices":[{"delta":{"function_call":{"name":"f","arguments":"{\"a\""}},"finish_reason":null}]})",
       R"(data: {"choices":[{"delta":{"function_call":{"arguments":":1}"}},"finish_reason":null}]})",
       openai_chunk("function_call")});
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(streamed.has_value());
  for (const auto* calls : {&whole->tool_calls, &streamed->tool_calls}) {
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_EQ((*calls)[0].tool_name, "f");
    EXPECT_EQ((*calls)[0].arguments.dump(), R"({"a":1})");
    EXPECT_FALSE((*calls)[0].read_error.has_value());
  }
  // The plain form has its own decoder, so the legacy member is checked there too. Since a call
  // was found, plain_no_answer must give no complaint, unlike for the same ending without a call.
  auto plain = codec(W::OpenAiChat).parse_plain_reply(*core::json::parse(legacy));
  ASSERT_TRUE(plain && plain->tool_calls.size() == 1);
  EXPECT_EQ(plain->tool_calls[0].name, "f");
  EXPECT_FALSE(plain_no_answer(*plain).has_value());
}

// A Gemini body with no candidate and no prompt feedback holds no reply at all: refused as
// the OpenAI reader refuses a body without choices[0], never read as an empty answer.
TEST(ReplyEndings, AGeminiReplyWithoutACandidateIsRefused) {
  // The bodies cover an empty object, an empty list, a candidate that is not an object, usage
  // without a reply, and feedback without a blockReason. The last differs from the blocked prompt
  // in endings(), which does name a reason and so reads as ContentFilter.
  for (std::string body : {R"({})", R"({"candidates":[]})", R"({"candidates":[7]})",
                           R"({"usageMetadata":{"promptTokenCount":3,"totalTokenCount":3}})",
                           R"({"promptFeedback":{}})"}) {
    auto whole = wire_protocol::parse_chat_response(W::GoogleGenerateContent, body);
    ASSERT_FALSE(whole.has_value()) << body;
    // The message is searched for, not compared in full, so text may be added around it without
    // breaking the test.
    EXPECT_NE(whole.error().find("missing candidates[0] in Gemini response"), std::string::npos) << whole.error();
  }
  auto openai = wire_protocol::parse_chat_response(W::OpenAiChat, R"({"choices":[]})");
  ASSERT_FALSE(openai.has_value());
  EXPECT_NE(openai.error().find("missing choices[0]"), std::string::npos);
}

// The plain form the workflow nodes read takes its ending from the same words: what the
// word means, and whether the reply holds an answer a node may return.
TEST(ReplyEndings, ThePlainFormReadsTheSameEndings) {
  // The last member is a fragment to be found in the explanation, not all of it. When it is empty,
  // the reply must count as holding an answer.
  struct Case {
    W wire;
    std::string reply;
    F reason;
    std::string word;                  // the provider's word the node reports
    std::optional<std::string> why;    // a reply that holds no answer
  };
  const std::string withheld = "withheld by the provider";
  // The plain form reports the provider's word for every ending, "stop" and "eos" included, where
  // the full reader keeps it only for failures and unknown words. Two rows take their word from
  // elsewhere: a refusal member gives "refusal" although the choice said "stop", and a blocked
  // prompt gives its blockReason.
  const std::vector<Case> cases = {
      {W::OpenAiChat, openai_reply("stop"), F::Stop, "stop", std::nullopt},
      {W::OpenAiChat, openai_reply("eos"), F::Stop, "eos", std::nullopt},
      {W::OpenAiChat, openai_reply("length"), F::MaxIterations, "length", std::nullopt},
      {W::OpenAiChat, openai_reply("content_filter"), F::ContentFilter, "content_filter", withheld},
      {W::OpenAiChat, openai_reply("error"), F::Error, "error", "generation failed (finish reason \"error\")"},
      {W::OpenAiChat, openai_reply("something_new"), F::Unknown, "something_new", "\"something_new\", which"},
      {W::OpenAiChat, openai_reply("tool_calls"), F::ToolCall, "tool_calls",
       "the reply ended for a tool call (finish reason \"tool_calls\") but holds no call"},
      {W::OpenAiChat,
       R"({"choices":[{"message":{"content":null,"refusal":"I can't."},"finish_reason":"stop"}]})", F::Refusal,
       "refusal", "the model refused to answer (finish reason \"refusal\"): I can't."},
      {W::AnthropicMessages, anthropic_reply("end_turn"), F::Stop, "end_turn", std::nullopt},
      {W::AnthropicMessages, anthropic_reply("max_tokens"), F::MaxIterations, "max_tokens", std::nullopt},
      {W::AnthropicMessages, anthropic_reply("refusal"), F::Refusal, "refusal", "(finish reason \"refusal\")"},
      {W::AnthropicMessages, anthropic_reply("tool_use"), F::ToolCall, "tool_use", "(finish reason \"tool_use\") but holds no call"},
      {W::GoogleGenerateContent, gemini_reply("STOP"), F::Stop, "STOP", std::nullopt},
      {W::GoogleGenerateContent, gemini_reply("MAX_TOKENS"), F::MaxIterations, "MAX_TOKENS", std::nullopt},
      {W::GoogleGenerateContent, gemini_reply("SAFETY"), F::ContentFilter, "SAFETY", withheld},
      {W::GoogleGenerateContent, gemini_reply("OTHER"), F::Error, "OTHER", "(finish reason \"OTHER\")"},
      {W::GoogleGenerateContent, R"({"promptFeedback":{"blockReason":"SAFETY"}})", F::ContentFilter, "SAFETY",
       withheld},
      {W::OllamaNative, ollama_reply("stop"), F::Stop, "stop", std::nullopt},
      {W::OllamaNative, ollama_reply("length"), F::MaxIterations, "length", std::nullopt},
      {W::OllamaNative, ollama_reply("load"), F::Continue, "load", std::nullopt},
      {W::OllamaNative, ollama_reply("something_new"), F::Unknown, "something_new", "\"something_new\", which"},
  };
  for (const Case& c : cases) {
    auto json = core::json::parse(c.reply);
    ASSERT_TRUE(json.has_value());
    auto plain = codec(c.wire).parse_plain_reply(*json);
    ASSERT_TRUE(plain.has_value()) << c.reply;
    EXPECT_EQ(plain->reason, c.reason) << to_string(c.wire) << " " << c.reply;
    EXPECT_EQ(plain->finish_reason, c.word) << c.reply;
    // This looks at more than the reason. ToolCall alone does not mean there is no answer, yet a
    // reply that ends for a tool call and holds no call is turned down. "length" and "load" pass,
    // since text that was cut short may still be returned.
    std::optional<std::string> why = plain_no_answer(*plain);
    // Both sides must agree on whether there is an explanation before the text is compared,
    // because the next line reads the expected fragment whenever the actual one is set.
    ASSERT_EQ(why.has_value(), c.why.has_value()) << c.reply << " " << why.value_or("");
    if (why) EXPECT_NE(why->find(*c.why), std::string::npos) << *why;
  }
}

// The lines are the whole stream for one call, and the other members are what that call must look
// like once the pieces are joined.
struct StreamedCall {
  W wire;
  std::vector<std::string> lines;
  std::string id;
  std::string name;
  std::string arguments;  // compact JSON
};

TEST(StreamedToolCalls, EveryShapeOfEveryCodecKeepsItsArguments) {
  // The split falls inside a key: {"ci followed by ty":"Paris"} makes {"city":"Paris"}. Neither
  // piece is JSON by itself, so parsing must wait until both are in. The second chunk has no id or
  // name and is tied to the first by index 0.
  const std::string pieced_text =
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"get_weather","arguments":"{\"ci"}}]}}]})";
  const std::string pieced_rest =
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"ty\":\"Paris\"}"}}]}}]})";
  // Here the arguments are an object where the wire normally sends text. They must come out the
  // same as the pieced form.
  const std::string whole_object =
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"get_weather","arguments":{"city":"Paris"}}}]}}]})";
  std::vector<StreamedCall> cases;
  for (W wire : {W::OpenAiChat, W::MistralChat, W::CohereGenerate}) {
    cases.push_back({wire, {pieced_text, pieced_rest}, "c1", "get_weather", R"({"city":"Paris"})"});
    cases.push_back({wire, {whole_object}, "c1", "get_weather", R"({"city":"Paris"})"});
  }
  const std::string start_whole =
      R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"get_weather","input":{"city":"Paris"}}})";
  // The empty input is only a placeholder that the delta fills. Were it kept and the delta added
  // behind it, the result would be {} followed by a second object, which is not one JSON value.
  const std::string start_empty =
      R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"get_weather","input":{}}})";
  // The delta carries no id or name, so the index of 1 is what links it to the block that was
  // opened before it.
  const std::string delta =
      R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"city\":\"Paris\"}"}})";
  cases.push_back({W::AnthropicMessages, {start_whole}, "toolu_1", "get_weather", R"({"city":"Paris"})"});
  cases.push_back({W::AnthropicMessages, {start_empty, delta}, "toolu_1", "get_weather", R"({"city":"Paris"})"});
  // This call has no id, so it gets one from its position, "call_0". The Gemini case after it
  // builds its id from the function name instead.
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
    // The error is read only when the check fails, because gtest evaluates the streamed message
    // just in that case. That is when the optional is set.
    EXPECT_FALSE(call.read_error.has_value()) << *call.read_error;
    // None of these streams gives a finish reason, so ToolCall has to follow from the call they
    // hold.
    EXPECT_EQ(end->finish_reason, F::ToolCall);
  }
  // A streamed argument that is neither a text nor an object is an unreadable call.
  auto odd = stream_end(
      W::OpenAiChat,
      {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":[1]}}]}}]})"});
  // The call is kept although its arguments [1] cannot be used. Dropping it would hide from the
  // model that its request was not understood.
  ASSERT_TRUE(odd && odd->tool_calls.size() == 1);
  EXPECT_EQ(odd->tool_calls[0].read_error, "its arguments are not a JSON object");
}

// Results are paired with calls by id: two calls of one Gemini function get two ids.
TEST(StreamedToolCalls, GeminiCallsOfOneFunctionGetDistinctIds) {
  const std::string parts =
      R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"n":1}}},{"functionCall":{"name":"f","args":{"n":2}}},{"functionCall":{"name":"g","args":{}}},{"functionCall":{"name":"f","id":"given","args":{}}}]}}]})";
  // The first call of f gets "fc_f" and the second "fc_f_1". The call of g starts its own names
  // with "fc_g", and the last call keeps the id it came with, although it is also a call of f.
  const std::vector<std::string> expected = {"fc_f", "fc_f_1", "fc_g", "given"};
  auto whole = wire_protocol::parse_chat_response(W::GoogleGenerateContent, parts);
  ASSERT_TRUE(whole.has_value());
  // The first call of f is alone in its chunk and the second comes in the next one. Ids already
  // given must be remembered between lines, or the second call would be named "fc_f" again.
  auto streamed = stream_end(W::GoogleGenerateContent,
                             {R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"n":1}}}]}}]})",
                              R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"n":2}}},{"functionCall":{"name":"g","args":{}}},{"functionCall":{"name":"f","id":"given","args":{}}}]}}]})"});
  ASSERT_TRUE(streamed.has_value());
  for (const auto* calls : {&whole->tool_calls, &streamed->tool_calls}) {
    std::vector<std::string> ids;
    for (const ToolCallRequest& call : *calls) ids.push_back(call.id);
    // Comparing the full lists checks the number and the order of the calls together with their
    // ids, for the whole reply and the stream alike.
    EXPECT_EQ(ids, expected);
  }
}

}  // namespace
}  // namespace verided::llm
