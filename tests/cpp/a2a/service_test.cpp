/*
 * Exercises AgentService end to end: JSON-RPC bodies go in with an optional credential, and the
 * tests inspect the result or error in the answer. The access tests check that a task is visible
 * to its creator alone when callers are authenticated, then how policies, scopes and stores
 * without ownership change the outcome. The remaining tests cover SendMessage, from requests
 * refused before the handler runs to replies, new tasks and continuations. Message text such as
 * "task:t1" steers the scripted handler into returning a task with that id, so later calls in a
 * test depend on earlier ones.
 */
#include <gtest/gtest.h>

#include <limits>

#include "a2a_service_support.hpp"

namespace verided::a2a {
namespace {

using core::json::Json;
using core::json::JsonObject;
using testing::call_json;
using testing::make_service;
using testing::rpc_body;
using testing::text_message;

Json params_of(Json message) { return Json(JsonObject{{"message", std::move(message)}}); }
Json id_params(std::string id) { return Json(JsonObject{{"id", Json(std::move(id))}}); }

// The pointer refers into the answer, so it is valid only while that Json lives. Calls on a
// temporary must finish within the same full expression.
const Json* error_of(const Json& answer) { return answer.find("error"); }
// Returns an empty string when there is no error, which lets a table row use "" to expect success.
std::string message_of(const Json& answer) {
  const Json* e = error_of(answer);
  return e ? e->find("message")->as_string() : "";
}

// Every method that reaches a stored task answers a caller other than its creator exactly as
// it answers an id no task has.
TEST(A2aTaskAccess, TasksNeverCrossPrincipals) {
  struct Caller {
    std::string name;
    std::optional<std::string> credential;
  };
  // The names overlap deliberately: alice is a prefix of alice@ and alice@t1, and the latter also
  // contains the task id. Ownership matched by prefix, or by a name and id joined into one string,
  // could confuse such callers.
  const std::vector<Caller> callers{{"alice", "Bearer alice"}, {"alice@t1", "Bearer alice@t1"},
                                    {"alice@", "Bearer alice@"}, {"bob", "Bearer bob"}};
  for (const Caller& creator : callers) {
    for (const Caller& other : callers) {
      if (creator.name == other.name) continue;
      // A new service for each ordered pair, 12 in all, keeps id t1 free; a shared store would
      // refuse the second creation as a duplicate.
      auto service = make_service(true);
      const Json created = call_json(*service, rpc_body("SendMessage", params_of(text_message("task:t1"))), creator.credential);
      ASSERT_EQ(created.find("result")->find("task")->find("id")->as_string(), "t1") << creator.name;
      const std::string pair = creator.name + " -> " + other.name;

      for (const std::string method : {"GetTask", "CancelTask"}) {
        // The same caller asks for a real task of someone else and for an id that doesn't exist.
        // The codes must match and the text must be the usual not-found text, or the difference
        // would reveal that t1 exists.
        const Json foreign = call_json(*service, rpc_body(method, id_params("t1")), other.credential);
        const Json missing = call_json(*service, rpc_body(method, id_params("nope")), other.credential);
        EXPECT_EQ(message_of(foreign), "no task with id 't1'") << pair << " " << method;
        EXPECT_EQ(*error_of(foreign)->find("code"), *error_of(missing)->find("code")) << pair;
      }
      // Continuing a task by id is a third way to reach it, and it must give the same not-found
      // answer.
      const Json cont = call_json(*service, rpc_body("SendMessage", params_of(text_message("again", "t1"))), other.credential);
      EXPECT_EQ(message_of(cont), "no task with id 't1'") << pair;
      const Json listed = call_json(*service, rpc_body("ListTasks", Json()), other.credential);
      // The total has to be zero too; a count that included hidden tasks would disclose them even
      // with an empty page.
      EXPECT_EQ(*listed.find("result")->find("totalSize"), Json(0)) << pair;

      // The creator still reaches it, unchanged by the refused calls.
      const Json own = call_json(*service, rpc_body("GetTask", id_params("t1")), creator.credential);
      // Still working, so the other caller's CancelTask was refused before it changed anything.
      EXPECT_EQ(own.find("result")->find("status")->find("state")->as_string(), "TASK_STATE_WORKING") << pair;
      EXPECT_EQ(*call_json(*service, rpc_body("ListTasks", Json()), creator.credential).find("result")->find("totalSize"),
                Json(1));
    }
  }
}

TEST(A2aTaskAccess, OpenServiceSharesTasksAndAnonymousTasksReachNoPrincipal) {
  // Without authentication the DenyAll policy isn't applied and the credential is disregarded, so
  // the task can be created with one and read without one.
  auto open = make_service(false, A2AAuthorizationPolicy::DenyAll);
  call_json(*open, rpc_body("SendMessage", params_of(text_message("task:t1"))), "Bearer ignored");
  EXPECT_FALSE(error_of(call_json(*open, rpc_body("GetTask", id_params("t1")))));

  auto store = std::make_shared<InMemoryTaskStore>();
  A2ATask bare{"t2", "c", {A2ATaskState::Working, {}, {}}, {}, {}, {}};
  // t2 has no ownership record at all, while t3 is recorded as created by nobody. An authenticated
  // caller gets not-found for both, so neither kind of unowned task falls to whoever asks first.
  ASSERT_TRUE(store->create(bare));
  ASSERT_TRUE(store->create_owned(A2ATask{"t3", "c", {A2ATaskState::Working, {}, {}}, {}, {}, {}}, std::nullopt));
  auto guarded = make_service(true, A2AAuthorizationPolicy::AllowAuthenticated, store);
  for (const std::string id : {"t2", "t3"}) {
    EXPECT_EQ(message_of(call_json(*guarded, rpc_body("GetTask", id_params(id)), "Bearer alice")),
              "no task with id '" + id + "'");
  }
}

// A store that keeps no owners: every authenticated use of a task is refused.
class OwnerlessStore final : public TaskStore {
 public:
  Result<void, A2AError> create(A2ATask task) override { return inner.create(std::move(task)); }
  // The one answer that differs from the wrapped store. owner_of and list_owned still forward to
  // it, so the refusals in the next test follow from this flag and not from missing data.
  bool persists_ownership() const override { return false; }
  Result<void, A2AError> create_owned(A2ATask t, std::optional<TaskOwner> o) override { return inner.create_owned(t, o); }
  TaskOwnership owner_of(const std::string& id) override { return inner.owner_of(id); }
  Result<ListTasksPage, A2AError> list_owned(const ListTasksQuery& q, const A2APrincipal* c) override {
    return inner.list_owned(q, c);
  }
  std::optional<A2ATask> get(const std::string& id) override { return inner.get(id); }
  Result<ListTasksPage, A2AError> list(const ListTasksQuery& q) override { return inner.list(q); }
  Result<A2ATask, A2AError> update_status(const std::string& id, A2ATaskState s, std::optional<A2AMessage> m) override {
    return inner.update_status(id, s, std::move(m));
  }
  // Must be true so that continuation support is not the reason a request is refused.
  bool supports_atomic_continuation() const override { return true; }
  Result<A2ATask, A2AError> commit_continuation(const A2ATask& s, A2AMessage m, A2ATaskStatus st,
                                                std::optional<std::vector<A2AArtifact>> a) override {
    return inner.commit_continuation(s, std::move(m), std::move(st), std::move(a));
  }
  Result<A2ATask, A2AError> append_message(const std::string& id, A2AMessage m) override {
    return inner.append_message(id, std::move(m));
  }
  // Holds all the state; the overrides above add none of their own.
  InMemoryTaskStore inner;
};

TEST(A2aTaskAccess, PrincipalMeetingAStoreWithoutOwnership) {
  auto store = std::make_shared<OwnerlessStore>();
  ASSERT_TRUE(store->create(A2ATask{"t1", "c", {A2ATaskState::Working, {}, {}}, {}, {}, {}}));
  auto service = make_service(true, A2AAuthorizationPolicy::AllowAuthenticated, store);
  // The id is looked up before ownership is considered: t1 exists and gets the persistence error,
  // while zz gets the plain not-found answer. Listing and sending are refused outright, the latter
  // even for a message that names no task.
  EXPECT_EQ(message_of(call_json(*service, rpc_body("GetTask", id_params("t1")), "Bearer a")),
            "authenticated task access requires ownership persistence");
  EXPECT_EQ(message_of(call_json(*service, rpc_body("GetTask", id_params("zz")), "Bearer a")), "no task with id 'zz'");
  EXPECT_EQ(message_of(call_json(*service, rpc_body("ListTasks", Json()), "Bearer a")),
            "authenticated listing requires task ownership persistence");
  EXPECT_EQ(message_of(call_json(*service, rpc_body("SendMessage", params_of(text_message("hi"))), "Bearer a")),
            "authenticated execution requires task ownership persistence");
}

TEST(A2aAuthorization, PoliciesAndScopes) {
  struct Case {
    A2AAuthorizationPolicy policy;
    std::string credential;
    std::string method;
    Json params;
    // An error message is compared in full, so a row also fixes which check speaks first.
    std::string message;  // empty: allowed
  };
  // Authorization comes before parameters are read: DenyAll answers for the malformed params 5,
  // whereas a caller holding a2a:cancel gets past it and is told about params.id. In the
  // credential, the caller's name is followed by its scopes. Scopes are matched by case, so
  // A2A:READ grants nothing, and a2a:read covers GetTask but not ListTasks. A Basic credential
  // fails even earlier, at authentication.
  const std::vector<Case> cases{
      {A2AAuthorizationPolicy::DenyAll, "Bearer alice", "SendMessage", Json(5), "caller 'alice' is not authorized for Send"},
      {A2AAuthorizationPolicy::RequireScopes, "Bearer r a2a:read", "GetTask", id_params("x"), "no task with id 'x'"},
      {A2AAuthorizationPolicy::RequireScopes, "Bearer r a2a:read", "ListTasks", Json(), "caller 'r' is not authorized for List"},
      {A2AAuthorizationPolicy::RequireScopes, "Bearer r A2A:READ", "GetTask", id_params("x"), "caller 'r' is not authorized for Read"},
      {A2AAuthorizationPolicy::RequireScopes, "Bearer c a2a:cancel", "CancelTask", Json(7), "params.id is required and must be a string"},
      {A2AAuthorizationPolicy::AllowAuthenticated, "Basic x", "ListTasks", Json(), "A2A credentials were not authenticated"},
      {A2AAuthorizationPolicy::AllowAuthenticated, "Bearer any", "ListTasks", Json(), ""},
  };
  for (const Case& c : cases) {
    auto service = make_service(true, c.policy);
    EXPECT_EQ(message_of(call_json(*service, rpc_body(c.method, c.params), c.credential)), c.message)
        << c.credential << " " << c.method;
  }
  // A denied call carries a single detail entry. Field violations would be a second one, so none
  // are attached here, although GetTask was sent without its id.
  const Json refused = call_json(*make_service(true, A2AAuthorizationPolicy::DenyAll), rpc_body("GetTask", Json()), "Bearer a");
  EXPECT_EQ(error_of(refused)->find("data")->as_array().size(), 1u);
}

TEST(A2aSendMessage, RefusalsBeforeTheHandler) {
  auto service = make_service(false);
  // Three faults in one message: a numeric messageId, a null text and an unknown role. All are
  // reported in a single answer, with the path of the nested one including its index, parts[0].
  Json bad_message(JsonObject{{"messageId", Json(5)}, {"parts", Json(Json::Array{Json(JsonObject{{"text", Json()}})})}, {"role", "x"}});
  const Json invalid = call_json(*service, rpc_body("SendMessage", params_of(bad_message)));
  const auto& violations = error_of(invalid)->find("data")->as_array().at(1).find("fieldViolations")->as_array();
  std::vector<std::string> fields;
  for (const Json& v : violations) fields.push_back(v.find("field")->as_string());
  EXPECT_EQ(fields, (std::vector<std::string>{"message.messageId", "message.parts[0].text", "message.role"}));
  EXPECT_EQ(message_of(invalid), "3 field violations");

  // Null params are treated as params without a message, and the answer still carries a field
  // violation that names params.message.
  const Json no_message = call_json(*service, rpc_body("SendMessage", Json()));
  EXPECT_EQ(message_of(no_message), "params.message is required");
  EXPECT_EQ(core::json::to_text(error_of(no_message)->find("data")->as_array().at(1)),
            R"({"@type":"type.googleapis.com/google.rpc.BadRequest","fieldViolations":[{"description":"required field is missing","field":"params.message"}]})");

  // The second value is the list of requested extensions. This agent supports none of that name,
  // so the call is refused even though the message itself is valid.
  A2aRequestMeta with_ext{std::string("1.0"), std::string("urn:x"), std::string("application/json"), std::nullopt};
  EXPECT_EQ(*core::json::parse(testing::call(*service, rpc_body("SendMessage", params_of(text_message("hi"))), std::nullopt, with_ext))
                 ->find("error")
                 ->find("message"),
            Json(R"(unsupported extensions requested: ["urn:x"])"));

  // Asking for application/json as the only accepted output is refused with its own code, not as
  // invalid params.
  Json modes(JsonObject{{"message", text_message("hi")},
                        {"configuration", Json(JsonObject{{"acceptedOutputModes", Json(Json::Array{"application/json"})}})}});
  EXPECT_EQ(*error_of(call_json(*service, rpc_body("SendMessage", modes)))->find("code"), Json(-32005));
  // The third segment of the text sets the state, so this task is stored already completed. That
  // creation succeeds, and only the follow-up message to it is refused.
  Json completed = call_json(*service, rpc_body("SendMessage", params_of(text_message("task:done:TASK_STATE_COMPLETED"))));
  ASSERT_FALSE(error_of(completed));
  EXPECT_EQ(message_of(call_json(*service, rpc_body("SendMessage", params_of(text_message("more", "done"))))),
            "task is terminal or store does not support atomic continuation");
}

// A count that is no count is refused as invalid params; read as absent, a -1 or a 2.5 would
// answer the whole history. The refused send neither reaches the handler nor stores a task.
TEST(A2aSendMessage, CountsThatAreNotNonNegativeIntegersAreInvalidParams) {
  // Covers wrong signs, wrong types and numbers that are not integers. -0.0 equals zero but is a
  // floating-point value, so it is refused like 2.5, and 1e308 is far beyond any integer range.
  const Json hostile[] = {Json(-1),  Json(std::numeric_limits<std::int64_t>::min()), Json(-0.0), Json(2.5),
                          Json(1e308), Json(true), Json("2"),
                          Json(JsonObject{})};
  auto handler = std::make_shared<testing::ScriptedHandler>();
  auto service = std::make_shared<AgentService>(testing::test_card(), std::make_shared<InMemoryTaskStore>(), handler);
  // t1 must exist first; otherwise GetTask could fail because the task is missing instead of
  // because of the count.
  ASSERT_TRUE(call_json(*service, rpc_body("SendMessage", params_of(text_message("task:t1")))).find("result"));
  for (const Json& given : hostile) {
    const Json get(JsonObject{{"id", Json("t1")}, {"historyLength", given}});
    const Json list(JsonObject{{"historyLength", given}});
    const Json page(JsonObject{{"pageSize", given}});
    const Json send(JsonObject{{"message", text_message("task:t2")},
                               {"configuration", Json(JsonObject{{"historyLength", given}})}});
    // Holds pointers to the four objects built in this iteration, so they must stay in scope until
    // the inner loop ends. ListTasks appears twice because historyLength and pageSize are checked
    // separately.
    const std::pair<std::string, const Json*> calls[] = {{"GetTask", &get}, {"ListTasks", &list}, {"ListTasks", &page},
                                                         {"SendMessage", &send}};
    for (const auto& [method, params] : calls) {
      const Json answer = call_json(*service, rpc_body(method, *params));
      ASSERT_TRUE(error_of(answer)) << method << " " << given.dump();
      // -32602 is the JSON-RPC code for invalid params.
      EXPECT_EQ(*error_of(answer)->find("code"), Json(-32602)) << method << " " << given.dump();
      EXPECT_TRUE(message_of(answer).ends_with("must be a non-negative integer")) << message_of(answer);
    }
  }
  // Had any refused send reached the handler, its text "task:t2" would have left a task with this
  // id.
  EXPECT_EQ(message_of(call_json(*service, rpc_body("GetTask", id_params("t2")))), "no task with id 't2'");
}

TEST(A2aSendMessage, RepliesContextsAndContinuation) {
  // The test keeps its own reference to the handler so that it can read the context the service
  // last passed in.
  auto handler = std::make_shared<testing::ScriptedHandler>();
  auto service = std::make_shared<AgentService>(testing::test_card(), std::make_shared<InMemoryTaskStore>(), handler);
  const Json reply = call_json(*service, rpc_body("SendMessage", params_of(text_message("hi"))));
  // The 1.0 answer names its kind: {"message": ...} for a direct reply, {"task": ...} for a task.
  ASSERT_EQ(reply.find("result")->as_object().size(), 1u);
  // The message was sent without a context, so the service made up an id with the ctx- prefix and
  // put it on the reply.
  EXPECT_TRUE(reply.find("result")->find("message")->find("contextId")->as_string().starts_with("ctx-"));
  EXPECT_EQ(reply.find("result")->find("message")->find("messageId")->as_string(), "reply");

  // blocking is given as the string "false", not a boolean, so it isn't honoured and the handler
  // still sees true. A historyLength of 0 is a valid count and removes the history key from the
  // answer altogether.
  Json config(JsonObject{{"message", text_message("task:t1")},
                         {"configuration", Json(JsonObject{{"blocking", "false"}, {"historyLength", Json(0)}})}});
  const Json task = call_json(*service, rpc_body("SendMessage", config));
  ASSERT_EQ(task.find("result")->as_object().size(), 1u);
  EXPECT_FALSE(task.find("result")->find("task")->find("history"));
  EXPECT_TRUE(handler->last_context->blocking);
  // The service's context id replaces the one the handler put on its task. It is saved because the
  // mismatch error below quotes it.
  const std::string context = task.find("result")->find("task")->find("contextId")->as_string();
  EXPECT_NE(context, "ignored-by-the-service");

  Json wrong_context = text_message("next", "t1");
  wrong_context.as_object().insert("contextId", Json("other"));
  EXPECT_EQ(message_of(call_json(*service, rpc_body("SendMessage", params_of(wrong_context)))),
            "contextId 'other' does not match task 't1', which belongs to context '" + context + "'");

  // The handler answers with a task called "ignored", but a continuation keeps the id of the
  // stored task. The history holds two entries, although the first answer showed none:
  // historyLength 0 shortened that answer, not the stored history.
  const Json continued = call_json(*service, rpc_body("SendMessage", params_of(text_message("task:ignored:TASK_STATE_INPUT_REQUIRED", "t1"))));
  EXPECT_EQ(continued.find("result")->find("task")->find("id")->as_string(), "t1");
  EXPECT_EQ(continued.find("result")->find("task")->find("history")->as_array().size(), 2u);
  EXPECT_EQ(handler->last_context->task_id, "t1");
  // This message names no task, so it counts as a new one; the handler then returns the id t1
  // again, and storing it is refused instead of replacing the existing task.
  EXPECT_EQ(message_of(call_json(*service, rpc_body("SendMessage", params_of(text_message("task:t1"))))),
            "task id already exists");

  // CancelTask returns the task itself, without the "task" wrapper that SendMessage puts around
  // it. Canceled is terminal, so repeating the call is an error rather than a silent success.
  const Json canceled = call_json(*service, rpc_body("CancelTask", id_params("t1")));
  EXPECT_EQ(canceled.find("result")->find("status")->find("state")->as_string(), "TASK_STATE_CANCELED");
  EXPECT_EQ(message_of(call_json(*service, rpc_body("CancelTask", id_params("t1")))),
            "task 't1' is in terminal state Canceled and cannot be canceled");
  EXPECT_EQ(message_of(call_json(*service, rpc_body("GetExtendedAgentCard", Json()))),
            "GetExtendedAgentCard is not supported by this agent at A2A-Version 1.0");
}

}  // namespace
}  // namespace verided::a2a
