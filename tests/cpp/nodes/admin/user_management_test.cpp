// UserManagementNode: the record each operation shapes, the audit events of the changes,
// and the refusals; with the frame's `values_to_json`, which other families share.
#include <gtest/gtest.h>

#include <regex>

#include "core/json/writer.hpp"
#include "core/uuid.hpp"
#include "nodes/admin/admin_nodes.hpp"
#include "nodes/node_util.hpp"
#include "support/event_capture.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::admin {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

constexpr std::string_view kUserTarget = "verided_nodes::admin::user_management";

// Accepts a fraction of exactly 3, 6 or 9 digits, or none, and only the offset +00:00:
// ".123+00:00" fits, ".12+00:00" and a trailing "Z" don't. It checks the shape, not the ranges, so
// month 13 would match. The pattern is static so that it is compiled once.
bool is_timestamp(const Value& v) {
  static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  return v.is_string() && std::regex_match(std::string(v.as_string().view()), form);
}

class UserManagementTest : public ::testing::Test {
 protected:
  // Returns the outputs of a run that should succeed. A failure is recorded and an empty map
  // returned, so callers that dereference a find() rely on the run having worked.
  ValueMap ok(ValueMap inputs) const {
    auto out = run(*node_, std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  // Keeps the order of the logged fields, so comparisons with the result cover order as well as
  // content.
  static std::vector<std::pair<std::string, std::string>> fields_of(const observability::Event& e) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : e.fields) out.emplace_back(f.name, f.value);
    return out;
  }

  // Must stay declared before node_, whose initializer dereferences it; members are initialized in
  // declaration order.
  std::unique_ptr<workflow::NodeFactory> factory_ = user_management_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_, {});
};

TEST_F(UserManagementTest, CreateShapesTheRecordAndLogsIt) {
  verided::testing::DiagCapture capture;
  // With empty user data the node supplies everything itself: a UUID as id and both timestamps.
  const ValueMap made = ok({{"operation", "create"}, {"user_data", ValueMap{}}});
  ASSERT_EQ(made.size(), 2u);
  const ValueMap& user = made.find("user")->as_object();
  EXPECT_TRUE(core::Uuid::parse(user.find("id")->as_string().view()));
  EXPECT_TRUE(is_timestamp(*user.find("created_at")));
  // Equality means that both fields carry one and the same time value, not two separate clock
  // readings.
  EXPECT_EQ(*user.find("created_at"), *user.find("updated_at"));

  // What the caller supplies is kept, even a created_at of 12, which is no timestamp. Only the
  // absent updated_at is filled in.
  const ValueMap kept = ok({{"operation", "create"},
                            {"user_data", ValueMap{{"id", "u-7"}, {"created_at", 12}, {"nested", ValueMap{{"a", 1}}}}}});
  const ValueMap& kept_user = kept.find("user")->as_object();
  EXPECT_EQ(*kept_user.find("id"), Value("u-7"));
  EXPECT_EQ(*kept_user.find("created_at"), Value(12));
  EXPECT_EQ(*kept_user.find("nested"), Value(ValueMap{{"a", 1}}));
  EXPECT_TRUE(is_timestamp(*kept_user.find("updated_at")));

  // An id that isn't a string is not kept: 42 is replaced by a fresh UUID, in contrast to "u-7"
  // above.
  const ValueMap numeric = ok({{"operation", "create"}, {"user_data", ValueMap{{"id", 42}}}});
  EXPECT_TRUE(core::Uuid::parse(numeric.find("user")->as_object().find("id")->as_string().view()));

  const auto events = capture.events_for(kUserTarget);
  // One event for each of the three creations. The second is examined because its id is the known
  // "u-7".
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].level, observability::Level::Info);
  EXPECT_EQ(events[1].message, "user created");
  EXPECT_EQ(fields_of(events[1]), (std::vector<std::pair<std::string, std::string>>{{"operation", "create"}, {"user_id", "u-7"}}));
}

TEST_F(UserManagementTest, UpdateDeleteReadListAndSearch) {
  verided::testing::DiagCapture capture;
  // The user_id input wins over the id inside the data, and updated_at is overwritten even when
  // given. No created_at is added, since an update doesn't know it.
  const ValueMap updated = ok({{"operation", "update"},
                               {"user_id", "u-1"},
                               {"user_data", ValueMap{{"id", "other"}, {"updated_at", "old"}, {"name", "Ann"}}}});
  const ValueMap& user = updated.find("user")->as_object();
  EXPECT_EQ(*user.find("id"), Value("u-1"));
  EXPECT_EQ(*user.find("name"), Value("Ann"));
  EXPECT_TRUE(is_timestamp(*user.find("updated_at")));
  EXPECT_FALSE(user.contains("created_at"));

  const ValueMap deleted = ok({{"operation", "delete"}, {"user_id", "u-1"}});
  EXPECT_EQ(deleted.size(), 4u);
  EXPECT_EQ(*deleted.find("deleted"), Value(true));
  EXPECT_EQ(*deleted.find("user_id"), Value("u-1"));
  EXPECT_TRUE(is_timestamp(*deleted.find("deleted_at")));

  const auto events = capture.events_for(kUserTarget);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "user updated");
  EXPECT_EQ(fields_of(events[0]), (std::vector<std::pair<std::string, std::string>>{{"operation", "update"}, {"user_id", "u-1"}}));
  EXPECT_EQ(events[1].message, "user soft-deleted");
  // The event names the operation "soft_delete" although the input says "delete", and it repeats
  // the very deleted_at that the output carries.
  EXPECT_EQ(fields_of(events[1]),
            (std::vector<std::pair<std::string, std::string>>{
                {"operation", "soft_delete"}, {"user_id", "u-1"}, {"deleted_at", std::string(deleted.find("deleted_at")->as_string().view())}}));

  // Drops the update and delete events, so the empty check at the end covers the read, list and
  // search runs alone.
  capture.clear();
  // No step created this id, yet the read answers with found set to true: the record is shaped
  // from the input.
  EXPECT_EQ(ok({{"operation", "read"}, {"user_id", "never"}}),
            (ValueMap{{"user", ValueMap{{"id", "never"}, {"found", true}}}, {"success", true}}));
  // A null page stands for leaving the input out, which gives page 1. Given values are returned
  // unchanged, without clamping: 0 stays 0 and -3 stays -3.
  for (const auto& [page, expected] : std::vector<std::pair<Value, std::int64_t>>{{Value(), 1}, {0, 0}, {-3, -3}}) {
    ValueMap inputs{{"operation", "list"}, {"page_size", 5}};
    if (!page.is_null()) inputs.insert("page", page);
    EXPECT_EQ(ok(inputs), (ValueMap{{"users", Array{}}, {"total", 0}, {"page", expected}, {"success", true}}));
  }
  // "List" with a capital gets as far as the page check, so operation names ignore letter case.
  // The fraction is refused, not rounded.
  EXPECT_EQ(error_of(run(*node_, {{"operation", "List"}, {"page", 2.5}})),
            "invalid input 'page': expected an integer, got a float (value not shown)");
  // Unlike a list, a search returns no page key.
  EXPECT_EQ(ok({{"operation", "search"}, {"filters", ValueMap{{"name", "Ann"}}}}),
            (ValueMap{{"users", Array{}}, {"total", 0}, {"success", true}}));
  EXPECT_TRUE(capture.events_for(kUserTarget).empty());
}

TEST_F(UserManagementTest, RefusalsLogNothing) {
  verided::testing::DiagCapture capture;
  // "Create" gives the same refusal as "create", again because case is ignored, while "Craete" is
  // quoted with a suggestion. For values of the wrong kind the message names just the kind and
  // withholds the value.
  const std::vector<std::pair<ValueMap, std::string>> cases{
      {{{"operation", 1}}, "invalid input 'operation': expected a string, one of \"create\", \"read\", \"update\", \"delete\", \"list\", \"search\", got an integer (value not shown)"},
      {{{"operation", "Craete"}},
       "invalid input 'operation': expected one of \"create\", \"read\", \"update\", \"delete\", \"list\", \"search\", got \"Craete\" (did you mean \"create\"?)"},
      {{{"operation", "Create"}}, "missing required input: user_data"},
      {{{"operation", "create"}}, "missing required input: user_data"},
      {{{"operation", "create"}, {"user_data", Array{}}}, "invalid input 'user_data': expected an object, got an array (value not shown)"},
      {{{"operation", "update"}, {"user_data", ValueMap{}}}, "missing required input: user_id"},
      {{{"operation", "update"}, {"user_id", "u"}, {"user_data", "x"}},
       "invalid input 'user_data': expected an object, got a string (value not shown)"},
      {{{"operation", "read"}, {"user_id", 3}}, "invalid input 'user_id': expected a string, got an integer (value not shown)"},
      {{{"operation", "delete"}}, "missing required input: user_id"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node_, inputs)), message) << inputs.debug();
  // Holds for the whole table: no refused operation leaves an audit event.
  EXPECT_TRUE(capture.events_for(kUserTarget).empty());
}

TEST(NodeUtilValues, JsonFormOfEachValueInOrder) {
  // One value of each kind, with a null also nested in an object. The bytes "hi" come out as the
  // base64 text "aGk=".
  const std::vector<Value> values{Value(), 1, 2.5, "x", Value::bytes("hi"), Array{true}, ValueMap{{"k", Value()}}};
  std::string texts;
  // The blank after each text separates the values, which is why the expected string also ends in
  // one.
  for (const auto& json : node_util::values_to_json(values)) texts += core::json::to_text(json) + " ";
  EXPECT_EQ(texts, R"(null 1 2.5 "x" "aGk=" [true] {"k":null} )");
  EXPECT_TRUE(node_util::values_to_json({}).empty());
}

}  // namespace
}  // namespace verided::nodes::admin
