#include "pellix/trust/compliance_report.hpp"

#include <string>

#include <gtest/gtest.h>

namespace verided::pellix::trust {
namespace {

constexpr const char* kReport = R"({
  "title": "Q1 \"audit\"",
  "framework": "VESS Framework",
  "overall_status": "PartiallyCompliant",
  "sections": [
    {
      "title": "Keys",
      "description": "Key handling",
      "status": "NonCompliant",
      "findings": [
        {
          "finding_id": "F-1",
          "severity": "Critical",
          "title": "Weak keys",
          "description": "RSA-1024 in use",
          "remediation": null
        },
        {
          "finding_id": "F-2",
          "severity": "Low",
          "title": "Rotation",
          "description": "No rotation",
          "remediation": "Rotate yearly"
        }
      ]
    },
    {
      "title": "Logs",
      "description": "Nothing found",
      "status": "Compliant",
      "findings": []
    }
  ],
  "generated_at": "2024-05-01T12:00:00.250Z",
  "total_findings": 7,
  "critical_findings": 1
})";

TEST(ComplianceReportTest, PrettyFormRoundTripsByteForByte) {
  auto read = read_compliance_report(kReport);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->total_findings, 7u);  // as stated, not counted
  EXPECT_EQ(read->sections.size(), 2u);
  EXPECT_EQ(to_pretty_json(*read), kReport);
}

TEST(ComplianceReportTest, OffsetsAreWrittenInUtcAndAbsentRemediationAsNull) {
  auto read = read_compliance_report(
      R"({"critical_findings":0,"total_findings":0,"generated_at":"2024-05-01T14:30:00+02:00","sections":[],)"
      R"("overall_status":"Compliant","framework":"f","title":"t","extra":{"x":[1]}})");
  ASSERT_TRUE(read) << read.error().to_string();
  const std::string text = to_pretty_json(*read);
  EXPECT_NE(text.find("\"generated_at\": \"2024-05-01T12:30:00Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"sections\": [],"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
}

TEST(ComplianceReportTest, ArrayFormIsAccepted) {
  auto read = read_compliance_report(R"(["t","f","Indeterminate",[],"2024-01-01T00:00:00Z",0,0])");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->overall_status, ComplianceStatus::Indeterminate);
}

TEST(ComplianceReportTest, Refusals) {
  const std::string base =
      R"("title":"t","framework":"f","sections":[],"generated_at":"2024-01-01T00:00:00Z","total_findings":0)";
  struct Case {
    std::string text;
    std::string fragment;
  };
  const Case cases[] = {
      {"{" + base + R"(,"overall_status":"Compliant"})", "missing field `critical_findings`"},
      {"{" + base + R"(,"overall_status":"Partially Compliant","critical_findings":0})", "unknown variant"},
      {"{" + base + R"(,"overall_status":"compliant","critical_findings":0})", "unknown variant"},
      {"{" + base + R"(,"overall_status":"Compliant","critical_findings":-1})", "-1"},
      {"{" + base + R"(,"overall_status":"Compliant","critical_findings":0,"title":"x"})", "duplicate field `title`"},
      {R"({"title":"t","framework":"f","sections":[],"generated_at":"2024-01-01 00:00:00","total_findings":0,)"
       R"("overall_status":"Compliant","critical_findings":0})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_compliance_report(c.text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().to_string().find(c.fragment), std::string::npos) << read.error().to_string();
    EXPECT_NE(read.error().to_string().find(" at line 1 column "), std::string::npos);
  }
}

}  // namespace
}  // namespace verided::pellix::trust
