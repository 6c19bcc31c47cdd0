/*
 * Pins the JSON form of the runtime's records: which spellings are accepted, what is written back
 * and how each refusal reads. Enumerations come first, then the reading rules common to records,
 * then the records that add rules of their own, such as role addresses and unsigned 64-bit
 * ceilings. Most accepted values are also written or compared whole, so reader and writer are held
 * to the same shape. Content rules for conformance vectors are deliberately absent from the wire
 * record, which checks shape alone.
 */
#include "delegate/runtime/records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace verided::delegate::runtime {
namespace {

// Gives the refusal message for `text`. Accepted input returns "<accepted>", which matches no
// expected message, so the caller's comparison fails with a readable value. It also expects each
// refusal to carry a position in the input.
template <class T>
std::string refusal(std::string_view text) {
  auto read = from_json<T>(text);
  if (read.has_value()) return "<accepted>";
  EXPECT_TRUE(read.error().has_position()) << text;
  return read.error().message;
}

// A small record made for these tests, holding one field per enumeration. The fields are optional,
// so a case can name just the one it is about.
struct EnumHolder {
  RoleLifecycleState role = RoleLifecycleState::Draft;
  LifecycleState lifecycle = LifecycleState::Proposed;
  IntentSource source = IntentSource::Human;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<EnumHolder>("EnumHolder", j::optional("role", &EnumHolder::role),
                                 j::optional("lifecycle", &EnumHolder::lifecycle),
                                 j::optional("source", &EnumHolder::source));
  }
};

TEST(DelegateEnumerations, ExactNamesAsStringsOrOneKeyNullObjects) {
  EXPECT_EQ(from_json<EnumHolder>(R"({"role":"Active"})")->role, RoleLifecycleState::Active);
  EXPECT_EQ(from_json<EnumHolder>(R"({"role":{"Active":null}})")->role, RoleLifecycleState::Active);
  EXPECT_EQ(from_json<EnumHolder>(R"({"lifecycle":"PostureGraded"})")->lifecycle, LifecycleState::PostureGraded);
  struct Case {
    std::string_view text;
    std::string_view message_start;
  };
  // The object form needs exactly one key with a null value: a value of 1, a second key and an
  // empty object are each refused. Names are matched with case, so `active` and `posture_graded`
  // fail and the message lists the accepted names.
  const Case cases[] = {
      {R"({"role":"active"})",
       "unknown variant `active`, expected one of `Draft`, `Active`, `Suspended`, `Retired`"},
      {R"({"role":{"Active":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"role":{"Active":null,"Draft":null}})", "expected value"},
      {R"({"role":{}})", "expected value"},
      {R"({"role":7})", "expected value"},
      {R"({"lifecycle":"posture_graded"})",
       "unknown variant `posture_graded`, expected one of `Proposed`, `Instantiated`, `PostureGraded`, `Active`, "
       "`Retired`, `Archived`"},
      {R"({"source":"human"})", "unknown variant `human`, expected one of `Human`, `Agent`, `System`"},
  };
  for (const Case& c : cases) EXPECT_TRUE(refusal<EnumHolder>(c.text).starts_with(c.message_start)) << c.text;
  EXPECT_EQ(name(LifecycleState::PostureGraded), "PostureGraded");
  EXPECT_EQ(name(IntentSource::System), "System");
}

TEST(DelegateRecords, CommonReadingRules) {
  // Missing and null optional values read the same and are written back as null.
  EXPECT_EQ(to_json(*from_json<VoiceAttrs>("{}")), R"({"display_name":null,"attribution":null})");
  EXPECT_EQ(*from_json<VoiceAttrs>(R"({"display_name":null})"), VoiceAttrs{});
  // An unknown key is skipped together with its nested value, and it is gone when the record is
  // written back.
  auto voice = from_json<VoiceAttrs>(R"({"attribution":"via Ops","extra":{"deep":[1,2]}})");
  ASSERT_TRUE(voice.has_value());
  EXPECT_EQ(voice->attribution, "via Ops");
  EXPECT_EQ(to_json(*voice), R"({"display_name":null,"attribution":"via Ops"})");

  // A record may also be given as an array of its fields in order.
  EXPECT_EQ(from_json<Principal>(R"(["agent-1"])")->agent_id, "agent-1");
  EXPECT_EQ(refusal<Principal>("{}"), "missing field `agent_id`");
  // Keys are matched with case, so `Agent_Id` is just an unknown key and the real field counts as
  // missing.
  EXPECT_EQ(refusal<Principal>(R"({"Agent_Id":"a"})"), "missing field `agent_id`");
  // A repeated key is refused even when both values agree; there is no rule that the last one
  // wins.
  EXPECT_EQ(refusal<Principal>(R"({"agent_id":"a","agent_id":"a"})"), "duplicate field `agent_id`");
  EXPECT_EQ(refusal<Principal>("12"), "invalid type: integer `12`, expected struct Principal");
  EXPECT_EQ(refusal<Principal>("[]"), "invalid length 0, expected struct Principal with 1 element");
  // The array form needs every element, also for optional fields: `{}` is a valid VoiceAttrs,
  // `["x"]` is not, and an absent value must be written as null.
  EXPECT_EQ(refusal<VoiceAttrs>(R"(["x"])"), "invalid length 1, expected struct VoiceAttrs with 2 elements");
  EXPECT_EQ(to_json(*from_json<VoiceAttrs>(R"(["x",null])")), R"({"display_name":"x","attribution":null})");
  EXPECT_EQ(to_json(Principal{"a\"b\n"}), R"({"agent_id":"a\"b\n"})");
}

TEST(DelegateRecords, CapabilitySetsKeepOrderAndDuplicatesAndRefuseOtherSpellings) {
  // The third element uses the object spelling. It reads as the same value and is written back as
  // a plain string, so reading and writing again need not give the same text.
  auto set = from_json<CapabilitySet>(R"({"capabilities":["ToolCall","LlmCall",{"ToolCall":null}]})");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->capabilities,
            (std::vector<vrix::Capability>{vrix::Capability::ToolCall, vrix::Capability::LlmCall,
                                           vrix::Capability::ToolCall}));
  EXPECT_EQ(to_json(*set), R"({"capabilities":["ToolCall","LlmCall","ToolCall"]})");
  EXPECT_EQ(to_json(CapabilitySet{}), R"({"capabilities":[]})");
  // An empty set is written as an empty list and reads back as empty; it is neither null nor a
  // missing field.
  EXPECT_TRUE(from_json<CapabilitySet>(to_json(CapabilitySet{}))->capabilities.empty());
  auto refused = from_json<CapabilitySet>(R"({"capabilities":["LlmCall","llm_call"]})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "unknown variant `llm_call`, expected one of `LlmCall`, `ToolCall`, `ExternalApiCall`, `FileRead`, "
            "`FileWrite`, `DatabaseRead`, `DatabaseWrite`, `Delegation`, `CodeExecution`, `TrustManagement`");
  // Column 37, counted from 1, is the closing quote of `llm_call`: the key and opening bracket
  // take 17 characters, "LlmCall" 9, the comma 1 and the refused name 10.
  EXPECT_EQ(refused.error().column, 37u);
}

// Builds an address of `roles` Role segments. A Role may follow a Role, so the result breaks no
// rule but, when long enough, the limit on length.
std::string segments_text(std::size_t roles) {
  std::string out = R"({"segments":[)";
  for (std::size_t i = 0; i < roles; ++i) out += std::string(i ? "," : "") + R"({"node_type":"Role","sequence":1})";
  return out + "]}";
}

TEST(RoleAddressWire, WrittenAsSegmentsAndValidatedOnRead) {
  const auto d1r1 = *governance::Address::parse("D1-R1");
  std::string out;
  write_address(out, d1r1);
  EXPECT_EQ(out, R"({"segments":[{"node_type":"Department","sequence":1},{"node_type":"Role","sequence":1}]})");
  EXPECT_EQ(*address_from_json(out), d1r1);
  // 100 segments is the longest address accepted; the cases below refuse 101.
  EXPECT_TRUE(address_from_json(segments_text(100)).has_value());

  struct Case {
    std::string text;
    std::string message_start;
  };
  // A Department or Team must have a Role directly after it, so one at the end of the address
  // fails too. Sequences are unsigned 32-bit numbers from 1: 4294967296 is 2^32, one more than
  // fits. The case `[[["Role",0]]]` uses the array form at each level: the address, its segment
  // list and the segment.
  const std::vector<Case> cases{
      {R"({"segments":[]})", "address must contain at least one segment"},
      // Sequence 0 has no text form ("D0" does not parse), so the wire form refuses it too.
      {R"([[["Role",0]]])", "invalid sequence number '0': must be >= 1"},
      {R"({"segments":[{"node_type":"Department","sequence":1},{"node_type":"Role","sequence":0}]})",
       "invalid sequence number '0': must be >= 1"},
      {R"({"segments":[{"node_type":"Role","sequence":1},{"node_type":"Department","sequence":2}]})",
       "Department (D) segment must be immediately followed by a Role (R) segment"},
      {R"({"segments":[{"node_type":"Team","sequence":1}]})",
       "Team (T) segment must be immediately followed by a Role (R) segment"},
      {segments_text(101),
       "address has 101 segments, maximum is 100"},
      {R"({"segments":[{"node_type":"department","sequence":1}]})",
       "unknown variant `department`, expected one of `Department`, `Team`, `Role`"},
      {R"({"segments":[{"node_type":"D","sequence":1}]})", "unknown variant `D`"},
      {R"({"segments":[{"node_type":"Role","sequence":-1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"segments":[{"node_type":"Role","sequence":4294967296}]})", "invalid value: integer `4294967296`"},
      {R"({"segments":[{"node_type":"Role","sequence":1.5}]})", "invalid type: floating point `1.5`, expected u32"},
  };
  // Messages are compared from the start only, as some cases give just the beginning of the text.
  for (const Case& c : cases) {
    auto read = address_from_json(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_TRUE(read.error().message.starts_with(c.message_start)) << c.text << "\n -> " << read.error().message;
  }
}

TEST(RoleScopeRecord, RoundTripsAddressAndCapabilities) {
  // FileRead is given twice on purpose: a reader that kept capabilities as a set would lose one
  // and fail the comparison.
  RoleScope scope{*governance::Address::parse("D1-R1-T1-R2"),
                  CapabilitySet{{vrix::Capability::FileRead, vrix::Capability::FileRead,
                                 vrix::Capability::Delegation}}};
  const std::string text = to_json(scope);
  // The name appears twice because the scope's field holds a CapabilitySet, which is itself a
  // record with a `capabilities` field.
  EXPECT_EQ(text.find(R"("capabilities":{"capabilities":["FileRead","FileRead","Delegation"]})") != std::string::npos,
            true)
      << text;
  auto back = from_json<RoleScope>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, scope);
  EXPECT_EQ(refusal<RoleScope>("{}"), "missing field `domain`");
  // `[[]]` is a CapabilitySet in array form with an empty list, so the address is the only thing
  // wrong in this text.
  EXPECT_EQ(refusal<RoleScope>(R"({"domain":{"segments":[{"node_type":"Team","sequence":1}]},"capabilities":[[]]})"),
            "Team (T) segment must be immediately followed by a Role (R) segment");
  EXPECT_EQ(refusal<RoleScope>(R"([{"segments":[["Role",1]]}])"),
            "invalid length 1, expected struct RoleScope with 2 elements");
}

TEST(DelegationScopeRecord, CeilingIsOptionalAndUnsigned64) {
  vrix::DelegationScope scope{"billing", {"read", "write"}, std::nullopt};
  std::string text;
  scope.write_json(text);
  EXPECT_EQ(text, R"({"domain":"billing","operations":["read","write"],"max_financial_cents":null})");
  EXPECT_EQ(*from_json<vrix::DelegationScope>(text), scope);
  // A missing ceiling reads the same as a null one.
  EXPECT_EQ(*from_json<vrix::DelegationScope>(R"({"domain":"billing","operations":["read","write"]})"), scope);
  // 2^64 - 1 must come back exactly. A reader that went through a double would round it to 2^64,
  // and the next case, one higher, has to be refused instead of wrapping to 0.
  EXPECT_EQ(from_json<vrix::DelegationScope>(R"({"domain":"d","operations":[],"max_financial_cents":18446744073709551615})")
                ->max_financial_cents,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(refusal<vrix::DelegationScope>(
                  R"({"domain":"d","operations":[],"max_financial_cents":18446744073709551616})")
                  .starts_with("invalid "));
  EXPECT_EQ(refusal<vrix::DelegationScope>(R"({"domain":"d"})"), "missing field `operations`");
  // With several fields missing, the one declared first is reported.
  EXPECT_EQ(refusal<vrix::DelegationScope>("{}"), "missing field `domain`");
}

TEST(ConformanceVectorWireRecord, ShapeOnly) {
  // The anchor is plain text here; it is parsed only when the wire record becomes a
  // ConformanceVector.
  ConformanceVectorWire wire{"DV-12-001", "12", "given", "behaviour", BehaviouralOutcome::EscalateToHuman};
  const std::string text = to_json(wire);
  EXPECT_EQ(text,
            R"({"id":"DV-12-001","spec_anchor":"12","given":"given","behaviour":"behaviour","expected":"EscalateToHuman"})");
  EXPECT_EQ(*from_json<ConformanceVectorWire>(text), wire);
  // No content checks here: a blank id passes this reader.
  EXPECT_TRUE(from_json<ConformanceVectorWire>(R"(["", "x", "", "", "Accept"])").has_value());
  // Despite the lack of content checks, the outcome must still be one of the named variants,
  // because it is an enumeration in the record itself.
  EXPECT_EQ(refusal<ConformanceVectorWire>(R"({"id":"a","spec_anchor":"5","given":"g","behaviour":"b","expected":"reject"})"),
            "unknown variant `reject`, expected one of `Accept`, `Reject`, `EscalateToHuman`");
  EXPECT_EQ(refusal<ConformanceVectorWire>(R"({"given":"g"})"), "missing field `id`");
  EXPECT_EQ(refusal<ConformanceVectorWire>(R"({"id":"a","given":"g"})"), "missing field `spec_anchor`");
}

}  // namespace
}  // namespace verided::delegate::runtime
