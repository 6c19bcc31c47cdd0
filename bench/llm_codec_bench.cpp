// Encodes a 50-turn openai_chat request with tools and decodes its reply, many times, and
// prints the best mean time per round trip in seconds. bench_llm_codec.py builds the same
// conversation in Python and compares.
// Usage: bench_llm_codec [ITERATIONS] [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json/reader.hpp"
#include "core/value.hpp"
#include "llm/openai.hpp"
#include "pellix/llm/chat_records.hpp"

using namespace verided;
using namespace verided::pellix::llm;
namespace openai = verided::llm::openai;

namespace {

// Dereferences the result unchecked, so the text must be valid JSON; callers here pass literals or
// text built from a loop counter.
core::json::Json parse(std::string_view text) { return *core::json::parse(text); }

// Turns repeat in fours: user question, assistant tool call, tool result, assistant text. Over 50
// turns that makes 13, 13, 12 and 12, the last one (49 % 4 = 1) being a tool call. The content
// depends on the indices alone, so each process encodes the same request.
LlmRequest conversation() {
  LlmRequest r;
  r.model = "gpt-4o";
  r.system_prompt = "You are a careful assistant. Answer briefly and cite the tools you used.";
  r.temperature = 0.2;
  r.max_tokens = 1024;
  r.seed = 42;
  r.tool_choice = ToolChoice{ToolChoice::Kind::Auto, {}};
  std::vector<ToolDef> tools;
  for (int t = 0; t < 5; ++t) {
    // Names run from tool_0 to tool_4, the same range that i % 5 yields for the calls below; the
    // five tools share one parameter schema.
    tools.push_back(ToolDef{
        "tool_" + std::to_string(t),
        "Looks up record kind " + std::to_string(t) + " by id and returns its fields.",
        parse(R"({"type":"object","properties":{"id":{"type":"string","description":"record id"},)"
              R"("limit":{"type":"integer"},"verbose":{"type":"boolean"}},"required":["id"]})")});
  }
  r.tools = std::move(tools);
  for (int i = 0; i < 50; ++i) {
    ConversationTurn turn;
    switch (i % 4) {
      case 0:
        turn.role = MessageRole::User;
        turn.content = "Please look up record " + std::to_string(i) +
                       " and summarise what changed since yesterday.";
        break;
      case 1:
        turn.role = MessageRole::Assistant;
        // For i = 5 this is call_5 to tool_0 with the arguments {"id":"rec-5","limit":10}.
        turn.tool_calls = std::vector<ToolCallRecord>{ToolCallRecord{
            ToolCallRequest{"call_" + std::to_string(i), "tool_" + std::to_string(i % 5),
                            parse(R"({"id":"rec-)" + std::to_string(i) + R"(","limit":10})")},
            std::nullopt}};
        break;
      case 2:
        turn.role = MessageRole::Tool;
        // Uses i - 1 to answer the turn just before: at i = 6 it names call_5 and tool_0, matching
        // that call's id and tool.
        turn.tool_results = std::vector<ToolResult>{ToolResult{
            "call_" + std::to_string(i - 1), "tool_" + std::to_string((i - 1) % 5),
            core::Value::from_json(
                parse(R"({"id":"rec","status":"updated","fields":["a","b","c"],"count":3})")),
            false}};
        break;
      default:
        turn.role = MessageRole::Assistant;
        turn.content = "Record " + std::to_string(i) +
                       " was updated: fields a, b and c changed; three edits in total.";
        break;
    }
    r.messages.push_back(std::move(turn));
  }
  return r;
}

// Each "arguments" value is JSON escaped inside a JSON string, as the chat completions format has
// it, not a nested object.
const char* kReply =
    R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"gpt-4o",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"Here is the summary you asked for.",)"
    R"("tool_calls":[{"id":"call_a","type":"function","function":{"name":"tool_1","arguments":"{\"id\":\"rec-7\",\"limit\":5}"}},)"
    R"({"id":"call_b","type":"function","function":{"name":"tool_2","arguments":"{\"id\":\"rec-9\"}"}}]},)"
    R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":1234,"completion_tokens":56,"total_tokens":1290}})";

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const LlmRequest request = conversation();
  double best = 1e100;
  // Gathers a number from each result and is printed at the end, so the optimiser cannot drop the
  // measured work as unused.
  std::size_t sink = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
      // Building the tree and writing it as text are both timed; the request itself was built
      // once, before the clock started.
      const std::string body = openai::build_request(request).dump();
      auto outcome = openai::decode_chat_response(kReply, CallReceipt{});
      if (!outcome) return 1;
      sink +=
          body.size() + outcome->response.tool_calls.size() + outcome->response.usage.total_tokens;
    }
    const auto stop = std::chrono::steady_clock::now();
    // Each run gives a mean, and the smallest mean is kept: 2000 iterations in 0.5 s count as
    // 0.00025 s per round trip.
    best = std::min(best, std::chrono::duration<double>(stop - start).count() / iterations);
  }
  // The two halves alone, for finding where the time goes.
  double encode_best = 1e100;
  double build_best = 1e100;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    // Build and dump without the decode, so best minus encode_best roughly gives the decoding
    // time.
    for (int i = 0; i < iterations; ++i) sink += openai::build_request(request).dump().size();
    auto stop = std::chrono::steady_clock::now();
    encode_best =
        std::min(encode_best, std::chrono::duration<double>(stop - start).count() / iterations);
    start = std::chrono::steady_clock::now();
    // Build alone; is_object() adds 0 or 1, just enough to use the result. The gap between
    // encode_best and build_best is roughly the cost of dump().
    for (int i = 0; i < iterations; ++i) sink += openai::build_request(request).is_object();
    stop = std::chrono::steady_clock::now();
    build_best =
        std::min(build_best, std::chrono::duration<double>(stop - start).count() / iterations);
  }
  // Prints, in order, seconds per round trip, request size in bytes, seconds to build and dump,
  // seconds to build, and the sink.
  std::printf("%.9f %zu %.9f %.9f %zu\n", best, openai::build_request(request).dump().size(),
              encode_best, build_best, sink);
  return 0;
}
