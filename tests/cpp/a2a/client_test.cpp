/*
 * Runs the A2A client against small HTTP servers inside the test process and checks what it sends,
 * what it accepts and how it words each failure. ScriptedAgent answers with a fixed template in
 * which the request's own id is filled in, and keeps the last request for inspection. Further
 * tests call the error mapping and header building directly, without a server. The closing tests
 * cover fetching an agent card and the warning logged when a credential goes to another origin
 * than the configured one.
 */
#include <gtest/gtest.h>

#include <string>

#include "a2a/client.hpp"
#include "core/json/reader.hpp"
#include "observability/diag.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"

namespace verided::a2a {
namespace {

using async::testing::run_task;
using core::json::Json;
using testing::ServerReply;
using testing::ServerRequest;
using testing::TestServer;

// Replaces every "{ID}" of the template with the request's id as JSON.
ServerReply answer_with_id(const ServerRequest& request, std::string body_template, int status = 200) {
  auto parsed = core::json::parse(request.body);
  // The id is inserted as dumped JSON, quotes included, so templates write {ID} without quotes. A
  // body that is not JSON gives null.
  const std::string id = parsed ? parsed->find("id")->dump() : "null";
  // Each search starts again at the front, so the loop ends only because an id never contains
  // "{ID}" itself.
  for (auto at = body_template.find("{ID}"); at != std::string::npos; at = body_template.find("{ID}")) {
    body_template.replace(at, 4, id);
  }
  return ServerReply{status, {{"Content-Type", "application/json"}}, std::move(body_template)};
}

struct ScriptedAgent {
  explicit ScriptedAgent(std::string body, int status = 200)
      : body_(std::move(body)), status_(status), server([this](const ServerRequest& r) {
          // Saved before the answer goes out, so `last` is already set when the client's call
          // returns.
          last = r;
          return answer_with_id(r, body_, status_);
        }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/rpc"; }
  std::string body_;
  int status_;
  ServerRequest last;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the server
  // starts after the fields its handler uses and is gone before them. The handler captures `this`,
  // so an agent must stay where it was built.
  TestServer server;
};

A2AClient loopback_client(ClientOptions options = {}) {
  options.transport.allow_private = true;
  return A2AClient(std::move(options));
}

std::string task_json(std::string_view id) {
  // Doubled braces are how fmt writes a single literal brace.
  return fmt::format(R"({{"id":"{}","contextId":"c1","status":{{"state":"TASK_STATE_WORKING"}}}})", id);
}

// For depth 2 the text is "[[]]". Depth 0 gives an empty text, which is not JSON.
std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "[";
  for (int i = 0; i < depth; ++i) s += "]";
  return s;
}

// The counter part of a sent request's id.
std::uint64_t id_counter(const std::string& body) {
  const std::string id = core::json::parse(body).value().find("id")->as_string();
  // The counter is whatever follows the last hyphen, in decimal: "verided-a2a-ff-7" gives 7. The
  // part before it is hexadecimal.
  return std::stoull(id.substr(id.rfind('-') + 1));
}

TEST(A2AClientCall, AnswersAreCheckedAndCorrelated) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::optional<std::string> error;  // none: succeeds
  };
  const std::string task = task_json("t1");
  // Some rows mark fine lines. The value of `jsonrpc` is not judged, but the member must be there.
  // A null `error` counts as absent, yet a null `result` counts as present and fails later as no
  // Task. An array may stand for the object, with up to four elements. A bad HTTP status is
  // reported even when the body holds a proper JSON-RPC error. The code 4294967296 is 2^32 and
  // does not fit 32 bits.
  const std::vector<Case> cases = {
      {"result", R"({"jsonrpc":"2.0","id":{ID},"result":)" + task + "}", 200, std::nullopt},
      {"other version text", R"({"jsonrpc":"1.0","id":{ID},"result":)" + task + "}", 200, std::nullopt},
      {"error null", R"({"jsonrpc":"2.0","id":{ID},"result":)" + task + R"(,"error":null})", 200, std::nullopt},
      {"positional", R"(["2.0",{ID},)" + task + "]", 200, std::nullopt},
      {"status", R"({"jsonrpc":"2.0","id":{ID},"error":{"code":-32001,"message":"x"}})", 500,
       "agent returned HTTP 500 for GetTask at "},
      {"no jsonrpc", R"({"id":{ID},"result":1})", 200, "agent's answer to GetTask is not a JSON-RPC response: "},
      {"trailing", R"({"jsonrpc":"2.0","id":{ID},"result":1} x)", 200,
       "agent's answer to GetTask is not a JSON-RPC response: "},
      {"five elements", R"(["2.0",{ID},1,null,2])", 200, "agent's answer to GetTask is not a JSON-RPC response: "},
      {"code fraction", R"({"jsonrpc":"2.0","id":{ID},"error":{"code":1.5,"message":"x"}})", 200,
       "agent's answer to GetTask is not a JSON-RPC response: "},
      {"code range", R"({"jsonrpc":"2.0","id":{ID},"error":{"code":4294967296,"message":"x"}})", 200,
       "agent's answer to GetTask is not a JSON-RPC response: "},
      {"too deep", R"({"jsonrpc":"2.0","id":{ID},"result":)" + nested(127) + "}", 200,
       "agent's answer to GetTask is not a JSON-RPC response: recursion limit exceeded"},
      {"null id", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"x"}})", 200,
       "agent's answer to GetTask carries id Null, not the id it was sent (String(\"verided-a2a-"},
      {"number id", R"({"jsonrpc":"2.0","id":5,"result":1})", 200,
       "agent's answer to GetTask carries id Number(5), not the id it was sent (String(\"verided-a2a-"},
      {"fraction id", R"({"jsonrpc":"2.0","id":5.0,"result":1})", 200, "JSON-RPC id must be a non-fractional number"},
      {"both", R"({"jsonrpc":"2.0","id":{ID},"result":1,"error":{"code":-32001,"message":"x"}})", 200,
       "agent answered GetTask with both 'result' and 'error'; JSON-RPC 2.0 section 5 makes them mutually exclusive"},
      {"neither", R"({"jsonrpc":"2.0","id":{ID}})", 200, "agent answered GetTask with neither 'result' nor 'error'"},
      {"null result", R"({"jsonrpc":"2.0","id":{ID},"result":null})", 200, "agent did not answer GetTask with a Task: "},
      {"message result", R"({"jsonrpc":"2.0","id":{ID},"result":{"messageId":"m","role":"ROLE_AGENT","parts":[]}})",
       200, "agent did not answer GetTask with a Task: "},
  };
  const A2AClient client = loopback_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAgent agent(c.body, c.status);
    auto got = run_task(client.get_task(agent.url(), "t1"));
    if (!c.error) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->id, "t1");
      continue;
    }
    ASSERT_FALSE(got);
    // Every refusal in the table carries the same code, so only the message tells the cases apart.
    EXPECT_EQ(got.error().code, A2AErrorCode::InvalidAgentResponse);
    // Searches anywhere in the message because parts of it vary between runs, such as the port and
    // the id.
    EXPECT_NE(got.error().message.find(*c.error), std::string::npos) << got.error().message;
  }
}

TEST(A2AClientCall, NestingOf127LevelsIsRead) {
  // The response object adds one level to the 126 arrays, which makes 127. The "too deep" row
  // above uses 127 arrays, hence 128 levels, and is refused.
  ScriptedAgent agent(R"({"jsonrpc":"2.0","id":{ID},"result":)" + nested(126) + "}");
  // Uses the general call because get_task would insist on a Task, and the result here is only
  // nested arrays.
  auto got = run_task(loopback_client().call(agent.url(), A2AMethod::GetTask, std::nullopt));
  ASSERT_TRUE(got) << got.error().message;
}

TEST(A2AClientCall, RequestCarriesIdHeadersAndParamsInOrder) {
  ScriptedAgent agent(R"({"jsonrpc":"2.0","id":{ID},"result":{"ok":true}})");
  ClientOptions options;
  options.credential = "Bearer tok";
  options.extensions = {"urn:a", "urn:b"};
  const A2AClient client = loopback_client(std::move(options));

  ASSERT_TRUE(run_task(client.call(agent.url(), A2AMethod::ListTasks, std::nullopt)));
  const std::string first = agent.last.body;
  EXPECT_TRUE(first.starts_with(R"({"jsonrpc":"2.0","id":"verided-a2a-)")) << first;
  // Without params the member is left out entirely, so the text ends right after the method.
  EXPECT_TRUE(first.ends_with(R"(","method":"ListTasks"})")) << first;
  EXPECT_EQ(agent.last.header("A2A-Version"), "1.0");
  EXPECT_EQ(agent.last.header("Content-Type"), "application/json");
  EXPECT_EQ(agent.last.header("A2A-Extensions"), "urn:a, urn:b");
  EXPECT_EQ(agent.last.header("Authorization"), "Bearer tok");
  const auto first_n = id_counter(first);

  // A refused streaming call takes no id.
  for (auto method : {A2AMethod::SendStreamingMessage, A2AMethod::SubscribeToTask}) {
    auto refused = run_task(client.call(agent.url(), method, std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, A2AErrorCode::UnsupportedOperation);
    EXPECT_EQ(refused.error().message, std::string(method_name(method)) +
                                           " is a streaming method; this client's single-response path cannot "
                                           "carry an SSE stream");
  }
  // Still one request, so both streaming calls were turned down before anything was sent.
  EXPECT_EQ(agent.server.requests(), 1);

  Json::Object params;
  // Inserted as z then a, but the text expected below has a first: object members are written in
  // key order.
  params.insert("z", 1);
  params.insert("a", Json(nullptr));
  // A fresh client without credential or extensions is used here on purpose, for the counter and
  // header checks that follow.
  ASSERT_TRUE(run_task(loopback_client().call(agent.url(), A2AMethod::GetTask, Json(std::move(params)))));
  const std::string second = agent.last.body;
  EXPECT_TRUE(second.ends_with(R"(","method":"GetTask","params":{"a":null,"z":1}})")) << second;
  // Exactly one more than the first id, although another client sent it and two calls were refused
  // in between. The counter is therefore shared between clients and moves only for calls that go
  // out.
  EXPECT_EQ(id_counter(second), first_n + 1) << second;
  // header() gives an empty text for a header that was not sent.
  EXPECT_EQ(agent.last.header("A2A-Extensions"), "");
  EXPECT_EQ(agent.last.header("Authorization"), "");

  // An explicit null is sent as "params":null, unlike std::nullopt, which leaves the member out.
  ASSERT_TRUE(run_task(client.call(agent.url(), A2AMethod::GetTask, Json(nullptr))));
  EXPECT_TRUE(agent.last.body.ends_with(R"("params":null})")) << agent.last.body;
}

TEST(A2AClientCall, GetHeadersDropContentTypeAndAcceptJson) {
  ClientOptions options;
  options.credential = "k";
  options.extensions = {"urn:x"};
  const HeaderList expected = {{"A2A-Version", "1.0"}, {"A2A-Extensions", "urn:x"}, {"Accept", "application/json"},
                               {"Authorization", "k"}};
  // `false` asks for the headers of a request without a body. The comparison covers their order
  // too, and Content-Type must not be among them.
  EXPECT_EQ(A2AClient(std::move(options)).request_headers(false), expected);
  // The first number is written in hexadecimal, 255 as ff, and the counter in decimal.
  EXPECT_EQ(request_id_text(255, 7), "verided-a2a-ff-7");
}

TEST(A2AClientCall, RemoteErrorIsMappedWithDetails) {
  ScriptedAgent agent(
      R"({"jsonrpc":"2.0","id":{ID},"error":{"code":-32602,"message":"bad","data":[)"
      R"({"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"R","domain":"d"},)"
      R"({"@type":"https://types.verided.dev/a2a-client/a2a-client-failure/v1","kind":"POLICY_DENIED"},)"
      R"({"@type":"urn:other","x":[1]}]}})");
  auto got = run_task(loopback_client().send_message(
      agent.url(), A2AMessage::deserialize(*core::json::parse(
                                               R"({"messageId":"m1","role":"ROLE_USER","parts":[{"text":"hi"}]})"))
                       .value()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, A2AErrorCode::InvalidParams);
  EXPECT_EQ(got.error().message, "bad");
  // One detail made by the client plus two of the agent's three. The client-failure entry is
  // dropped, because that kind describes what the client itself observed and an agent must not be
  // able to claim it.
  ASSERT_EQ(got.error().details.size(), 3u);
  EXPECT_EQ(got.error().details[0], error_info_detail("INVALID_PARAMS"));
  EXPECT_EQ(got.error().details[1].fields.at("reason"), Json("R"));
  EXPECT_EQ(got.error().details[2].type_url, "urn:other");
  // The type moves from the "@type" member into type_url and is not kept twice.
  EXPECT_FALSE(got.error().details[2].fields.contains("@type"));
  EXPECT_FALSE(client_failure_kind(got.error()).present);
  EXPECT_TRUE(agent.last.body.find(R"("params":{"message":{"messageId":"m1")") != std::string::npos) << agent.last.body;
}

// A 1.0 agent names what it answers ({"task": ...} or {"message": ...}); an agent of the
// earlier binding answers the record itself. The caller gets the record either way, and an
// object that only looks like an envelope is handed over as it came.
TEST(A2AClientCall, SendMessageReadsBothAnswerForms) {
  const std::string reply = R"({"messageId":"r","role":"ROLE_AGENT","parts":[{"text":"hi"}]})";
  struct Case {
    std::string name;
    std::string result;
    std::string expected;
  };
  // An envelope is opened only if it has exactly one member and that member holds an object. With
  // both `task` and `message`, or with "task":"t4", the result is passed on whole.
  const std::vector<Case> cases{
      {"task envelope", R"({"task":)" + task_json("t1") + "}", task_json("t1")},
      {"message envelope", R"({"message":)" + reply + "}", reply},
      {"bare task", task_json("t2"), task_json("t2")},
      {"bare message", reply, reply},
      {"two members", R"({"task":)" + task_json("t3") + R"(,"message":)" + reply + "}",
       R"({"task":)" + task_json("t3") + R"(,"message":)" + reply + "}"},
      {"task not an object", R"({"task":"t4"})", R"({"task":"t4"})"},
  };
  const A2AMessage sent =
      A2AMessage::deserialize(*core::json::parse(R"({"messageId":"m1","role":"ROLE_USER","parts":[{"text":"hi"}]})"))
          .value();
  for (const Case& c : cases) {
    ScriptedAgent agent(R"({"jsonrpc":"2.0","id":{ID},"result":)" + c.result + "}");
    auto got = run_task(loopback_client().send_message(agent.url(), sent));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    // Compares JSON values, not texts, so member order and spacing play no part.
    EXPECT_EQ(*got, *core::json::parse(c.expected)) << c.name;
  }
}

TEST(A2AClientRemoteError, CodesAndDetailListsAreJudged) {
  const std::string disclosure = std::string(R"({"@type":")") + std::string(DISCLOSURE_TYPE_PREFIX) + R"(v1"})";
  struct Case {
    std::int32_t code;
    std::optional<std::string> data;
    A2AErrorCode want;
    std::string message;
    std::size_t details;
  };
  // `details` counts the client's own entry plus the agent's. Malformed data drops all of the
  // agent's entries, even the well-formed one before the fault: [{"@type":"x"},3] leaves 1. An
  // empty type text still counts as a type. A disclosure entry is accepted with -32602, but with
  // the undefined code -32099 it turns the error into InvalidAgentResponse.
  const std::vector<Case> cases = {
      {-32001, std::nullopt, A2AErrorCode::TaskNotFound, "gone", 1},
      {-32099, std::nullopt, A2AErrorCode::InternalError,
       "agent returned JSON-RPC error code -32099 (not defined by A2A v1.0): gone", 1},
      {-32099, "[" + disclosure + "]", A2AErrorCode::InvalidAgentResponse, "Invalid remote disclosure error code", 2},
      {-32602, "[" + disclosure + "]", A2AErrorCode::InvalidParams, "gone", 2},
      {-32001, R"({"@type":"x"})", A2AErrorCode::InvalidAgentResponse, "Invalid remote error details", 1},
      {-32001, "[]", A2AErrorCode::TaskNotFound, "gone", 1},
      {-32001, R"([{"@type":"x"},3])", A2AErrorCode::InvalidAgentResponse, "Invalid remote error detail", 1},
      {-32001, R"([{"@type":"x"},{}])", A2AErrorCode::InvalidAgentResponse, "Remote error detail type missing", 1},
      {-32001, R"([{"@type":""}])", A2AErrorCode::TaskNotFound, "gone", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " " + c.data.value_or("-"));
    mcp::JsonRpcError error{c.code, "gone", std::nullopt};
    if (c.data) error.data = core::json::parse(*c.data).value();
    const A2AError got = A2AClient::remote_error(error);
    EXPECT_EQ(got.code, c.want);
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.details.size(), c.details);
    // The first detail names the code finally chosen, so it differs from the agent's code wherever
    // the answer was judged invalid.
    EXPECT_EQ(got.details.front(), error_info_detail(code_name(c.want)));
  }
}

TEST(A2AClientFailure, KindIsReplacedAndReadBack) {
  A2AError error = failure_problem(A2AError::with_info(A2AErrorCode::InternalError, "x"), ClientFailureKind::TimedOut);
  // Setting a kind a second time replaces the first, so the count stays at two: the error info and
  // one kind.
  error = failure_problem(std::move(error), ClientFailureKind::DnsFailed);
  ASSERT_EQ(error.details.size(), 2u);
  EXPECT_EQ(client_failure_kind(error).kind, ClientFailureKind::DnsFailed);
  // A kind text that is not known is still reported as present, but without a value, so a caller
  // can tell it from no kind at all.
  error.details.back().fields["kind"] = Json("ELSEWHERE");
  EXPECT_TRUE(client_failure_kind(error).present);
  EXPECT_FALSE(client_failure_kind(error).kind.has_value());
  // The kind never goes onto the wire.
  EXPECT_EQ(error.to_jsonrpc().data->as_array().size(), 1u);
}

}  // namespace
}  // namespace verided::a2a

namespace verided::a2a {
namespace {

TEST(A2AClientCard, UrlKeepsOriginOnly) {
  const auto base = url::Url::parse("https://u:p@agent.example:8443/a2a/v1?x=1#frag").value();
  // The path, query and fragment are replaced by the well-known path, while user, password and
  // port stay.
  EXPECT_EQ(agent_card_url(base), "https://u:p@agent.example:8443/.well-known/agent-card.json");
}

TEST(A2AClientCard, FetchReadsTheCardOrNamesTheFault) {
  const std::string card =
      R"({"name":"n","description":"d","version":"1","supportedInterfaces":[{"url":"http://127.0.0.1/rpc",)"
      R"("protocolBinding":"JSONRPC","protocolVersion":"1.0"}],"capabilities":{},"defaultInputModes":["text/plain"],)"
      R"("defaultOutputModes":["text/plain"],"skills":[]})";
  // The handler reads these through references, so the test changes the next answer by assigning
  // them. They are declared before the server and so outlive it.
  std::string reply_body;
  int reply_status = 200;
  testing::ServerRequest seen;
  TestServer server([&](const ServerRequest& r) {
    seen = r;
    return ServerReply{reply_status, {}, reply_body};
  });
  ClientOptions options;
  options.credential = "secret-token";
  const A2AClient client = loopback_client(std::move(options));
  // The path, query and fragment are there to be discarded; the request target checked below must
  // not contain them.
  const auto base = url::Url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/a2a/v1?q=1#f").value();
  const std::string card_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/.well-known/agent-card.json";

  reply_body = card;
  auto got = run_task(client.fetch_agent_card(base));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->name, "n");
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/.well-known/agent-card.json");
  EXPECT_EQ(seen.header("Content-Type"), "");
  EXPECT_EQ(seen.header("Accept"), "application/json");
  // The credential is sent when fetching the card too, exactly as configured.
  EXPECT_EQ(seen.header("Authorization"), "secret-token");

  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The first body is a valid card, so the 404 alone causes that failure. Status 204 gets past the
  // status check and fails on its empty body, and one extra character after a valid card is enough
  // to refuse it.
  for (const auto& c : std::vector<Case>{
           {404, card, "agent card fetch returned HTTP 404 from " + card_url},
           {204, "", "agent card at " + card_url + " is not a valid AgentCard: EOF while parsing a value"},
           {200, card + "x", "agent card at " + card_url + " is not a valid AgentCard: trailing characters"},
       }) {
    reply_status = c.status;
    reply_body = c.body;
    auto failed = run_task(client.fetch_agent_card(base));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, A2AErrorCode::InvalidAgentResponse);
    EXPECT_TRUE(failed.error().message.starts_with(c.message)) << failed.error().message;
  }
}

// Collects only the client's own events, so logging from other parts cannot disturb the count. The
// lock is there because events may be recorded from several threads.
struct A2AWarnSink : observability::Sink {
  void record(const observability::Event& event) override {
    std::lock_guard lock(mutex);
    if (event.target == "verided.a2a.client") events.push_back(event);
  }
  std::mutex mutex;
  std::vector<observability::Event> events;
};

TEST(A2AClientCredential, AnotherOriginIsLoggedWithoutTheCredential) {
  ScriptedAgent agent(R"({"jsonrpc":"2.0","id":{ID},"result":{}})");
  auto sink = std::make_shared<A2AWarnSink>();
  observability::add_sink(sink);
  // The first base has the agent's own origin and must stay silent. The second has another origin
  // and must give one warning; nothing is sent there, since both calls go to the agent.
  for (const std::string base : {agent.url(), std::string("http://127.0.0.2:1/")}) {
    ClientOptions options;
    options.credential = "Bearer secret-token";
    options.base_url = *url::Url::parse(base);
    A2AClient client = loopback_client(std::move(options));
    ASSERT_TRUE(run_task(client.call(agent.url(), A2AMethod::ListTasks, Json(core::json::JsonObject{}))));
    // The mismatch is only logged: the credential still reaches the agent in both rounds.
    EXPECT_EQ(agent.last.header("authorization"), "Bearer secret-token");
  }
  // Removed before the events are read, so the sink is no longer fed and later tests do not write
  // into it.
  observability::remove_sink(sink.get());
  ASSERT_EQ(sink->events.size(), 1u);
  const auto& event = sink->events[0];
  EXPECT_EQ(event.level, observability::Level::Warn);
  // An origin is scheme, host and port, so the trailing slash of the configured base is gone.
  EXPECT_EQ(*event.field("base_origin"), "http://127.0.0.2:1");
  EXPECT_EQ(*event.field("request_origin"), "http://127.0.0.1:" + std::to_string(agent.server.port()));
  EXPECT_EQ(event.message.find("secret"), std::string::npos);
  // The credential must not leak through a field either, so each value is searched as well as the
  // message.
  for (const auto& f : event.fields) EXPECT_EQ(f.value.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace verided::a2a
