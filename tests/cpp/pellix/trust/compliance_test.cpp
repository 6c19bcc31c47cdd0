#include "pellix/trust/compliance.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace verided::pellix::trust {
namespace {

struct RefusalCase {
  const char* name;
  std::string text;
  std::string message;  // the error's message, without its position
};

TEST(ComplianceRecordsTest, FindingReadsObjectAndArrayForms) {
  const ComplianceFinding expected{"F-1", FindingSeverity::High, "Weak keys", "RSA-1024 in use",
                                   std::nullopt};
  const std::vector<std::string> texts = {
      R"({"finding_id":"F-1","severity":"High","title":"Weak keys","description":"RSA-1024 in use"})",
      R"({"finding_id":"F-1","severity":"High","title":"Weak keys","description":"RSA-1024 in use","remediation":null})",
      R"( {"status":"Open","description":"RSA-1024 in use","title":"Weak keys","severity":"High","finding_id":"F-1"} )",
      R"(["F-1","High","Weak keys","RSA-1024 in use",null])",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto read = read_compliance_finding(text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, expected);
  }
  auto with = read_compliance_finding(R"(["F-2","Critical","t","d","Rotate keys"])");
  ASSERT_TRUE(with);
  EXPECT_EQ(with->remediation, "Rotate keys");
  EXPECT_EQ(with->severity, FindingSeverity::Critical);
}

TEST(ComplianceRecordsTest, ReadersRefuseWithFixedTexts) {
  const std::vector<RefusalCase> findings = {
      {"severity is first missing after the id", R"({"finding_id":"F"})",
       "missing field `severity`"},
      {"duplicate key", R"({"finding_id":"F","finding_id":"G"})", "duplicate field `finding_id`"},
      {"lower-case severity",
       R"({"finding_id":"F","severity":"high","title":"t","description":"d"})",
       "unknown variant `high`, expected one of `Info`, `Low`, `Medium`, `High`, `Critical`"},
      {"short array", R"(["F","Low","t","d"])",
       "invalid length 4, expected struct ComplianceFinding with 5 elements"},
      {"long array", R"(["F","Low","t","d",null,1])", "trailing characters"},
  };
  for (const auto& c : findings) {
    SCOPED_TRACE(c.name);
    auto read = read_compliance_finding(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_TRUE(read.error().has_position());
  }
  const std::vector<RefusalCase> sections = {
      {"no findings", R"({"title":"t","description":"d","status":"Compliant"})",
       "missing field `findings`"},
      {"blank in the status",
       R"({"title":"t","description":"d","status":"Partially Compliant","findings":[]})",
       "unknown variant `Partially Compliant`, expected one of `Compliant`, `PartiallyCompliant`, "
       "`NonCompliant`, "
       "`Indeterminate`"},
      {"snake-case status",
       R"({"title":"t","description":"d","status":"non_compliant","findings":[]})",
       "unknown variant `non_compliant`, expected one of `Compliant`, `PartiallyCompliant`, "
       "`NonCompliant`, "
       "`Indeterminate`"},
      {"short array", R"(["t","d","Compliant"])",
       "invalid length 3, expected struct ComplianceSection with 4 elements"},
      {"bad finding inside",
       R"({"title":"t","description":"d","status":"Compliant","findings":[{"finding_id":"F"}]})",
       "missing field `severity`"},
  };
  for (const auto& c : sections) {
    SCOPED_TRACE(c.name);
    auto read = read_compliance_section(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
  }
}

TEST(ComplianceRecordsTest, SectionRoundTripsThroughItsJsonForm) {
  ComplianceSection section{
      "Access control", "Who may do what", ComplianceStatus::PartiallyCompliant, {}};
  auto empty =
      read_compliance_section(R"({"title":"Access control","description":"Who may do what",)"
                              R"("status":"PartiallyCompliant","findings":[]})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, section);

  section.findings = {{"A-1", FindingSeverity::Info, "t\"1", "d", std::nullopt},
                      {"A-2", FindingSeverity::Medium, "t2", "d2", "fix it"}};
  std::string text;
  write(text, section);
  EXPECT_EQ(
      text,
      R"({"title":"Access control","description":"Who may do what","status":"PartiallyCompliant","findings":[)"
      R"({"finding_id":"A-1","severity":"Info","title":"t\"1","description":"d","remediation":null},)"
      R"({"finding_id":"A-2","severity":"Medium","title":"t2","description":"d2","remediation":"fix it"}]})");
  auto back = read_compliance_section(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, section);
}

TEST(ComplianceRecordsTest, StatusNamesReadExactly) {
  const std::vector<std::pair<std::string, ComplianceStatus>> names = {
      {"\"Compliant\"", ComplianceStatus::Compliant},
      {"\"PartiallyCompliant\"", ComplianceStatus::PartiallyCompliant},
      {"\"NonCompliant\"", ComplianceStatus::NonCompliant},
      {"\"Indeterminate\"", ComplianceStatus::Indeterminate},
  };
  for (const auto& [text, status] : names) {
    auto read = read_compliance_status(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, status);
    std::string out;
    write(out, status);
    EXPECT_EQ(out, text);
  }
  EXPECT_FALSE(read_compliance_status("\"compliant\""));
  EXPECT_FALSE(read_compliance_status("0"));
}

}  // namespace
}  // namespace verided::pellix::trust
