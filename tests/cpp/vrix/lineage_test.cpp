// Lineage records and the audit event: writers in declaration order, document readers that
// skip (or, for the event, refuse) unknown members, and the algorithm identifier checks.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "vrix/lineage.hpp"

namespace v = verided::vrix;
namespace json = verided::core::json;

namespace {

// 128 hex digits make 64 bytes, the size of an Ed25519 signature. They are upper case so that a
// test can see the writer turn them into lower case. Reading a record checks this field's form,
// not whether it verifies.
const std::string kLineageSig(128, 'A');

// The timestamp uses a space and a +02:00 offset instead of the written form, and the optional
// members are left out, so reading and writing back shows both being normalised.
constexpr std::string_view kEvent =
    R"({"event_id":"e-1","timestamp":"2024-05-01 12:00:00+02:00","actor":"agent","action":"read",)"
    R"("resource":"db","outcome":"success"})";

// The argument is a whole member with its trailing comma. An empty one removes alg_id, and one
// holding two members adds an extra field.
std::string genesis_text(std::string_view alg = R"("alg_id":"vrix-v1",)") {
  return "{" + std::string(alg) +
         R"("org_id":"org","public_key_hex":"ab","created_at":"2024-01-31T08:00:00Z","capabilities":[],)"
         R"("constraints":{"allow_network":false,"allow_filesystem":false,"allow_code_execution":false,)"
         R"("allow_state_mutation":false,"allow_delegation":false,"max_context_tokens":0,"allowed_tools":null,)"
         R"("reasoning_required":false},"metadata":{},"signer_public_key":"cd","signature":")" +
         kLineageSig + R"("})";
}

// Returns "ok" or the reader's message. The text must be valid JSON: a syntax error is reported as
// a test failure of its own, apart from the faults the reader is meant to find.
template <class T>
std::string lineage_error(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = T::deserialize(*doc);
  return r ? std::string("ok") : r.error().to_string();
}

// On failure the test is marked as failed and a default T is returned, so T must be default
// constructible. The error text is built just when the expectation fails, because gtest evaluates
// the streamed part in that case alone.
template <class T>
T lineage_read(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = T::deserialize(*doc);
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return r ? *r : T{};
}

template <class T>
std::string lineage_written(const T& record) {
  std::string out;
  record.serialize(out);
  return out;
}

}  // namespace

TEST(AuditEvent, FormsAndFaults) {
  auto e = lineage_read<v::audit::AuditEvent>(kEvent);
  // 12:00 at +02:00 becomes 10:00 in UTC. Unset optional members are not written, but metadata
  // appears as {} even though the input had none.
  EXPECT_EQ(lineage_written(e), R"({"event_id":"e-1","timestamp":"2024-05-01T10:00:00Z","actor":"agent",)"
                                R"("action":"read","resource":"db","outcome":"success","metadata":{}})");
  e.duration_ms = 250;
  // Keys go in as z before a and y before b. The text must have them sorted at both levels, and
  // the whole number 250 must come out as 250.0.
  e.metadata["z"] = json::Json(1);
  e.metadata["a"] = json::Json(json::JsonObject{{"y", 2}, {"b", 1}});
  const std::string text = lineage_written(e);
  EXPECT_NE(text.find(R"("duration_ms":250.0,"metadata":{"a":{"b":1,"y":2},"z":1})"), std::string::npos) << text;
  EXPECT_EQ(lineage_read<v::audit::AuditEvent>(text), e);
  // The value built by to_value must read back to the same event as the text from serialize.
  EXPECT_EQ(lineage_read<v::audit::AuditEvent>(e.to_value().dump()), e);

  using E = v::audit::AuditEvent;
  std::string extra(kEvent);
  // Position size() - 1 is the closing brace, so the member lands at the end of the object.
  extra.insert(extra.size() - 1, R"(,"extra":1)");
  EXPECT_EQ(lineage_error<E>(extra),
            "unknown field `extra`, expected one of `event_id`, `timestamp`, `actor`, `action`, `resource`, "
            "`outcome`, `prev_hash`, `parent_anchor_id`, `duration_ms`, `metadata`");
  std::string capital(kEvent);
  // The 9 is the length of "success" with its quotes. Outcome names are matched with their case.
  capital.replace(capital.find("\"success\""), 9, "\"Success\"");
  EXPECT_EQ(lineage_error<E>(capital),
            "unknown variant `Success`, expected one of `success`, `failure`, `held`, `blocked`, `unknown`");
  std::string held(kEvent);
  // An outcome may also be given as an object keyed by its name. "held" is recognised, but it
  // carries no data, so the 1 is refused.
  held.replace(held.find("\"success\""), 9, R"({"held":1})");
  EXPECT_EQ(lineage_error<E>(held), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(lineage_error<E>(R"({"actor":"a"})"), "missing field `event_id`");
  // An array is read by position. Nine elements suffice because metadata comes last and may be
  // left out, while the three optional members before it need their nulls. Eight are too few and
  // eleven too many, with a different message for each.
  EXPECT_EQ(lineage_error<E>(R"(["e","2024-01-01T00:00:00Z","a","b","c","held",null,null,null])"), "ok");
  EXPECT_EQ(lineage_error<E>(R"(["e","2024-01-01T00:00:00Z","a","b","c","held",null,null])"),
            "invalid length 8, expected struct AuditEvent with 10 elements");
  EXPECT_EQ(lineage_error<E>(R"(["e","2024-01-01T00:00:00Z","a","b","c","held",null,null,null,{},1])"),
            "invalid length 11, expected fewer elements in array");
}

TEST(LineageRecords, GenesisAndAlgorithmChecks) {
  auto g = lineage_read<v::GenesisRecord>(genesis_text());
  const std::string written = lineage_written(g);
  // Empty collections are written out, not skipped.
  EXPECT_NE(written.find(R"("capabilities":[],)"), std::string::npos);
  EXPECT_NE(written.find(R"("metadata":{},)"), std::string::npos);
  // The signature went in as upper-case A and comes out in lower case.
  EXPECT_NE(written.find(std::string(128, 'a')), std::string::npos);
  EXPECT_EQ(lineage_read<v::GenesisRecord>(written), g);

  using G = v::GenesisRecord;
  // A missing, an empty and an unregistered algorithm id each give their own message, so a caller
  // can tell them apart.
  EXPECT_EQ(lineage_error<G>(genesis_text("")), "missing field `alg_id`");
  EXPECT_EQ(lineage_error<G>(genesis_text(R"("alg_id":"",)")), "alg_id must be a non-empty string, got empty string");
  EXPECT_EQ(lineage_error<G>(genesis_text(R"("alg_id":"vrix-v2",)")),
            "unsupported-algorithm: \"vrix-v2\" is reserved-unregistered; active tokens are [\"vrix-v1\"] (VRIX-08 "
            "v1.1 §3.3)");
  EXPECT_EQ(lineage_error<G>(R"({"alg_id":"vrix-v1"})"), "missing field `org_id`");
  // The genesis reader skips unknown members, where the event reader above refuses them.
  EXPECT_EQ(lineage_error<G>(genesis_text(R"("alg_id":"vrix-v1","foo":1,)")), "ok");
  std::string llm = genesis_text();
  // The 17 is the length of the replaced text. Capabilities in a genesis come from a fixed set of
  // names that lacks this spelling, unlike those of the attestation below, which accepts
  // "anything".
  llm.replace(llm.find(R"("capabilities":[])"), 17, R"("capabilities":["llm_call"])");
  EXPECT_EQ(lineage_error<G>(llm).rfind("unknown variant `llm_call`", 0), 0u);
}

TEST(LineageRecords, AnchorAttestationAndChain) {
  // Leaves out reasoning_trace_hash and adds an unknown member, to show what each turns into when
  // the anchor is written again.
  const std::string anchor_text = R"({"alg_id":"vrix-v1","event":)" + std::string(kEvent) +
                                  R"(,"subject_hash":null,"signer_public_key":"k","signature":")" + kLineageSig +
                                  R"(","foo":{"x":1}})";
  auto anchor = lineage_read<v::AuditAnchor>(anchor_text);
  EXPECT_FALSE(anchor.subject_hash.has_value());
  const std::string written = lineage_written(anchor);
  // The anchor writes an unset optional as null, whereas the event omits it. The skipped foo is
  // not kept.
  EXPECT_NE(written.find(R"("reasoning_trace_hash":null,"signer_public_key":"k")"), std::string::npos) << written;
  EXPECT_EQ(written.find("foo"), std::string::npos);
  // The array holds four elements but the message says 5, so the number is not a plain count of
  // what was given.
  EXPECT_EQ(lineage_error<v::AuditAnchor>(R"(["vrix-v1",)" + std::string(kEvent) + ",null,null]"),
            "invalid length 5, expected struct AuditAnchor with 7 elements");
  std::string event_extra = anchor_text;
  // The 19 is the length of the replaced member. The event keeps its strict reading inside an
  // anchor, so foo is refused here although the anchor accepts it one level up.
  event_extra.replace(event_extra.find(R"("outcome":"success")"), 19, R"("outcome":"success","foo":1)");
  EXPECT_EQ(lineage_error<v::AuditAnchor>(event_extra).rfind("unknown field `foo`", 0), 0u);

  // The window ends a day before it starts and is still read: the reader does not compare the two
  // dates. The constraint keys are given as b, a and are written sorted.
  const std::string attestation_text = R"({"alg_id":"vrix-v1","agent_id":"a","capabilities":["anything"],)"
                                       R"("constraints":{"b":[1],"a":null},"issuer":"org",)"
                                       R"("valid_from":"2025-01-02T00:00:00Z","valid_until":"2025-01-01T00:00:00Z",)"
                                       R"("signer_public_key":"k","signature":")" + kLineageSig + R"("})";
  auto attestation = lineage_read<v::CapabilityAttestation>(attestation_text);
  EXPECT_NE(lineage_written(attestation).find(R"("constraints":{"a":null,"b":[1]},)"), std::string::npos);

  // Assembled by hand from parsed parts with filler signatures, which is enough because the round
  // trip below tests the form and verifies nothing.
  v::TrustLineageChain chain;
  chain.alg_id = v::AlgorithmId::default_id();
  chain.agent_id = "a";
  chain.genesis = lineage_read<v::GenesisRecord>(genesis_text());
  chain.envelope.version = "1";
  chain.attestations = {attestation};
  chain.audit_anchors = {anchor};
  const std::string chain_text = lineage_written(chain);
  EXPECT_EQ(lineage_read<v::TrustLineageChain>(chain_text), chain);
  std::string bad = chain_text;
  // The 16 is the length of the empty member being replaced. The fault inside the nested
  // delegation surfaces as its own message, with no hint of where in the chain it lies.
  bad.replace(bad.find(R"("delegations":[])"), 16, R"("delegations":[{"delegator":"x"}])");
  EXPECT_EQ(lineage_error<v::TrustLineageChain>(bad), "missing field `delegation_id`");
}
