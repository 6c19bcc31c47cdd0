#include <gtest/gtest.h>

#include <stdexcept>

#include "a2a/push.hpp"
#include "a2a/streaming.hpp"
#include "a2a_service_support.hpp"

namespace verided::a2a {
namespace {

using core::json::Json;
using core::json::JsonObject;
using testing::call_json;
using testing::make_service;
using testing::rpc_body;
using testing::text_message;

A2ATask task_in(std::string id, A2ATaskState state) { return A2ATask{std::move(id), "c1", {state, {}, {}}, {}, {}, {}}; }

StreamEvent status_event(A2ATaskState state) { return StreamEvent{TaskStatusUpdate{"t1", "c1", {state, {}, {}}}}; }
StreamEvent artifact_event(int n) {
  return StreamEvent{TaskArtifactUpdate{"t1", "c1", {"a" + std::to_string(n), {}, {}, {}, {}, {}}}};
}

const Json* answer_error(const Json& answer) { return answer.find("error"); }
std::string answer_message(const Json& answer) {
  const Json* e = answer_error(answer);
  return e ? e->find("message")->as_string() : "";
}

TEST(A2aStreamChannel, RingKeepsTheNewest1024) {
  StreamChannel channel;
  for (int i = 0; i < 1030; ++i) channel.publish(artifact_event(i));
  EXPECT_EQ(channel.discarded(), 6u);
  EXPECT_EQ(channel.end_position(), 1030u);
  const auto held = channel.events_from(0);
  ASSERT_EQ(held.size(), 1024u);
  EXPECT_EQ(held.front(), artifact_event(6));
  EXPECT_EQ(channel.events_from(1029).size(), 1u);
}

TEST(A2aStreamChannel, ClosingEvents) {
  struct Case {
    std::string name;
    StreamEvent event;
    bool closes;
  };
  A2AMessage message{"m", {}, {}, A2ARole::Agent, {}, {}, {}, {}};
  const std::vector<Case> cases{
      {"artifact", artifact_event(0), false},
      {"working status", status_event(A2ATaskState::Working), false},
      {"input required", status_event(A2ATaskState::InputRequired), false},
      {"auth required", status_event(A2ATaskState::AuthRequired), false},
      {"completed status", status_event(A2ATaskState::Completed), true},
      {"rejected status", status_event(A2ATaskState::Rejected), true},
      {"message", StreamEvent{message}, true},
      {"working task", StreamEvent{task_in("t1", A2ATaskState::Working)}, false},
      {"failed task", StreamEvent{task_in("t1", A2ATaskState::Failed)}, true},
  };
  for (const Case& c : cases) {
    StreamChannel channel;
    int woken = 0;
    channel.on_next_event([&] { ++woken; });
    channel.publish(c.event);
    EXPECT_EQ(channel.closed(), c.closes) << c.name;
    EXPECT_EQ(woken, 1) << c.name;
    channel.on_next_event([&] { ++woken; });
    channel.publish(artifact_event(1));
    // A closed channel stores nothing more and wakes nobody.
    EXPECT_EQ(channel.end_position(), c.closes ? 1u : 2u) << c.name;
    EXPECT_EQ(woken, c.closes ? 1 : 2) << c.name;
  }
}

TEST(A2aStreamRegistry, SubscriptionsShareOneChannelFromItsEnd) {
  StreamRegistry registry;
  EXPECT_EQ(registry.subscribe(std::nullopt).error().message, "cannot subscribe: no such task");
  const auto failed = registry.subscribe(task_in("t1", A2ATaskState::Failed));
  EXPECT_EQ(failed.error().code, A2AErrorCode::UnsupportedOperation);
  EXPECT_EQ(failed.error().message, "cannot subscribe to task 't1': it is already in terminal state Failed");

  const auto working = task_in("t1", A2ATaskState::Working);
  auto first = registry.subscribe(working);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->position, 0u);
  for (int i = 0; i < 3; ++i) registry.channel_for("t1")->publish(artifact_event(i));
  auto second = registry.subscribe(working);
  EXPECT_EQ(second->channel, first->channel);
  EXPECT_EQ(second->position, 3u);
  EXPECT_FALSE(second->finished);
}

TEST(A2aStreamEvent, JsonForms) {
  EXPECT_EQ(core::json::to_text(status_event(A2ATaskState::Working).to_json()),
            R"({"statusUpdate":{"contextId":"c1","status":{"state":"TASK_STATE_WORKING"},"taskId":"t1"}})");
  EXPECT_EQ(core::json::to_text(artifact_event(0).to_json()),
            R"({"artifactUpdate":{"artifact":{"artifactId":"a0","parts":[]},"contextId":"c1","taskId":"t1"}})");
  EXPECT_EQ(StreamEvent{task_in("t", A2ATaskState::Working)}.to_json().as_object().begin()->first, "task");
}

TEST(A2aStreamLocks, PoisonedLocksStopLaterUse) {
  StreamChannel channel;
  EXPECT_THROW(channel.with_locked([] { throw std::runtime_error("boom"); }), std::runtime_error);
  try {
    channel.publish(artifact_event(0));
    FAIL() << "publish into a poisoned channel";
  } catch (const InternalFault& f) {
    EXPECT_STREQ(f.what(), "stream channel lock poisoned by a panic in another thread");
  }
  StreamRegistry registry;
  EXPECT_THROW(registry.with_locked([] { throw std::runtime_error("boom"); }), std::runtime_error);
  try {
    registry.channel_for("t1");
    FAIL() << "lookup in a poisoned registry";
  } catch (const InternalFault& f) {
    EXPECT_STREQ(f.what(), "stream registry lock poisoned by a panic in another thread");
  }
  PushConfigRegistry push;
  EXPECT_THROW(push.with_locked([] { throw std::runtime_error("boom"); }), std::runtime_error);
  try {
    push.list("t1", PushConfigOwner{});
    FAIL() << "list in a poisoned registry";
  } catch (const InternalFault& f) {
    EXPECT_STREQ(f.what(), "push registry lock poisoned by a panic in another thread");
  }
}

TEST(A2aPushUrl, ChecksInOrder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "push config url must not be empty"},
      {"plain words", "push config url 'plain words' is not a valid URL: relative URL without a base"},
      {"ftp://example.com/x", "push config url 'ftp://example.com/x' is not an http(s) URL"},
      {"https://user@example.com/", "push config url must not carry embedded credentials"},
      {"https://:secret@example.com/", "push config url must not carry embedded credentials"},
      {"http://127.0.0.1/hook", "push config url host '127.0.0.1' is a private, loopback, link-local or metadata address"},
      {"http://[::1]/hook", "push config url host '[::1]' is a private, loopback, link-local or metadata address"},
      {"http://localhost./hook", "push config url host 'localhost.' is a private, loopback, link-local or metadata address"},
      {"http://app.localhost/", "push config url host 'app.localhost' is a private, loopback, link-local or metadata address"},
      {"http://169.254.169.254/latest",
       "push config url host '169.254.169.254' is a private, loopback, link-local or metadata address"},
      {"http://10.1.2.3/", "push config url host '10.1.2.3' is a private, loopback, link-local or metadata address"},
      {"HTTPS://hooks.example.com/a", ""},
      {"https://:@hooks.example.com/a", ""},
  };
  for (const auto& [url, message] : cases) {
    auto ok = check_push_url(url);
    EXPECT_EQ(ok ? "" : ok.error().message, message) << url;
    if (!ok) {
      EXPECT_EQ(ok.error().code, A2AErrorCode::InvalidParams) << url;
    }
  }
}

TEST(A2aPushParams, ReadingTheCreateParams) {
  struct Case {
    std::string params;
    std::string message;     // empty: accepted
    std::string violation;   // the BadRequest field, when one is expected
  };
  const std::vector<Case> cases{
      {R"({"config":5})", "config.taskId is required", ""},
      {R"({"taskId":3,"url":"https://h.example/"})", "config.taskId is required", ""},
      {R"({"taskId":"t1"})", "config.url is required", ""},
      {R"({"taskId":"t1","url":"https://h.example/","token":7})", "config.token must be a string; got number", "config.token"},
      {R"({"taskId":"t1","url":"https://h.example/","id":[]})", "config.id must be a string; got array", "config.id"},
      {R"({"taskId":"t1","url":"https://h.example/","authentication":"abc"})",
       "config.authentication must be an object; got string", "config.authentication"},
      {R"({"taskId":"t1","url":"https://h.example/","authentication":{}})",
       "config.authentication is malformed: missing field `scheme`", "config.authentication"},
      {R"({"config":{"taskId":"t1","url":"","authentication":{"scheme":"Bearer","credentials":null,"extra":1}}})", "",
       ""},
  };
  for (const Case& c : cases) {
    auto read = TaskPushNotificationConfig::from_params(*core::json::parse(c.params));
    EXPECT_EQ(read ? "" : read.error().message, c.message) << c.params;
    if (!c.violation.empty() && !read) {
      ASSERT_EQ(read.error().details.size(), 2u) << c.params;
      EXPECT_EQ(core::json::to_text(read.error().details[1].fields.at("fieldViolations")),
                R"([{"description":")" + c.message + R"(","field":")" + c.violation + R"("}])");
    }
  }
  auto accepted = TaskPushNotificationConfig::from_params(*core::json::parse(cases.back().params));
  EXPECT_EQ(accepted->authentication, (PushAuthenticationInfo{"Bearer", std::nullopt}));
}

TEST(A2aPushRegistry, IdsReplacementAndVisibility) {
  using Owner = PushConfigOwner;
  const Owner anon{Owner::Anonymous{}};
  const Owner s{Owner::Subject{"s"}};
  const Owner st{Owner::SubjectInTenant{"s", "t"}};
  const Owner other{Owner::Subject{"x"}};
  // stored owner, caller, visible
  const std::vector<std::tuple<Owner, Owner, bool>> table{
      {anon, anon, true},  {anon, s, true},    {anon, st, false}, {s, anon, false}, {s, s, true},
      {s, other, false},   {s, st, false},     {st, anon, false}, {st, s, false},   {st, st, true},
      {st, Owner{Owner::SubjectInTenant{"s", "u"}}, false},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& [stored, caller, visible] = table[i];
    EXPECT_EQ(stored.visible_to(caller), visible) << "row " << i;
  }

  PushConfigRegistry registry;
  const std::string url = "https://hooks.example.com/a";
  EXPECT_EQ(registry.set("t1", url, {}, {}, {}, anon)->id, "push-0");
  EXPECT_EQ(registry.set("t2", url, {}, {}, {}, anon)->id, "push-1");
  ASSERT_TRUE(registry.set("t1", url, "a", "tok", {}, s));
  ASSERT_TRUE(registry.set("t1", url + "?v=2", "a", {}, {}, s));
  auto listed = registry.list("t1", s);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].url, url + "?v=2");  // replaced in place
  EXPECT_EQ(registry.set("t1", url, "a", {}, {}, anon).error().message, "no push config 'a' for task 't1'");
  EXPECT_EQ(registry.list("t1", anon).size(), 1u);  // push-0 only
  EXPECT_TRUE(registry.list("t1", st).empty());

  EXPECT_FALSE(registry.remove("t1", "a", anon));
  EXPECT_TRUE(registry.remove("t2", "push-1", s));
  EXPECT_FALSE(registry.remove("t2", "push-1", s));
  EXPECT_TRUE(registry.list("t2", anon).empty());
  EXPECT_EQ(registry.get("t2", "push-1", anon).error().code, A2AErrorCode::TaskNotFound);
  EXPECT_EQ(registry.get("t2", "push-1", anon).error().message, "no push config 'push-1' for task 't2'");
}

TEST(A2aPushConfig, SecretsStayOutOfViewsAndDebugForms) {
  const TaskPushNotificationConfig with_token{"p", "t1", "https://h.example/", "tok-SECRET", std::nullopt};
  EXPECT_EQ(core::json::to_text(with_token.to_view_json()),
            R"({"authenticationConfigured":false,"id":"p","taskId":"t1","url":"https://h.example/"})");
  const TaskPushNotificationConfig with_auth{"p", "t1", "https://h.example/", std::nullopt,
                                             PushAuthenticationInfo{"Bearer", "cred-SECRET"}};
  EXPECT_EQ(*with_auth.to_view_json().find("authenticationConfigured"), Json(true));
  for (const auto& c : {with_token, with_auth}) {
    EXPECT_EQ(c.debug_string().find("SECRET"), std::string::npos) << c.debug_string();
  }
}

// A handler whose task replies carry two artifacts; "state:<name>" picks the state.
class ArtifactHandler final : public A2AHandler {
 public:
  async::Task<Result<A2AHandlerReply, A2AError>> handle_as(A2ARequestContext, A2AMessage message, A2AEventSink,
                                                           std::optional<A2APrincipal>) const override {
    const std::string said = std::get<A2APart::Text>(message.parts.at(0).content).text;
    if (said == "direct") co_return A2AHandlerReply(A2AMessage{"r", {}, {}, A2ARole::Agent, {}, {}, {}, {}});
    A2ATask task = task_in("t1", *deserialize_state(Json(said.substr(6))));
    A2APart part{A2APart::Text{"x"}, {}, {}, {}};
    task.artifacts = std::vector<A2AArtifact>{{"a1", {}, {}, {part}, {}, {}}, {"a2", {}, {}, {part}, {}, {}}};
    co_return A2AHandlerReply(std::move(task));
  }
  std::vector<std::string> output_modes() const override { return {"text/plain"}; }
};

std::shared_ptr<AgentService> streaming_service() {
  auto service = std::make_shared<AgentService>(testing::test_card(), std::make_shared<InMemoryTaskStore>(),
                                                std::make_shared<ArtifactHandler>());
  service->streaming = true;
  return service;
}

Json send_params(std::string text) { return Json(JsonObject{{"message", text_message(std::move(text))}}); }

TEST(A2aStreamingMethods, SendStreamingMessagePublishesTheTaskUpdates) {
  for (const auto& [state, closes] : {std::pair{"TASK_STATE_WORKING", false}, std::pair{"TASK_STATE_COMPLETED", true}}) {
    auto service = streaming_service();
    const Json answer = call_json(*service, rpc_body("SendStreamingMessage", send_params(std::string("state:") + state)));
    const Json* task = answer.find("result")->find("task");
    ASSERT_NE(task, nullptr) << core::json::to_text(answer);
    EXPECT_EQ(task->find("status")->find("state")->as_string(), state);
    auto channel = service->streams().channel_for("t1");
    const auto events = channel->events_from(0);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<TaskArtifactUpdate>(events[0].kind));
    EXPECT_EQ(std::get<TaskArtifactUpdate>(events[1].kind).artifact.artifact_id, "a2");
    const auto& status = std::get<TaskStatusUpdate>(events[2].kind).status;
    EXPECT_TRUE(status.timestamp.has_value());
    EXPECT_EQ(channel->closed(), closes) << state;
  }
  const Json direct = call_json(*streaming_service(), rpc_body("SendStreamingMessage", send_params("direct")));
  EXPECT_EQ(direct.find("result")->find("message")->find("messageId")->as_string(), "r");
}

TEST(A2aStreamingMethods, SubscribeToTask) {
  auto service = streaming_service();
  call_json(*service, rpc_body("SendMessage", send_params("state:TASK_STATE_INPUT_REQUIRED")));
  const Json ok = call_json(*service, rpc_body("SubscribeToTask", Json(JsonObject{{"id", "t1"}})));
  EXPECT_EQ(ok.find("result")->find("task")->find("id")->as_string(), "t1");
  EXPECT_EQ(answer_message(call_json(*service, rpc_body("SubscribeToTask", Json(JsonObject{{"id", "zz"}})))),
            "cannot subscribe: no such task");
  EXPECT_EQ(answer_message(call_json(*service, rpc_body("SubscribeToTask", Json(7)))),
            "params.id is required and must be a string");
  service->streaming = false;
  // Off: the route refuses before the method reads anything.
  EXPECT_EQ(answer_message(call_json(*service, rpc_body("SubscribeToTask", Json(7)))),
            "SubscribeToTask is not supported by this agent at A2A-Version 1.0");
}

Json push_params(std::string task, std::string id = "p1") {
  return Json(JsonObject{{"config", Json(JsonObject{{"taskId", Json(std::move(task))},
                                                    {"id", Json(std::move(id))},
                                                    {"url", "https://hooks.example.com/cb"},
                                                    {"token", "tok-SECRET"}})}});
}
Json pair_params(std::string task, std::string id) {
  return Json(JsonObject{{"id", Json(std::move(id))}, {"taskId", Json(std::move(task))}});
}

// Streams and push configurations of a task reach only its creator; any other caller gets
// exactly the answer for a task or configuration that does not exist.
TEST(A2aStreamingMethods, StreamsAndPushConfigsNeverCrossPrincipals) {
  const std::vector<std::string> callers{"Bearer alice", "Bearer alice@t1", "Bearer alice@", "Bearer bob"};
  for (const auto& creator : callers) {
    for (const auto& other : callers) {
      if (creator == other) continue;
      const std::string pair = creator + " -> " + other;
      auto service = make_service(true);
      service->streaming = true;
      service->push_notifications = true;
      ASSERT_FALSE(answer_error(call_json(*service, rpc_body("SendMessage", Json(JsonObject{{"message", text_message("task:t1")}})),
                                      creator)))
          << pair;
      ASSERT_FALSE(answer_error(call_json(*service, rpc_body("CreateTaskPushNotificationConfig", push_params("t1")), creator)))
          << pair;

      struct Probe {
        std::string method;
        Json params;
        std::string expected;  // error message, or the result's text
      };
      const std::vector<Probe> probes{
          {"SubscribeToTask", Json(JsonObject{{"id", "t1"}}), "cannot subscribe: no such task"},
          {"CreateTaskPushNotificationConfig", push_params("t1", "p2"), "no task with id 't1'"},
          {"GetTaskPushNotificationConfig", pair_params("t1", "p1"), "no push config 'p1' for task 't1'"},
          {"ListTaskPushNotificationConfigs", Json(JsonObject{{"taskId", "t1"}}), R"({"configs":[],"nextPageToken":""})"},
          {"DeleteTaskPushNotificationConfig", pair_params("t1", "p1"), R"({"removed":false})"},
      };
      for (const Probe& p : probes) {
        const Json answer = call_json(*service, rpc_body(p.method, p.params), other);
        const std::string seen = answer_error(answer) ? answer_message(answer) : core::json::to_text(*answer.find("result"));
        EXPECT_EQ(seen, p.expected) << pair << " " << p.method;
      }
      // The creator still has its configuration, secrets kept out of the answer.
      const Json own = call_json(*service, rpc_body("ListTaskPushNotificationConfigs", Json(JsonObject{{"taskId", "t1"}})),
                                 creator);
      const std::string text = core::json::to_text(*own.find("result"));
      EXPECT_EQ(text,
                R"({"configs":[{"authenticationConfigured":false,"id":"p1","taskId":"t1","url":"https://hooks.example.com/cb"}],"nextPageToken":""})")
          << pair;
      // The whole list is one page: a token this agent never issued is refused, the empty one is the first page.
      const Json paged = call_json(*service, rpc_body("ListTaskPushNotificationConfigs",
                                                      Json(JsonObject{{"taskId", "t1"}, {"pageToken", "2"}})),
                                   creator);
      EXPECT_EQ(answer_message(paged),
                "pageToken is not a valid cursor: this agent lists every push config on one page and issued none");
      EXPECT_FALSE(answer_error(call_json(*service, rpc_body("ListTaskPushNotificationConfigs",
                                                             Json(JsonObject{{"taskId", "t1"}, {"pageToken", ""}})),
                                          creator)));
    }
  }
}

TEST(A2aPushMethods, AnonymousAndOpenCalls) {
  auto service = make_service(false);
  service->push_notifications = true;
  // Open mode: an id no task has is accessible, and the registry has nothing for it.
  EXPECT_EQ(answer_message(call_json(*service, rpc_body("GetTaskPushNotificationConfig", pair_params("none", "p")))),
            "no push config 'p' for task 'none'");
  EXPECT_EQ(answer_message(call_json(*service, rpc_body("CreateTaskPushNotificationConfig", push_params("none")))),
            "no task with id 'none'");
  EXPECT_EQ(answer_message(call_json(*service, rpc_body("GetTaskPushNotificationConfig", Json(JsonObject{{"id", "p"}})))),
            "params.taskId is required and must be a string");
  call_json(*service, rpc_body("SendMessage", Json(JsonObject{{"message", text_message("task:t1")}})));
  const Json created = call_json(*service, rpc_body("CreateTaskPushNotificationConfig", push_params("t1")));
  EXPECT_EQ(core::json::to_text(created).find("SECRET"), std::string::npos);
  EXPECT_EQ(call_json(*service, rpc_body("DeleteTaskPushNotificationConfig", pair_params("t1", "p1"))).find("result")->find("removed")->as_bool(), true);
  EXPECT_EQ(call_json(*service, rpc_body("DeleteTaskPushNotificationConfig", pair_params("t1", "p1"))).find("result")->find("removed")->as_bool(), false);
  service->push_notifications = false;
  EXPECT_EQ(answer_message(call_json(*service, rpc_body("ListTaskPushNotificationConfigs", Json(JsonObject{{"taskId", "t1"}})))),
            "ListTaskPushNotificationConfigs is not supported by this agent at A2A-Version 1.0");
}

}  // namespace
}  // namespace verided::a2a
