// Reasoning traces: their two writers, the readers of text and documents with their fault
// texts, the shape and size rules, and the tagged digest signature.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "vrix/reasoning.hpp"

namespace json = verided::core::json;
namespace v = verided::vrix;

namespace {

// The members stand in the order `write_json` uses, and no list or optional is empty, so the
// writer's output can be compared with this text byte for byte.
constexpr std::string_view kTrace =
    R"({"decision":"grant","rationale":"audited","confidentiality":"TopSecret","alternatives_considered":["deny"],)"
    R"("evidence":[{"evidence_type":"audit","reference":"r-1","summary":"clean"}],"methodology":"review",)"
    R"("confidence_bps":9000,"timestamp":"2024-01-31T08:00:00.250Z"})";

// Folds the result into one string. A text of `null` also gives "ok", because the read succeeds
// and merely holds no trace; faults keep the position that `ReaderFaults` cuts off later.
std::string trace_text_error(std::string_view text) {
  auto r = v::ReasoningTrace::deserialize(text);
  return r ? std::string("ok") : r.error().to_string();
}

// The text is parsed into a document first, so the inputs have to be valid JSON and a fault
// compared here comes from `from_value`, not from the parser.
std::string trace_value_error(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = v::ReasoningTrace::from_value(*doc);
  return r ? std::string("ok") : r.error().to_string();
}

// Two layers are unwrapped: the read may fail, or it may succeed with `null`. Either one fails the
// test, and an empty trace is returned so that the caller can carry on.
v::ReasoningTrace read_trace(std::string_view text) {
  auto r = v::ReasoningTrace::deserialize(text);
  EXPECT_TRUE(r.has_value() && r->has_value()) << (r ? "null" : r.error().to_string());
  return r && *r ? **r : v::ReasoningTrace{};
}

// `member` is one or more members without outer commas. The frame lacks `confidence_bps`, so a
// complete trace needs it there: `with(R"("confidence_bps":1)")` is the smallest valid trace used
// below.
std::string with(std::string_view member) {
  return R"({"decision":"d","rationale":"r","confidentiality":"Public",)" + std::string(member) +
         R"(,"timestamp":"2024-01-31T08:00:00Z"})";
}

}  // namespace

TEST(ReasoningTrace, WritersAgreeOnMembersAndDifferInOrder) {
  const auto trace = read_trace(kTrace);
  EXPECT_EQ(trace.confidentiality, v::ConfidentialityLevel::TopSecret);
  std::string text;
  trace.write_json(text);
  EXPECT_EQ(text, kTrace);
  // The document dumps its members sorted by name, so `alternatives_considered` comes first here
  // while `decision` leads in the text above.
  EXPECT_EQ(trace.to_value().dump(),
            R"({"alternatives_considered":["deny"],"confidence_bps":9000,"confidentiality":"TopSecret",)"
            R"("decision":"grant","evidence":[{"evidence_type":"audit","reference":"r-1","summary":"clean"}],)"
            R"("methodology":"review","rationale":"audited","timestamp":"2024-01-31T08:00:00.250Z"})");
  auto again = v::ReasoningTrace::from_value(trace.to_value());
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ(**again, trace);

  // Empty lists and null optionals read like missing ones and are left out on the way back.
  const auto sparse = read_trace(
      R"({"decision":"d","rationale":"r","confidentiality":{"Secret":null},"alternatives_considered":[],)"
      R"("evidence":[["t","ref"]],"methodology":null,"confidence_bps":65535,"timestamp":"2024-01-31 10:00:00+02:00",)"
      R"("extra":{"x":[1]}})");
  // Several input forms fold into one output form: `{"Secret":null}` becomes the plain name, the
  // two-element evidence array fills type and reference, 10:00 at +02:00 becomes 08:00Z, and the
  // unknown `extra` is dropped. The reader takes 65535 because it checks the u16 range; the limit
  // of 10000 belongs to `validate`.
  std::string sparse_text;
  sparse.write_json(sparse_text);
  EXPECT_EQ(sparse_text,
            R"({"decision":"d","rationale":"r","confidentiality":"Secret","evidence":[{"evidence_type":"t",)"
            R"("reference":"ref"}],"confidence_bps":65535,"timestamp":"2024-01-31T08:00:00Z"})");

  auto null_trace = v::ReasoningTrace::deserialize("null");
  ASSERT_TRUE(null_trace.has_value());
  EXPECT_FALSE(null_trace->has_value());
  // A trace may also come as an array of its eight fields in declared order, and a `UTC` suffix
  // names the same instant as `Z`.
  EXPECT_EQ(read_trace(R"(["d","r","Public",[],[],null,1,"2024-01-31T08:00:00UTC"])").timestamp,
            read_trace(with(R"("confidence_bps":1)")).timestamp);
}

TEST(ReasoningTrace, ReaderFaults) {
  constexpr std::string_view kLevels = "one of `Public`, `Restricted`, `Confidential`, `Secret`, `TopSecret`";
  // Faults inside a member are reported before missing members are looked for: the `top_secret`
  // input also lacks `confidence_bps` and `timestamp`, yet the unknown variant is named. With
  // several fields missing, the expected message names the first in declared order.
  const struct {
    std::string input;
    std::string text;   // the text reader's message, position dropped
    // "same" means the message in `text` is expected again, and "ok" that the document reader
    // accepts the input.
    std::string value;  // the document reader's
  } cases[] = {
      {"5", "invalid type: integer `5`, expected struct ReasoningTrace", "same"},
      {with(R"("confidence_bps":65536)"), "invalid value: integer `65536`, expected u16", "same"},
      {with(R"("confidence_bps":0.5)"), "invalid type: floating point `0.5`, expected u16", "same"},
      {R"({"decision":"d","rationale":"r","confidentiality":"Public","timestamp":"2024-01-31T08:00:00Z"})",
       "missing field `confidence_bps`", "same"},
      {R"({"rationale":"r","confidentiality":"Public","confidence_bps":1})", "missing field `decision`", "same"},
      // A document keeps one member per name, so only text can repeat one.
      {with(R"("confidence_bps":1,"decision":"x")"), "duplicate field `decision`", "ok"},
      {R"({"decision":"d","rationale":"r","confidentiality":"top_secret"})",
       "unknown variant `top_secret`, expected " + std::string(kLevels), "same"},
      {R"({"decision":"d","rationale":"r","confidentiality":{"Secret":1}})", "invalid type: integer `1`, expected unit",
       "same"},
      {R"({"decision":"d","rationale":"r","confidentiality":{}})", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"({"decision":"d","rationale":"r","confidentiality":3})", "expected value",
       "invalid type: integer `3`, expected string or map"},
      {R"({"decision":"d","rationale":"r","confidentiality":"Public","confidence_bps":1,"timestamp":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string", "same"},
      {R"({"decision":"d","rationale":"r","confidentiality":"Public","confidence_bps":1,"timestamp":"2024-01-31"})",
       "input is too short", "same"},
      {R"(["d","r","Public",[],[],null,1])", "invalid length 7, expected struct ReasoningTrace with 8 elements",
       "same"},
      {R"(["d","r","Public",[],[],null,1,"2024-01-31T08:00:00Z",0])", "trailing characters",
       "invalid length 9, expected fewer elements in array"},
      {with(R"("confidence_bps":1,"evidence":[["t"]])"),
       "invalid length 1, expected struct EvidenceReference with 3 elements", "same"},
      {with(R"("confidence_bps":1,"evidence":[["t","r",null,1]])"), "trailing characters",
       "invalid length 4, expected fewer elements in array"},
      {with(R"("confidence_bps":1,"evidence":"x")"), "invalid type: string \"x\", expected a sequence", "same"},
  };
  for (const auto& c : cases) {
    const std::string text = trace_text_error(c.input);
    // Without a position `find` gives npos and the whole message is compared, so this line alone
    // doesn't prove that a position is there; the check after the loop does.
    EXPECT_EQ(text.substr(0, text.find(" at line ")), c.text) << c.input;
    // This message is compared uncut, so the document reader must not add a position.
    EXPECT_EQ(trace_value_error(c.input), c.value == "same" ? c.text : c.value) << c.input;
  }
  EXPECT_NE(trace_text_error(with(R"("confidence_bps":65536)")).find(" at line 1 column "), std::string::npos);
}

TEST(ReasoningTrace, ValidationRulesInOrder) {
  auto base = read_trace(with(R"("confidence_bps":1)"));
  const auto error_of = [](const v::ReasoningTrace& t) {
    auto r = t.validate();
    return r ? std::string("ok") : r.error().message();
  };
  // Both fields are emptied but one message is expected, which fixes that decision is checked
  // before rationale.
  auto empty = base;
  empty.decision.clear();
  empty.rationale.clear();
  auto confident = base;
  confident.confidence_bps = 10001;
  // Exactly 50 alternatives and 100 references must pass. With one-letter values the whole trace
  // stays near 4 KB, so the size rule can't interfere with the two count rules.
  auto at_limits = base;
  at_limits.alternatives_considered.assign(50, "a");
  at_limits.evidence.assign(100, v::EvidenceReference{"t", "r", std::nullopt});
  // Starting from `at_limits` leaves one list a single element over, and the other still at its
  // own allowed maximum.
  auto many = at_limits;
  many.alternatives_considered.emplace_back("a");
  auto refs = at_limits;
  refs.evidence.push_back({"t", "r", std::nullopt});
  auto big = base;
  // The size of the unpadded trace is measured, then filled up. Each `x` adds one byte to the
  // JSON, so `big` is exactly 10241 bytes, and `fits`, one shorter, is the permitted 10240.
  std::string probe;
  big.write_json(probe);
  big.rationale.append(10241 - probe.size(), 'x');
  auto fits = big;
  fits.rationale.pop_back();

  EXPECT_EQ(error_of(empty), "invalid reasoning trace: decision must not be empty");
  EXPECT_EQ(error_of(confident), "invalid reasoning trace: confidence_bps 10001 exceeds maximum 10000");
  EXPECT_EQ(error_of(at_limits), "ok");
  EXPECT_EQ(error_of(many), "invalid reasoning trace: too many alternatives: 51 (max 50)");
  EXPECT_EQ(error_of(refs), "invalid reasoning trace: too many evidence references: 101 (max 100)");
  EXPECT_EQ(error_of(big), "invalid reasoning trace: serialized size 10241 bytes exceeds 10KB limit");
  EXPECT_EQ(error_of(fits), "ok");
}

TEST(ReasoningTrace, SignatureCoversTheTaggedDigest) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  const auto key = v::KeyPair::from_seed(seed);
  auto trace = read_trace(kTrace);
  auto digest = trace.digest();
  ASSERT_TRUE(digest.has_value());
  const std::string message = v::reasoning_message(*digest);
  // 18 bytes of tag and 32 raw digest bytes make 50; a digest in hex would give 82.
  EXPECT_EQ(message.size(), 50u);
  EXPECT_EQ(message.substr(0, 18), "VRIX-REASONING-v1:");

  auto signature = trace.sign(key);
  ASSERT_TRUE(signature.has_value());
  // Comparing signatures byte for byte requires that signing the same message with the same key
  // gives the same bytes each time.
  EXPECT_EQ(*signature, v::keys::sign_message(key, message));
  EXPECT_TRUE(trace.verify(*signature, key.public_key()).has_value());
  // `verify` is given no digest and works it out from the trace, so one added character is enough
  // to make the old signature fail.
  trace.rationale += ".";
  auto tampered = trace.verify(*signature, key.public_key());
  ASSERT_FALSE(tampered.has_value());
  EXPECT_EQ(tampered.error().message(), "signature verification failed: signature error: Verification equation was not satisfied");
}
