// EnterpriseAuditLoggerNode: the signature is recomputed here from the wire format alone
// (hand-built netstrings, OpenSSL's HMAC), so a drift in the message, the JSON form or the
// key handling fails; plus the input defaults, the refusals, the stored entry and the one
// log event, which never carries the key.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <regex>
#include <set>

#include "nodes/enterprise/audit_entry.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "support/event_capture.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::enterprise {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

// Signs in the fixture's node and in the reference computation alike. The last test also searches
// the captured events for this text, so it should stay distinctive enough not to turn up in a
// message by chance.
constexpr std::string_view kKey = "audit-test-key";
// The event target that the log checks filter on; events from other targets are not counted by
// them.
constexpr std::string_view kAuditTarget = "verided_nodes::enterprise::audit_logger";

// Encodes one netstring: the length in bytes, a colon, the text, a comma. "login" becomes
// "5:login," and an empty text becomes "0:,". The length prefix keeps neighbouring fields apart,
// so moving a character from one field to the next changes the message.
std::string ns(std::string_view item) { return std::to_string(item.size()) + ":" + std::string(item) + ","; }

// Computes HMAC-SHA256 with OpenSSL directly and returns it as lower-case hex, 64 characters for
// the 32-byte tag. It shares no code with the node's own signing, so an error there cannot cancel
// itself out here.
std::string reference_hmac(std::string_view key, std::string_view message) {
  // Sized for the largest digest OpenSSL supports; the call reports the bytes really written in
  // len, and only those are converted.
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), tag, &len);
  std::string hex;
  // Two hex digits and the terminating zero that snprintf writes.
  char byte[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", tag[i]);
    hex += byte;
  }
  return hex;
}

// The message of an entry whose fields are given as their signed texts.
std::string message_of(const ValueMap& out, std::vector<std::string_view> middle, std::vector<std::string_view> scope) {
  // Fixes the order of the signed message: the version tag, the audit id, the middle fields, the
  // number of scope tags, the tags themselves and the timestamp. The id and the timestamp are
  // taken from the node's output because they are new on each run.
  std::string m = ns("verided.audit.entry.v2") + ns(out.find("audit_id")->as_string().view());
  for (std::string_view item : middle) m += ns(item);
  // The count precedes the tags so that the end of the list is itself signed. Two tags give "1:2,"
  // and an empty list gives "1:0,"; without it a last tag and the timestamp could not be told
  // apart by position.
  m += ns(std::to_string(scope.size()));
  for (std::string_view tag : scope) m += ns(tag);
  return m + ns(out.find("timestamp")->as_string().view());
}

// Holds a node signed with kKey for most tests, and node_with() for those that need another key.
// The helper ok() records a failed run and goes on with an empty map.
class AuditLoggerTest : public ::testing::Test {
 protected:
  std::unique_ptr<workflow::Node> node_with(std::string_view key) const {
    return make_node(*factory_, {{"signing_key", key}});
  }
  ValueMap ok(const workflow::Node& node, ValueMap inputs) const {
    auto out = run(node, std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  // The three inputs the node requires and nothing else, so every other signed field takes its
  // default.
  static ValueMap minimal() { return {{"event_type", "login"}, {"actor_id", "u-1"}, {"action", "read"}}; }

  // Must stay declared before node_: members are initialised in declaration order, and node_ is
  // built by node_with(), which uses the factory.
  std::unique_ptr<workflow::NodeFactory> factory_ = enterprise_audit_logger_factory();
  std::unique_ptr<workflow::Node> node_ = node_with(kKey);
};

TEST(AuditFieldEncodingTest, ValuesAreCompactJsonInKeyOrder) {
  using core::json::Json;
  using core::json::JsonObject;
  // The object given as b, a comes out as a, b and without spaces. That fixed form makes the
  // signature independent of insertion order. The line break becomes the two characters backslash
  // and n.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(), "null"},
      {Json(JsonObject{}), "{}"},
      {Json(JsonObject{{"b", Json(1)}, {"a", Json(2)}}), R"({"a":2,"b":1})"},
      {Json("line\nbreak"), R"("line\nbreak")"},
      {Json(JsonObject{{"k", Json(core::json::Json::Array{Json(true), Json(1.5)})}}), R"({"k":[true,1.5]})"},
  };
  for (const auto& [value, text] : cases) {
    auto encoded = encode_audit_field("resource", value);
    ASSERT_TRUE(encoded.has_value()) << text;
    EXPECT_EQ(*encoded, text);
    // The second entry point must give the same text as the first, here with the other field name,
    // so the two cannot drift apart.
    EXPECT_EQ(audit_field_json("metadata", value).value(), text);
  }
}

TEST_F(AuditLoggerTest, SignatureIsTheHmacOfTheExactNetstringMessage) {
  // Fills every input, with values chosen to show the treatment of each: the outcome has spaces
  // around it that are trimmed before signing, while the scope tag " GDPR" keeps its leading
  // space.
  ValueMap inputs{{"event_type", "data_access"},
                  {"actor_id", "alice"},
                  {"actor_role", "analyst"},
                  {"resource", ValueMap{{"table", "patients"}, {"row", 7}}},
                  {"action", "export"},
                  {"outcome", "  success "},
                  {"tenant_id", "acme"},
                  // Members given b before a are signed a first; floats in the shortest form.
                  {"metadata", Value(ValueMap::from_entries({{"b", 1.5}, {"a", Array{1, "x/é", Value()}}}))},
                  {"regulatory_scope", Array{"SOX", " GDPR"}}};
  const ValueMap out = ok(*node_, inputs);
  // The signed texts are written out by hand. In the resource, "row" stands before "table"
  // although it was given second, and the metadata keeps "é" as it is instead of escaping it.
  const std::string message = message_of(
      out, {"data_access", "alice", "analyst", R"({"row":7,"table":"patients"})", "export", "success", "acme",
            R"({"a":[1,"x/é",null],"b":1.5})"},
      {"SOX", " GDPR"});
  // The version tag is 22 bytes long, so its netstring takes 26 characters; the next three, "36:",
  // announce the audit id, a UUID in its 36-character text form.
  EXPECT_EQ(message.substr(0, 29), "22:verided.audit.entry.v2,36:");
  EXPECT_EQ(out.find("signature")->as_string().view(), reference_hmac(kKey, message));
  EXPECT_EQ(*out.find("stored"), Value(true));

  // The stored entry holds every signed field, and changing any one of them, or the key,
  // changes the signature.
  const auto entry = find_audit_entry(out.find("audit_id")->as_string().view());
  // The entry is dereferenced throughout the rest of the test, so a failed lookup has to stop it
  // here.
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->signature, out.find("signature")->as_string().view());
  EXPECT_EQ(entry->outcome, "success");
  EXPECT_EQ(entry->regulatory_scope, (std::vector<std::string>{"SOX", " GDPR"}));
  // Signing the stored entry again gives the signature it carries. This works only if the entry
  // holds the values as they were signed, such as the trimmed outcome, and not as they were passed
  // in.
  EXPECT_EQ(*sign_audit_entry(kKey, *entry), entry->signature);
  EXPECT_NE(*sign_audit_entry("other-key", *entry), entry->signature);
  // One change for each of the eleven signed fields. The lambdas capture nothing, which is what
  // lets them convert to plain function pointers. A field newly added to the signature needs a
  // line here as well.
  for (auto change : std::vector<void (*)(EnterpriseAuditEntry&)>{
           [](EnterpriseAuditEntry& e) { e.event_type += "x"; }, [](EnterpriseAuditEntry& e) { e.actor_id += "x"; },
           [](EnterpriseAuditEntry& e) { e.actor_role += "x"; }, [](EnterpriseAuditEntry& e) { e.resource = nullptr; },
           [](EnterpriseAuditEntry& e) { e.action += "x"; }, [](EnterpriseAuditEntry& e) { e.outcome += "x"; },
           [](EnterpriseAuditEntry& e) { e.tenant_id += "x"; }, [](EnterpriseAuditEntry& e) { e.metadata = nullptr; },
           [](EnterpriseAuditEntry& e) { e.regulatory_scope.pop_back(); },
           [](EnterpriseAuditEntry& e) { e.timestamp += "x"; }, [](EnterpriseAuditEntry& e) { e.audit_id += "x"; }}) {
    // Every change starts from a fresh copy, so a differing signature can be put down to that one
    // field.
    EnterpriseAuditEntry changed = *entry;
    change(changed);
    EXPECT_NE(*sign_audit_entry(kKey, changed), entry->signature);
  }
}

TEST_F(AuditLoggerTest, DefaultsAreSignedAsRecorded) {
  // The extra inputs are laid over minimal(), and middle gives the six signed texts expected after
  // the event type and the actor.
  struct Case {
    ValueMap extra;
    std::vector<std::string_view> middle;  // role, resource, action, outcome, tenant, metadata
  };
  // Absent and null differ by field. For role, outcome and tenant both give the default, but a
  // null resource or metadata is signed as "null" while an absent one is "{}". An empty role or
  // tenant stays empty, whereas a blank outcome becomes "unknown". The array case pins the float
  // spelling, such as 1e16 and 0.00001, and the escape of a control character.
  const std::vector<Case> cases{
      {{}, {"user", "{}", "read", "unknown", "default", "{}"}},
      {{{"actor_role", ""}, {"outcome", " \t"}, {"tenant_id", ""}}, {"", "{}", "read", "unknown", "", "{}"}},
      {{{"actor_role", Value()}, {"outcome", Value()}, {"tenant_id", Value()}, {"resource", Value()}, {"metadata", Value()}},
       {"user", "null", "read", "unknown", "default", "null"}},
      {{{"resource", Array{1.0, 1e16, 0.00001, 1.5e-7, -0.0, 100000.0}}, {"metadata", "tab\there\x01"}},
       {"user", "[1.0,1e16,0.00001,1.5e-7,-0.0,100000.0]", "read", "unknown", "default", R"("tab\there\u0001")"}},
      {{{"regulatory_scope", Value()}, {"event_type", ""}}, {"user", "{}", "read", "unknown", "default", "{}"}},
  };
  for (const Case& c : cases) {
    ValueMap inputs = minimal();
    for (const auto& [key, value] : c.extra) inputs.insert(key, value);
    const ValueMap out = ok(*node_, inputs);
    // Read back from the inputs because the last case sets an empty event type, which is accepted
    // and signed as "0:,".
    const std::string_view event_type = inputs.find("event_type")->as_string().view();
    std::vector<std::string_view> middle{event_type, "u-1"};
    middle.push_back(c.middle[0]);
    middle.push_back(c.middle[1]);
    middle.push_back(c.middle[2]);
    middle.push_back(c.middle[3]);
    middle.push_back(c.middle[4]);
    middle.push_back(c.middle[5]);
    // The scope list is empty in every case: a null regulatory_scope is signed exactly like an
    // absent one, with a count of zero.
    EXPECT_EQ(out.find("signature")->as_string().view(), reference_hmac(kKey, message_of(out, middle, {})))
        << inputs.debug();
  }
  // A role, an outcome or a tenant of another kind is refused, never recorded as the default.
  for (const auto& [key, value] : std::vector<std::pair<std::string, Value>>{
           {"actor_role", Value(5)}, {"outcome", Value(true)}, {"tenant_id", Value(7)}}) {
    ValueMap inputs = minimal();
    inputs.insert(key, value);
    EXPECT_EQ(error_of(run(*node_, inputs)),
              fmt::format("invalid input '{}': expected a string, got {} (value not shown)", key,
                          value.is_bool() ? "a boolean" : "an integer"));
  }
}

TEST_F(AuditLoggerTest, KeyIsTrimmedAndAnyLengthIsAccepted) {
  const std::string long_key(100, 'k');  // beyond the HMAC block: hashed first
  // The first key is wrapped in spaces, a no-break space and a line end, so trimming has to go
  // beyond ASCII blanks. The reference is computed with the bare key and would differ if any of
  // these were left in.
  for (const auto& [configured, used] : std::vector<std::pair<std::string, std::string>>{
           {"  \u00a0padded-key\n", "padded-key"}, {long_key, long_key}}) {
    auto node = node_with(configured);
    ASSERT_TRUE(node);
    const ValueMap out = ok(*node, minimal());
    const std::string message =
        message_of(out, {"login", "u-1", "user", "{}", "read", "unknown", "default", "{}"}, {});
    EXPECT_EQ(out.find("signature")->as_string().view(), reference_hmac(used, message));
  }
}

TEST_F(AuditLoggerTest, CreationWithoutARealKeyIsRefused) {
  // A missing key, a blank one, a null and an empty text must all end in the same message. The
  // refusal comes when the node is created, so no node exists that could sign with such a key.
  for (const ValueMap& config :
       {ValueMap{}, ValueMap{{"signing_key", "  \t "}}, ValueMap{{"signing_key", Value()}}, ValueMap{{"signing_key", ""}}}) {
    auto node = factory_->create(config);
    ASSERT_FALSE(node) << config.debug();
    EXPECT_EQ(node.error().message(),
              "invalid input 'signing_key': expected a non-empty signing key supplied by configuration (audit "
              "signatures are unforgeable only if the key is a real secret; there is deliberately no default), got no "
              "`signing_key`, or an empty one");
  }
  // A key of another kind is refused naming both kinds, and a key beside it that nobody reads
  // with the nearest declared one.
  EXPECT_EQ(factory_->create({{"signing_key", 42}}).error().message(),
            "invalid input 'signing_key': expected a string, got an integer (value not shown)");
  // The valid signing_key stands beside the misspelled one, so the refusal can only be about the
  // unknown name.
  const std::string unknown = factory_->create({{"signing_key", kKey}, {"signing_kye", 3}}).error().message();
  EXPECT_TRUE(unknown.starts_with("unknown parameter(s) for node 'EnterpriseAuditLoggerNode': [\"signing_kye\"]"))
      << unknown;
  EXPECT_NE(unknown.find("(did you mean \"signing_key\"?)"), std::string::npos) << unknown;
}

TEST_F(AuditLoggerTest, BadInputIsRefusedAndLeavesNoTrace) {
  // The first case lacks both the event type and the action, and the event type is reported, which
  // pins the order of the checks. Scope elements are counted from zero. A tag of blanks alone is
  // refused, although a tag with a leading space is accepted elsewhere.
  const std::vector<std::pair<ValueMap, std::string>> cases{
      {{{"actor_id", "a"}}, "missing required input: event_type"},
      {{{"event_type", 5}, {"actor_id", "a"}, {"action", "x"}},
       "invalid input 'event_type': expected a string, got an integer (value not shown)"},
      {{{"event_type", "e"}, {"action", "x"}}, "missing required input: actor_id"},
      {{{"event_type", "e"}, {"actor_id", "a"}}, "missing required input: action"},
      {{{"event_type", "e"}, {"actor_id", "a"}, {"action", "x"}, {"regulatory_scope", "SOX"}},
       "invalid input 'regulatory_scope': expected an array of non-empty strings, got a string (not an array)"},
      {{{"event_type", "e"}, {"actor_id", "a"}, {"action", "x"}, {"regulatory_scope", Array{"SOX", "  "}}},
       "invalid input 'regulatory_scope': expected an array of non-empty strings, got element 1 is blank"},
      {{{"event_type", "e"}, {"actor_id", "a"}, {"action", "x"}, {"regulatory_scope", Array{7}}},
       "invalid input 'regulatory_scope': expected an array of non-empty strings, got element 0 is an integer"},
  };
  // One capture spans all the cases, so the final check shows that none of the refused runs logged
  // an audit event.
  verided::testing::DiagCapture capture;
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node_, inputs)), message) << inputs.debug();
  EXPECT_TRUE(capture.events_for(kAuditTarget).empty());
}

TEST_F(AuditLoggerTest, EachExecutionIsOneFreshEntryAndOneEventWithoutTheKey) {
  verided::testing::DiagCapture capture;
  const ValueMap first = ok(*node_, minimal());
  const ValueMap second = ok(*node_, minimal());
  // The inputs are the same, yet the signatures differ too, because the audit id and the timestamp
  // are part of the signed message.
  for (std::string_view key : {"audit_id", "timestamp", "signature"})
    EXPECT_NE(*first.find(key), *second.find(key)) << key;
  // Requires a version 4 UUID in lower case: the third group starts with 4, and the fourth with 8,
  // 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The fraction of a second may be absent or have three, six or nine digits, and the offset is
  // written "+00:00", not "Z".
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(std::string(first.find("audit_id")->as_string().view()), uuid));
  EXPECT_TRUE(std::regex_match(std::string(first.find("timestamp")->as_string().view()), stamp));

  const auto events = capture.events_for(kAuditTarget);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, observability::Level::Info);
  EXPECT_EQ(events[0].message, "enterprise audit event logged");
  // The exact count matters: a further field added to the event would fail here and force a
  // decision on whether it may be logged.
  ASSERT_EQ(events[0].fields.size(), 2u);
  EXPECT_EQ(events[0].fields[0].name, "audit");
  EXPECT_EQ(events[0].fields[0].value, "true");
  EXPECT_EQ(events[0].fields[1].name, "audit_id");
  // The audit id links the event to its stored entry; the other signed values are not among the
  // event's fields.
  EXPECT_EQ(events[0].fields[1].value, first.find("audit_id")->as_string().view());
  // Searches all captured events, not just those of the audit target, so the key appearing in some
  // other component's event fails as well.
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find(kKey), std::string::npos);
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(kKey), std::string::npos);
  }
}

}  // namespace
}  // namespace verided::nodes::enterprise
