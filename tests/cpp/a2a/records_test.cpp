/*
 * Checks the A2A records below the service layer: reading and writing tasks and messages,
 * validating raw JSON, and the in-memory task store. Validation works on JSON before any record
 * exists and gathers field violations, whereas deserializing stops with a single error text; the
 * validate_and_read functions run one after the other. The store tests build tasks directly and
 * cover listing order, cursors, terminal states, continuation from a snapshot and use after a
 * callback has thrown.
 */
#include <gtest/gtest.h>

#include "a2a/task_store.hpp"
#include "a2a/validate.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace verided::a2a {
namespace {

using core::json::Json;

// The parse result is dereferenced without a check, so a typo in a test literal is undefined
// behaviour or an abort rather than a readable test failure.
Json parsed(std::string_view text) { return *core::json::parse(text); }

TEST(A2aRecords, ReadAndWriteTable) {
  struct Case {
    std::string input;
    std::string written;  // empty: the read must fail with `error`
    std::string error;
  };
  // Reading is lenient in chosen places: an empty state becomes TASK_STATE_UNSPECIFIED, null
  // artifacts count as absent while an empty list is kept, and a status may be an array of its
  // fields in order. Timestamps are normalised to UTC, so 12:00:00+02:00 is written as 10:00:00Z,
  // and the fraction is written with three, six or nine digits: .5 becomes .500. A timestamp
  // without an offset is refused.
  const std::vector<Case> tasks{
      {R"({"id":"t","contextId":"c","status":{"state":""},"artifacts":null,"kind":"task"})",
       R"({"contextId":"c","id":"t","status":{"state":"TASK_STATE_UNSPECIFIED"}})", ""},
      {R"({"id":"t","contextId":"c","status":["TASK_STATE_WORKING"],"artifacts":[]})",
       R"({"artifacts":[],"contextId":"c","id":"t","status":{"state":"TASK_STATE_WORKING"}})", ""},
      {R"({"id":"t","contextId":"c","status":{"state":"TASK_STATE_WORKING","timestamp":"2024-05-01T12:00:00+02:00"}})",
       R"({"contextId":"c","id":"t","status":{"state":"TASK_STATE_WORKING","timestamp":"2024-05-01T10:00:00Z"}})", ""},
      {R"({"id":"t","contextId":"c","status":{"state":"TASK_STATE_WORKING","timestamp":"2024-05-01 12:00:00.5 UTC"}})",
       R"({"contextId":"c","id":"t","status":{"state":"TASK_STATE_WORKING","timestamp":"2024-05-01T12:00:00.500Z"}})", ""},
      {R"({"id":"t","contextId":"c","status":{"state":"TASK_STATE_WORKING","timestamp":"2024-05-01T12:00:00.000001+0100"}})",
       R"({"contextId":"c","id":"t","status":{"state":"TASK_STATE_WORKING","timestamp":"2024-05-01T11:00:00.000001Z"}})", ""},
      {R"({"id":"t","contextId":"c","status":{"state":"TASK_STATE_WORKING","timestamp":"9999-12-31T23:59:59.999999999Z"}})",
       R"({"contextId":"c","id":"t","status":{"state":"TASK_STATE_WORKING","timestamp":"9999-12-31T23:59:59.999999999Z"}})", ""},
      {R"({"contextId":"c"})", "", "missing field `id`"},
      {R"({"id":"t","contextId":"c"})", "", "missing field `status`"},
      {R"({"id":"t","contextId":"c","status":{"state":"working"}})", "",
       "unknown variant `working`, expected one of `TASK_STATE_SUBMITTED`, `TASK_STATE_WORKING`, `TASK_STATE_COMPLETED`, "
       "`TASK_STATE_FAILED`, `TASK_STATE_CANCELED`, `TASK_STATE_INPUT_REQUIRED`, `TASK_STATE_REJECTED`, "
       "`TASK_STATE_AUTH_REQUIRED`, `TASK_STATE_UNSPECIFIED`"},
      {R"({"id":"t","contextId":"c","status":{"state":2}})", "", "invalid type: integer `2`, expected a string"},
      {R"({"id":"t","contextId":"c","status":[]})", "", "invalid length 0, expected struct TaskStatus with 3 elements"},
      {R"({"id":"t","contextId":"c","status":{"state":"TASK_STATE_WORKING","timestamp":"2024-05-01T12:00:00"}})", "",
       "premature end of input"},
      {R"({"id":"t","contextId":"c","status":{"state":"TASK_STATE_WORKING"},"artifacts":[["a"]]})", "",
       "invalid length 3, expected struct Artifact with 6 elements"},
  };
  // Output is compared as exact text, so key order matters as well as content. The error column is
  // read only for rows whose written column is empty.
  for (const Case& c : tasks) {
    auto task = A2ATask::deserialize(parsed(c.input));
    if (c.written.empty()) {
      ASSERT_FALSE(task) << c.input;
      EXPECT_EQ(task.error(), c.error) << c.input;
    } else {
      ASSERT_TRUE(task) << c.input << ": " << task.error();
      EXPECT_EQ(core::json::to_text(task->serialize()), c.written);
    }
  }
  // An empty role reads as ROLE_UNSPECIFIED and null contextId is dropped, but empty metadata
  // survives the round trip, unlike in the part writer. Null parts are refused, although null
  // artifacts on a task are accepted.
  auto message = A2AMessage::deserialize(parsed(R"({"messageId":"m","role":"","parts":[],"metadata":{},"contextId":null})"));
  ASSERT_TRUE(message);
  EXPECT_EQ(core::json::to_text(message->serialize()), R"({"messageId":"m","metadata":{},"parts":[],"role":"ROLE_UNSPECIFIED"})");
  EXPECT_EQ(A2AMessage::deserialize(parsed(R"({"parts":[]})")).error(), "missing field `messageId`");
  EXPECT_EQ(A2AMessage::deserialize(parsed(R"({"messageId":"m","role":"ROLE_USER","parts":null})")).error(),
            "invalid type: null, expected a sequence");
}

TEST(A2aValidation, ViolationsInOrder) {
  // Flattens a result into "field: description" strings, empty on success. The violations sit in
  // the second detail entry, so an error with fewer entries makes at(1) throw and the test fail.
  auto fields_of = [](const Result<void, A2AError>& r) {
    std::vector<std::string> out;
    if (r) return out;
    for (const Json& v : r.error().details.at(1).fields.at("fieldViolations").as_array()) {
      out.push_back(v.find("field")->as_string() + ": " + v.find("description")->as_string());
    }
    return out;
  };
  // The order is part of the expectation. Missing fields are reported as messageId, role, parts,
  // but once they are present the check of parts comes before the check of the role value. The
  // empty role that deserializing accepts is a violation here.
  EXPECT_EQ(fields_of(validate_message(parsed("{}"))),
            (std::vector<std::string>{"message.messageId: required field is missing", "message.role: required field is missing",
                                      "message.parts: required field is missing"}));
  EXPECT_EQ(fields_of(validate_message(parsed(R"({"messageId":"m","role":"","parts":[]})"))),
            (std::vector<std::string>{"message.parts: at least one part is required",
                                      R"(message.role: role must be one of ROLE_UNSPECIFIED, ROLE_USER, ROLE_AGENT; got "")"}));
  // Independent problems are all reported for one part instead of stopping at the first. Keys
  // count by presence, so metadata null is a violation rather than an absent field.
  EXPECT_EQ(fields_of(validate_part(parsed(R"({"text":"a","raw":"b","url":"c","data":1,"mediaType":"x","media_type":"y","metadata":null})"), "part")),
            (std::vector<std::string>{"part: part must contain exactly one of text, raw, url, data; found text, raw, url, data",
                                      "part.mediaType: both mediaType and media_type are present; send exactly one",
                                      "part.metadata: metadata must be an object; got null"}));
  // A null text is blamed on the text field itself; the part reader would pass over it and
  // complain that no content was found.
  EXPECT_EQ(fields_of(validate_part(parsed(R"({"text":null})"), "part")),
            (std::vector<std::string>{"part.text: text must be a string; got null. A wrong-typed content field is not a "
                                      "different kind of part"}));
  // An artifact may have an empty parts list, whereas a message needs at least one part.
  EXPECT_TRUE(validate_artifact(parsed(R"({"artifactId":"a","parts":[]})")));
  EXPECT_EQ(fields_of(validate_artifact(parsed("{}"))).size(), 2u);
  // media_type alone is accepted as an older spelling and comes out as mediaType. It is refused
  // only when both spellings are present.
  auto legacy = validate_and_read_part(parsed(R"({"text":"a","media_type":"text/plain"})"));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(core::json::to_text(part_to_json(*legacy)), R"({"mediaType":"text/plain","text":"a"})");
  // These inputs pass validation and fail in the second stage: "abc" is a string but not padded
  // base64, and the numeric contextId is not caught by the validator. The prefix tells the two
  // stages apart.
  EXPECT_TRUE(validate_and_read_part(parsed(R"({"raw":"abc"})")).error().message.starts_with("part failed to deserialize: "));
  EXPECT_TRUE(validate_and_read_message(parsed(R"({"messageId":"m","role":"ROLE_USER","parts":[{"text":"x"}],"contextId":1})"))
                  .error()
                  .message.starts_with("message failed to deserialize: "));
}

// Builds a working task in context "c". Without a second the timestamp stays unset, which the
// listing test needs for its undated tasks.
A2ATask task_at(std::string id, std::optional<std::int64_t> second) {
  A2ATask t{std::move(id), "c", {A2ATaskState::Working, {}, {}}, {}, {}, {}};
  if (second) t.status.timestamp = core::UtcNanos(std::chrono::seconds(*second));
  return t;
}

TEST(A2aTaskStore, ListingOrderAndPages) {
  InMemoryTaskStore store;
  // Inserted out of order on purpose, so that insertion order can't pass for sorting. Listing
  // gives c (20) first, then a and b, which tie at 10 and fall back to id, then the undated d and
  // e, also by id.
  for (const auto& [id, at] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {"e", std::nullopt}, {"b", 10}, {"a", 10}, {"c", 20}, {"d", std::nullopt}}) {
    ASSERT_TRUE(store.create(task_at(id, at)));
  }
  struct Page {
    std::optional<std::string> token;
    std::string ids;
    std::string next;
  };
  // The token is a plain offset into the sorted list. With two per page, "2" skips c and a and
  // returns b,d with "4" as the next token; "+4" parses as 4 and returns the last task with an
  // empty token. An offset past the end, 9 of 5, gives an empty page, not an error.
  for (const Page& p : std::vector<Page>{{std::nullopt, "c,a", "2"}, {"2", "b,d", "4"}, {"+4", "e", ""}, {"9", "", ""}}) {
    ListTasksQuery q;
    q.page_size = 2;
    q.page_token = p.token;
    auto page = store.list(q);
    ASSERT_TRUE(page);
    std::string ids;
    for (const auto& t : page->tasks) ids += (ids.empty() ? "" : ",") + t.id;
    EXPECT_EQ(ids, p.ids) << p.token.value_or("-");
    EXPECT_EQ(page->next_page_token, p.next);
    EXPECT_EQ(page->total_size, 5u);
  }
  // The last token is 2 to the power 64, one more than a 64-bit unsigned offset can hold, so it
  // must be refused rather than wrap to 0.
  for (const std::string bad : {"abc", "-1", "+", "18446744073709551616"}) {
    ListTasksQuery q;
    q.page_token = bad;
    EXPECT_EQ(store.list(q).error().message, "pageToken '" + bad + "' is not a valid cursor");
  }
  // The bound is exclusive: 10 s leaves only c, and one nanosecond less brings in a and b as well.
  // Undated tasks never match, and total_size counts what remains after the filter.
  ListTasksQuery after;
  after.status_timestamp_after = core::UtcNanos(std::chrono::seconds(10));
  EXPECT_EQ(store.list(after)->total_size, 1u);
  after.status_timestamp_after = core::UtcNanos(std::chrono::seconds(10)) - std::chrono::nanoseconds(1);
  EXPECT_EQ(store.list(after)->total_size, 3u);
  // A page size of zero is raised to one, so paging still advances.
  ListTasksQuery zero;
  zero.page_size = 0;
  EXPECT_EQ(store.list(zero)->tasks.size(), 1u);
}

TEST(A2aTaskStore, TerminalStatesAndContinuation) {
  InMemoryTaskStore store;
  ASSERT_TRUE(store.create(task_at("t1", 1)));
  // The two create calls word the duplicate differently: create names the id, create_owned does
  // not.
  EXPECT_EQ(store.create(task_at("t1", 2)).error().message, "task id 't1' already exists");
  EXPECT_EQ(store.create_owned(task_at("t1", 2), std::nullopt).error().message, "task id already exists");
  // This copy is taken before the append, so it no longer matches the stored task afterwards. The
  // commit compares against it and refuses, which keeps a slow execution from overwriting newer
  // messages; the same commit with a fresh copy succeeds.
  const A2ATask snapshot = *store.get("t1");
  A2AMessage m{"m", {}, {}, A2ARole::User, {}, {}, {}, {}};
  ASSERT_TRUE(store.append_message("t1", m));
  EXPECT_EQ(store.commit_continuation(snapshot, m, {A2ATaskState::Completed, {}, {}}, std::nullopt).error().message,
            "task changed during execution or is terminal; continuation was not committed");
  auto committed = store.commit_continuation(*store.get("t1"), m, {A2ATaskState::Completed, {}, {}}, std::nullopt);
  ASSERT_TRUE(committed);
  // One entry comes from append_message and one from the commit, so the refused commit added
  // nothing. The status is stored as given, without a timestamp being filled in.
  EXPECT_EQ(committed->history->size(), 2u);
  EXPECT_FALSE(committed->status.timestamp);
  // Once completed, a task refuses cancelling, other transitions and new messages, each with its
  // own wording.
  EXPECT_EQ(store.update_status("t1", A2ATaskState::Canceled, std::nullopt).error().message,
            "task 't1' is in terminal state Completed and cannot be canceled");
  EXPECT_EQ(store.update_status("t1", A2ATaskState::Working, std::nullopt).error().message,
            "task 't1' is in terminal state Completed and accepts no further transitions");
  EXPECT_EQ(store.append_message("t1", m).error().message,
            "task 't1' is in terminal state Completed and cannot accept further messages");
  EXPECT_EQ(store.owner_of("zz"), TaskOwnership{TaskOwnership::NotRecorded{}});
}

TEST(A2aTaskStore, PoisonedLockStopsLaterUse) {
  InMemoryTaskStore store;
  // The callback's own exception reaches the caller unchanged, but since it escaped while the lock
  // was held, the map may be half edited. The store therefore marks the lock as poisoned, and
  // later calls throw InternalFault instead of answering.
  EXPECT_THROW(store.with_locked_tasks([](InMemoryTaskStore::Map&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  try {
    (void)store.get("t1");
    // Reached only if get returned normally. Another exception type would escape the catch and
    // fail the test as well.
    FAIL() << "a poisoned store answered";
  } catch (const InternalFault& fault) {
    EXPECT_STREQ(fault.what(), "task store lock poisoned by a panic in another thread");
  }
}

}  // namespace
}  // namespace verided::a2a
