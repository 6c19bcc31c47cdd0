// The constraint envelope's JSON forms (compact, indented, value), its strict readers, and
// its signing message and signature.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "vrix/canonical.hpp"
#include "vrix/envelope.hpp"
#include "vrix/record_dicts.hpp"

namespace json = verided::core::json;
namespace v = verided::vrix;
using v::constraints::ConstraintEnvelope;

namespace {

// This text must match to_json() byte for byte, because several tests compare against it whole. It
// holds the nine fields that are written even when null and none of the six that are omitted when
// unset. The edit helpers below also search it literally, so its spacing and member order matter.
constexpr std::string_view kMinimal =
    R"({"envelope_id":"0f8fad5b-d9cb-469f-a165-70867728950e","version":"1","issued_at":"2024-01-02T03:04:05Z",)"
    R"("expires_at":null,"issuer":"org","subject":{"subject_type":"Agent","id":"a-1","name":null},)"
    R"("dimensions":{"financial":null,"operational":null,"temporal":null,"data_access":null,)"
    R"("communication":null},"chain_ref":null,"context":null})";

// Drops the closing brace, appends the extra members and closes the object again. The argument is
// one or more "key":value pairs without surrounding braces; it may name an unknown field, as the
// refusal tests do.
std::string with_member(std::string_view extra) {
  std::string text(kMinimal);
  text.pop_back();
  return text + "," + std::string(extra) + "}";
}

// Changes the first match only. The searched text must occur in kMinimal: otherwise find gives
// npos and std::string::replace throws std::out_of_range.
std::string replaced(std::string_view from, std::string_view to) {
  std::string text(kMinimal);
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Returns the message without its position, so the same wording can be expected from both readers.
std::string env_text_error(std::string_view text) {
  auto r = ConstraintEnvelope::deserialize(text);
  return r ? std::string("ok") : r.error().message;
}

std::string env_value_error(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = ConstraintEnvelope::from_value(*doc);
  return r ? std::string("ok") : r.error().to_string();
}

// Repeats one byte through the 32-byte seed, so the same fill gives the same key pair on each run.
v::KeyPair envelope_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return v::KeyPair::from_seed(seed);
}

// The tail of the unknown-field message, listing the envelope's fields in the order they are
// declared. A new or moved field has to be reflected here.
constexpr std::string_view kFifteen =
    "one of `envelope_id`, `version`, `issued_at`, `expires_at`, `issuer`, `subject`, `dimensions`, `chain_ref`, "
    "`context`, `reasoning_trace`, `signed_by`, `signed_at`, `signature`, `gradient_thresholds`, `posture_ceiling`";

}  // namespace

TEST(ConstraintEnvelope, MinimalEnvelopeRoundTripsAndSortsItsValue) {
  auto env = ConstraintEnvelope::deserialize(kMinimal);
  ASSERT_TRUE(env.has_value()) << env.error().to_string();
  // Exact equality shows at once that member order, nulls and omissions all survive reading and
  // writing.
  EXPECT_EQ(env->to_json(), kMinimal);
  // The value form sorts its keys, so chain_ref leads instead of envelope_id. Forty characters end
  // inside "dimensions", enough to see the first three keys in order.
  EXPECT_EQ(env->to_value().dump().substr(0, 40), R"({"chain_ref":null,"context":null,"dimens)");
  auto from_value = ConstraintEnvelope::from_value(env->to_value());
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(*from_value, *env);
  // signed_by given as null is absent.
  auto nulled = ConstraintEnvelope::deserialize(with_member(R"("signed_by":null)"));
  ASSERT_TRUE(nulled.has_value());
  EXPECT_FALSE(nulled->signed_by.has_value());
}

TEST(ConstraintEnvelope, OptionalRecordsAndForms) {
  // Reading accepts a space in place of the T and a numeric offset, and the time is normalised to
  // UTC: 03:04:05 at +02:00 becomes 01:04:05Z.
  auto env = ConstraintEnvelope::deserialize(
      replaced(R"("issued_at":"2024-01-02T03:04:05Z")", R"("issued_at":"2024-01-02 03:04:05+02:00")"));
  ASSERT_TRUE(env.has_value()) << env.error().to_string();
  EXPECT_NE(env->to_json().find(R"("issued_at":"2024-01-02T01:04:05Z")"), std::string::npos);
  // 1500 microseconds are 0.0015 seconds, written with six digits as .001500. Without a fraction,
  // as in the check before, no decimal point is written.
  env->issued_at += std::chrono::microseconds(1500);
  EXPECT_NE(env->to_json().find(R"("issued_at":"2024-01-02T01:04:05.001500Z")"), std::string::npos);

  // Braced upper case, the urn:uuid prefix and the form without hyphens are all read as the same
  // identifier, which is always given back in lower case with hyphens.
  for (std::string_view id : {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                              "0f8fad5bd9cb469fa16570867728950e"}) {
    auto read = ConstraintEnvelope::deserialize(
        replaced("0f8fad5b-d9cb-469f-a165-70867728950e", id));
    ASSERT_TRUE(read.has_value()) << id;
    EXPECT_EQ(read->envelope_id.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  }

  // Sets five of the six optional fields, leaving out reasoning_trace. The signature is an array
  // of byte values, here the two ends of the range, 0 and 255; its length is not checked on
  // reading.
  auto full = ConstraintEnvelope::deserialize(with_member(
      R"("signed_by":"k1","signed_at":"2024-01-02T03:04:06Z","signature":[0,255],)"
      R"("gradient_thresholds":{"auto_approve":0.2,"flag":0.5,"hold":0.8},"posture_ceiling":"autonomous")"));
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_EQ(full->signature, (std::vector<std::uint8_t>{0, 255}));
  // "autonomous" is an accepted spelling of ContinuousInsight but not the one written back, so a
  // read and rewrite changes this member's text while the records still compare equal.
  EXPECT_EQ(full->posture_ceiling, v::Posture::ContinuousInsight);
  const std::string text = full->to_json();
  EXPECT_NE(text.find(R"("posture_ceiling":"continuous_insight")"), std::string::npos);
  auto back = ConstraintEnvelope::deserialize(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *full);
}

TEST(ConstraintEnvelope, ReadersRefuseWithTheirWording) {
  // Each input goes through both readers. An error left empty stands for the long unknown-field
  // message, which the loop below fills in.
  struct Case {
    std::string text;
    std::string_view text_error;
    std::string_view value_error;
  };
  // The readers agree except where the shape of subject_type is wrong. For a two-key object or the
  // number 5, the text reader says only "expected value", while the value reader, holding the
  // parsed item, names what it found. The gradient case passes the type checks and fails on range:
  // 1.5 is above 1.0, and the trust protocol's own error text comes through the reader.
  const Case cases[] = {
      {with_member(R"("extra":1)"), "", ""},
      {replaced(R"("subject_type":"Agent")", R"("subject_type":"agent")"),
       "unknown variant `agent`, expected one of `Agent`, `Delegation`, `Operation`, `Workflow`",
       "unknown variant `agent`, expected one of `Agent`, `Delegation`, `Operation`, `Workflow`"},
      {replaced(R"("subject_type":"Agent")", R"("subject_type":{"Workflow":1})"),
       "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {replaced(R"("subject_type":"Agent")", R"("subject_type":{"Agent":null,"Workflow":null})"), "expected value",
       "invalid value: map, expected map with a single key"},
      {replaced(R"("subject_type":"Agent")", R"("subject_type":5)"), "expected value",
       "invalid type: integer `5`, expected string or map"},
      {with_member(R"("signature":[256])"), "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8"},
      {with_member(R"("signature":"00ff")"), "invalid type: string \"00ff\", expected a sequence",
       "invalid type: string \"00ff\", expected a sequence"},
      {replaced(R"("dimensions":{"financial":null,"operational":null,"temporal":null,"data_access":null,)"
                R"("communication":null})",
                R"("dimensions":[])"),
       "invalid length 0, expected struct Dimensions with 5 elements",
       "invalid length 0, expected struct Dimensions with 5 elements"},
      {replaced(R"("version":"1",)", ""), "missing field `version`", "missing field `version`"},
      {replaced(R"("issuer":"org")", R"("issuer":null)"), "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
      {with_member(R"("gradient_thresholds":{"auto_approve":0.1,"flag":1.5,"hold":1})"),
       "delegation constraint violation: gradient threshold 'flag' exceeds 1.0: 1.5",
       "delegation constraint violation: gradient threshold 'flag' exceeds 1.0: 1.5"},
  };
  const std::string unknown = "unknown field `extra`, expected " + std::string(kFifteen);
  for (const auto& c : cases) {
    const std::string want_text = c.text_error.empty() ? unknown : std::string(c.text_error);
    const std::string want_value = c.value_error.empty() ? unknown : std::string(c.value_error);
    EXPECT_EQ(env_text_error(c.text), want_text) << c.text;
    EXPECT_EQ(env_value_error(c.text), want_value) << c.text;
  }
  // The subject skips what it does not know.
  EXPECT_EQ(env_text_error(replaced(R"("name":null)", R"("name":null,"role":"x")")), "ok");
  // A text error carries its position.
  auto positioned = ConstraintEnvelope::deserialize(with_member(R"("extra":1)"));
  ASSERT_FALSE(positioned.has_value());
  // Checked on the error itself because env_text_error returns the message alone.
  EXPECT_TRUE(positioned.error().has_position());
}

TEST(ConstraintEnvelope, ArrayFormNeedsTheFirstNineFields) {
  // The subject and the dimensions are given by position here too, so three nested levels of the
  // array form are read at once. The six omitted-when-unset fields may be left off the end.
  const std::string nine =
      R"(["0f8fad5b-d9cb-469f-a165-70867728950e","1","2024-01-02T03:04:05Z",null,"org",["Agent","a-1",null],)"
      R"([null,null,null,null,null],null,null])";
  auto env = ConstraintEnvelope::deserialize(nine);
  ASSERT_TRUE(env.has_value()) << env.error().to_string();
  // The way an envelope was read leaves no trace: it is written as an object again.
  EXPECT_EQ(env->to_json(), kMinimal);
  // Only the final null, the context, is missing. Being nullable does not make it optional by
  // position, and the message speaks of all 15 fields although nine would do.
  const std::string eight =
      R"(["0f8fad5b-d9cb-469f-a165-70867728950e","1","2024-01-02T03:04:05Z",null,"org",["Agent","a-1",null],)"
      R"([null,null,null,null,null],null])";
  EXPECT_EQ(env_text_error(eight), "invalid length 8, expected struct ConstraintEnvelope with 15 elements");
  // The envelope has its nine elements, but the subject lacks its name. The refusal comes from the
  // inner record, with its own name and length.
  EXPECT_EQ(env_text_error(R"(["0f8fad5b-d9cb-469f-a165-70867728950e","1","2024-01-02T03:04:05Z",null,"org",)"
                           R"(["Agent","a-1"],[null,null,null,null,null],null,null])"),
            "invalid length 2, expected struct Subject with 3 elements");
}

TEST(ConstraintEnvelope, IndentedTextKeepsDeclarationOrder) {
  auto env = ConstraintEnvelope::deserialize(kMinimal);
  ASSERT_TRUE(env.has_value());
  // One filled dimension with a single allowed operation gives the indented writer a nested list,
  // empty lists and an empty map to lay out.
  env->dimensions.operational = v::OperationalConstraints{{"read"}, {}, {}, std::nullopt, {}};
  const std::string pretty = env->to_json_pretty();
  EXPECT_EQ(pretty.substr(0, 63), "{\n  \"envelope_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n  \"v");
  // Each level adds two spaces: the dimension sits at four, its members at six and the list's
  // element at eight. Empty lists and maps stay on one line as [] and {}.
  EXPECT_NE(pretty.find("\"operational\": {\n      \"allowed_operations\": [\n        \"read\"\n      ],\n"
                        "      \"denied_operations\": [],\n      \"resource_limits\": {},"),
            std::string::npos)
      << pretty;
  // context closes the object because the optional fields after it are unset and omitted in this
  // form as well.
  EXPECT_EQ(pretty.substr(pretty.size() - 20), "\n  \"context\": null\n}");
  auto back = ConstraintEnvelope::deserialize(pretty);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *env);
}

TEST(ConstraintEnvelope, SignatureCoversEverythingButTheSignerAndTime) {
  auto env = ConstraintEnvelope::deserialize(kMinimal);
  ASSERT_TRUE(env.has_value());
  const auto key = envelope_key(7);
  // A missing signature must be an error and not a pass, otherwise removing the signature would be
  // enough to get an altered envelope accepted.
  auto unsigned_check = env->verify_signature(key.public_key());
  ASSERT_FALSE(unsigned_check.has_value());
  EXPECT_EQ(unsigned_check.error().message(),
            "signature verification failed: constraint envelope carries no signature; enforcement fails closed");

  auto message = env->signing_message();
  ASSERT_TRUE(message.has_value());
  // The fixed prefix is 28 characters long, which is why the next check starts at 28. It ties the
  // signed bytes to this kind of record, so a signature over another kind's message does not fit.
  EXPECT_EQ(message->substr(0, 28), "VRIX-CONSTRAINT-ENVELOPE-v1:");
  // The rest is the canonical form of the whole value. The comparison is made before sign(), while
  // the value holds no signer, time or signature; after signing, the value would carry members
  // that the message leaves out.
  EXPECT_EQ(message->substr(28), *v::canonical::canonicalize(env->to_value()));

  // Signing stores its results in the envelope, so verification needs only the public key.
  ASSERT_TRUE(env->sign(key, "key-1", env->issued_at).has_value());
  EXPECT_TRUE(env->verify_signature(key.public_key()).has_value());
  // Neither the signer's name nor the signing time is covered.
  env->signed_by = "somebody else";
  EXPECT_TRUE(env->verify_signature(key.public_key()).has_value());
  // The issuer is part of the signed message, so changing it after signing makes the same
  // signature fail.
  env->issuer = "other";
  auto tampered = env->verify_signature(key.public_key());
  ASSERT_FALSE(tampered.has_value());
  EXPECT_EQ(tampered.error().message(),
            "signature verification failed: signature error: Verification equation was not satisfied");
  // One byte less leaves 63. The issuer is still altered, yet the error is now about length, so
  // the size is checked before the signature is verified.
  env->signature->pop_back();
  EXPECT_EQ(env->verify_signature(key.public_key()).error().message(),
            "signature verification failed: constraint envelope signature is not 64 bytes");
}

TEST(RecordDicts, AlgIdIsRequiredAndTakenOut) {
  auto env = ConstraintEnvelope::deserialize(kMinimal);
  ASSERT_TRUE(env.has_value());
  const json::Json dict = v::envelope_to_dict_value(*env);
  // In sorted order alg_id comes before chain_ref and so leads the dump.
  EXPECT_EQ(dict.dump().substr(0, 20), R"({"alg_id":"vrix-v1",)");
  // The reader must remove alg_id before handing over the rest, because the envelope's strict
  // reader refuses a field it does not know.
  auto back = v::envelope_from_dict_value(dict);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, *env);

  // The error of the dict readers is a plain string, unlike the error records of the JSON readers,
  // and is returned as it stands.
  auto refusal = [](std::string_view text) {
    auto doc = json::parse(text);
    EXPECT_TRUE(doc.has_value());
    auto r = v::envelope_from_dict_value(*doc);
    return r ? std::string("ok") : r.error();
  };
  // The checks run from the outside in: an object, then alg_id present, a string, and not empty,
  // and only then the envelope's own fields.
  EXPECT_EQ(refusal("[]"), "envelope dict must be a JSON object");
  EXPECT_EQ(refusal("{}"),
            "missing alg_id: every L2 envelope dict must carry a top-level alg_id (VRIX-08 v1.1 D2a strict)");
  EXPECT_EQ(refusal(R"({"alg_id":1})"), "alg_id must be a string");
  EXPECT_EQ(refusal(R"({"alg_id":""})"), "alg_id must be a non-empty string, got empty string");
  // With a good alg_id the refusal moves on to envelope_id, the first required field, which shows
  // that alg_id itself was not taken for an unknown member.
  EXPECT_EQ(refusal(R"({"alg_id":"vrix-v1"})"), "cannot deserialize constraint envelope: missing field `envelope_id`");
  // Delegations follow the same rule, but their message says "record dict" where the envelope's
  // says "envelope dict".
  EXPECT_EQ(v::delegation_from_dict_value(json::Json(json::JsonObject{})).error(),
            "missing alg_id: every L2 record dict must carry a top-level alg_id (VRIX-08 v1.1 D2a strict)");
}
