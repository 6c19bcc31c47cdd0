/*
 * Checks how role and task envelopes are read from JSON and written back. Helpers assemble a valid
 * document as text, and the tests then edit that text to add keys, change timestamps, insert
 * thresholds or break the structure. Valid documents go through a reader and back through the
 * writer, so key order and timestamp form are compared as exact text. Refused documents are
 * compared by message. The reader meant for the engine is held against the plain reader on the
 * same input, and may differ only where gradient thresholds break their rules.
 */
#include "zarn/envelope_json.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "governance/posture_defaults.hpp"

namespace verided::zarn {
namespace {

using governance::Address;

// Dereferences the parse result unchecked, so the text passed in must be a valid address.
std::string address_json(std::string_view text) {
  std::string out;
  write_address_json(out, *Address::parse(text));
  return out;
}

// `extra` goes in just before the closing brace, so it has to start with a comma. modified_at
// carries an offset on purpose: 11:30:00.250+01:00 is 10:30:00.250 in UTC, which shows whether the
// writer converts it.
std::string role_doc(std::string_view extra = "") {
  const std::string envelope =
      governance::default_envelope_for_posture(governance::TrustPostureLevel::Supervised).to_json();
  return "{\"role_address\":" + address_json("D1-R1-T1-R1") + ",\"envelope\":" + envelope +
         ",\"set_by\":" + address_json("D1-R1") + ",\"version\":3,\"created_at\":\"2025-01-15T10:30:00Z\"," +
         "\"modified_at\":\"2025-01-15T11:30:00.250+01:00\"" + std::string(extra) + "}";
}

TEST(EnvelopeJson, RoleEnvelopeRoundTripsInDeclarationOrder) {
  EXPECT_EQ(address_json("D1-R1-T2-R3"),
            R"({"segments":[{"node_type":"Department","sequence":1},{"node_type":"Role","sequence":1},)"
            R"({"node_type":"Team","sequence":2},{"node_type":"Role","sequence":3}]})");
  // An unknown key is skipped with its whole nested value and does not come back when the record
  // is written.
  auto record = read_role_envelope(role_doc(",\"ignored\":{\"x\":[1,2]}"));
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(record->role_address.text(), "D1-R1-T1-R1");
  EXPECT_EQ(record->set_by->text(), "D1-R1");
  EXPECT_EQ(record->version, 3u);
  // The document has no allow_bridge key. Its absence reads as false, and the writer then spells
  // the false out.
  EXPECT_FALSE(record->allow_bridge);
  const std::string written = role_envelope_json(*record);
  EXPECT_EQ(written.find("\"ignored\""), std::string::npos);
  EXPECT_NE(written.find(",\"set_by\":" + address_json("D1-R1") + ",\"version\":3,"), std::string::npos);
  // Instants are written in UTC with "Z", a fraction only when there is one.
  EXPECT_NE(written.find("\"created_at\":\"2025-01-15T10:30:00Z\",\"modified_at\":\"2025-01-15T10:30:00.250Z\","
                         "\"allow_bridge\":false}"),
            std::string::npos);
  auto again = read_role_envelope(written);
  ASSERT_TRUE(again);
  // Written text must read back and write out unchanged, so storing a record repeatedly does not
  // alter it.
  EXPECT_EQ(role_envelope_json(*again), written);
}

TEST(EnvelopeJson, TimestampsMayNameUtcAndStandAfterWhiteSpace) {
  std::string doc = role_doc();
  // The counts 20 and 29 are the lengths of the timestamps being replaced. The new forms use a
  // space or a lower-case "t" as separator, and put white space before the zone, yet name the same
  // instants.
  doc.replace(doc.find("2025-01-15T10:30:00Z"), 20, "2025-01-15 10:30:00 utc");
  doc.replace(doc.find("2025-01-15T11:30:00.250+01:00"), 29, "2025-01-15t11:30:00.250 +01:00");
  auto record = read_role_envelope(doc);
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_NE(role_envelope_json(*record).find(
                "\"created_at\":\"2025-01-15T10:30:00Z\",\"modified_at\":\"2025-01-15T10:30:00.250Z\""),
            std::string::npos);
  // White space before the zone is accepted, but text after the zone is not.
  doc.replace(doc.find(" utc"), 4, " utc later");
  auto refused = read_role_envelope(doc);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "trailing input");
}

// The supervised default with its gradient thresholds set to `thresholds` (a JSON object).
std::string role_doc_with_thresholds(std::string_view thresholds, std::string_view extra = "") {
  std::string doc = role_doc(extra);
  const std::string key = "\"envelope\":{";
  // Inserts the thresholds as the envelope's first member. The comma after them relies on the
  // default envelope having at least one member of its own.
  doc.insert(doc.find(key) + key.size(), "\"gradient_thresholds\":" + std::string(thresholds) + ",");
  return doc;
}

// `read` says whether the engine's reader accepts the document, and `apart` whether the thresholds
// land in unchecked_thresholds instead of the envelope. With auto_approve 0.9 above flag 0.5 both
// are true. A wrong type or a repeated key still refuses the whole document.
TEST(EnvelopeJson, ThresholdsThatBreakTheirRulesAreKeptApartForTheEngine) {
  struct Case {
    const char* name;
    std::string doc;
    bool read;
    bool apart;
  };
  const std::vector<Case> cases{
      {"no thresholds", role_doc(), true, false},
      {"thresholds in order", role_doc_with_thresholds(R"({"auto_approve":0.2,"flag":0.5,"hold":0.9})"), true, false},
      {"out of order", role_doc_with_thresholds(R"({"auto_approve":0.9,"flag":0.5,"hold":0.95})"), true, true},
      {"negative", role_doc_with_thresholds(R"({"auto_approve":-0.1,"flag":0.5,"hold":0.95})"), true, true},
      {"out of order beside a repeated key",
       role_doc_with_thresholds(R"({"auto_approve":0.9,"flag":0.5,"hold":0.95})", ",\"version\":\"x\""), false,
       false},
      {"thresholds of the wrong shape", role_doc_with_thresholds(R"({"auto_approve":"high"})"), false, false},
  };
  for (const auto& c : cases) {
    auto read = read_role_envelope_for_engine(c.doc);
    ASSERT_EQ(read.has_value(), c.read) << c.name;
    if (!read) {
      // When the engine's reader refuses, its error must match the plain reader's, so callers see
      // the same text from either.
      EXPECT_EQ(read.error().to_string(), read_role_envelope(c.doc).error().to_string()) << c.name;
      continue;
    }
    EXPECT_EQ(read->unchecked_thresholds.has_value(), c.apart) << c.name;
    // Thresholds that break the rules must not stay in the envelope as well, where they could be
    // taken for checked ones.
    if (c.apart) EXPECT_FALSE(read->record.envelope.gradient_thresholds) << c.name;
    if (!c.apart) EXPECT_EQ(role_envelope_json(read->record), role_envelope_json(*read_role_envelope(c.doc))) << c.name;
  }
  auto apart = read_role_envelope_for_engine(role_doc_with_thresholds(R"({"auto_approve":0.9,"flag":0.5,"hold":0.95})"));
  ASSERT_TRUE(apart);
  // The values are handed over as they were written, neither sorted nor clamped.
  EXPECT_EQ(apart->unchecked_thresholds->auto_approve, 0.9);
  EXPECT_EQ(apart->unchecked_thresholds->hold, 0.95);
  EXPECT_EQ(apart->record.role_address.text(), "D1-R1-T1-R1");
}

TEST(EnvelopeJson, ReaderRefusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // One case cuts the closing brace off this document and appends a second "version", so the
  // repeated key falls inside the same object.
  const std::string doc = role_doc();
  const Case cases[] = {
      {"{}", "missing field `role_address`"},
      {doc.substr(0, doc.size() - 1) + ",\"version\":4}", "duplicate field `version`"},
      {doc + " x", "trailing characters"},
      {"{\"role_address\":\"D1-R1\"}", "invalid type: string \"D1-R1\", expected struct AddressWire"},
  };
  for (const Case& c : cases) {
    auto record = read_role_envelope(c.text);
    ASSERT_FALSE(record) << c.text;
    EXPECT_EQ(record.error().message, c.message) << c.text;
    // Every refusal in the table carries a position, even the one for a field that is missing from
    // "{}".
    EXPECT_TRUE(record.error().has_position()) << c.text;
  }
}

TEST(EnvelopeJson, TaskEnvelopeNeedsEveryField) {
  const std::string envelope =
      governance::default_envelope_for_posture(governance::TrustPostureLevel::Delegated).to_json();
  // The keys stand in the order the writer uses, so the round trip can be compared with the whole
  // input text.
  const std::string doc = "{\"task_id\":\"t-1\",\"role_address\":" + address_json("D1-R1") + ",\"envelope\":" +
                          envelope + ",\"expires_at\":\"2030-01-01T00:00:00Z\",\"created_by\":" +
                          address_json("D1-R1") + "}";
  auto record = read_task_envelope(doc);
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(task_envelope_json(*record), doc);
  // The envelope, the expiry and the creator are all left out. The message names the first of
  // them, `envelope`.
  auto missing = read_task_envelope("{\"task_id\":\"t-1\",\"role_address\":" + address_json("D1-R1") + "}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `envelope`");
}

}  // namespace
}  // namespace verided::zarn
