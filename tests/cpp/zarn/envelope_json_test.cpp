#include "zarn/envelope_json.hpp"

#include <string>

#include <gtest/gtest.h>

#include "governance/posture_defaults.hpp"

namespace verided::zarn {
namespace {

using governance::Address;

std::string address_json(std::string_view text) {
  std::string out;
  write_address_json(out, *Address::parse(text));
  return out;
}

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
  auto record = read_role_envelope(role_doc(",\"ignored\":{\"x\":[1,2]}"));
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(record->role_address.text(), "D1-R1-T1-R1");
  EXPECT_EQ(record->set_by->text(), "D1-R1");
  EXPECT_EQ(record->version, 3u);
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
  EXPECT_EQ(role_envelope_json(*again), written);
}

TEST(EnvelopeJson, ReaderRefusals) {
  struct Case {
    std::string text;
    std::string message;
  };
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
    EXPECT_TRUE(record.error().has_position()) << c.text;
  }
}

TEST(EnvelopeJson, TaskEnvelopeNeedsEveryField) {
  const std::string envelope =
      governance::default_envelope_for_posture(governance::TrustPostureLevel::Delegated).to_json();
  const std::string doc = "{\"task_id\":\"t-1\",\"role_address\":" + address_json("D1-R1") + ",\"envelope\":" +
                          envelope + ",\"expires_at\":\"2030-01-01T00:00:00Z\",\"created_by\":" +
                          address_json("D1-R1") + "}";
  auto record = read_task_envelope(doc);
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(task_envelope_json(*record), doc);
  auto missing = read_task_envelope("{\"task_id\":\"t-1\",\"role_address\":" + address_json("D1-R1") + "}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `envelope`");
}

}  // namespace
}  // namespace verided::zarn
