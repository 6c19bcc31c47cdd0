// The fixed texts of the framework's enumerations, as messages, debug output and SQL show them.
#include <gtest/gtest.h>

#include "vantor/error.hpp"
#include "vantor/express/express_metrics.hpp"
#include "vantor/model/field_type.hpp"
#include "vantor/query/filter.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/retention.hpp"
#include "vantor/tenancy/interceptor.hpp"

namespace verided::vantor {
namespace {

// Pins the texts that enumerations and small tagged values produce. The first test casts 0, 1, 2
// and so on to each enumeration and compares the result with a list in the same order, so it fixes
// the numeric values as well as the names: reordering members or inserting one in the middle
// breaks it. The second test covers the debug forms that carry a payload.
TEST(TextForms, EnumerationMembersInDeclarationOrder) {
  const std::string_view levels[] = {"Public", "Internal", "Sensitive", "PII", "GDPR", "HighlyConfidential"};
  for (std::uint8_t i = 0; i < 6; ++i) EXPECT_EQ(classification_name(static_cast<DataClassification>(i)), levels[i]);

  using retention::RetentionAction;
  const std::string_view actions[] = {"Retain", "Archive", "Delete", "RequiresConsent"};
  for (std::uint8_t i = 0; i < 4; ++i)
    EXPECT_EQ(retention::retention_action_text(static_cast<RetentionAction>(i)), actions[i]);

  // These names are SQL keywords, so a changed text would change the statements and not just a
  // message.
  const std::string_view sql[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
  for (std::uint8_t i = 0; i < 5; ++i) EXPECT_EQ(query::aggregate_op_name(static_cast<query::AggregateOp>(i)), sql[i]);

  const std::string_view log_levels[] = {"error", "warn", "info", "debug", "trace"};
  for (std::uint8_t i = 0; i < 5; ++i)
    EXPECT_EQ(express::log_level_text(static_cast<express::LogLevel>(i)), log_levels[i]);
}

TEST(TextForms, DebugFormsWithPayloads) {
  EXPECT_EQ(sqlstate_status_debug(SqlstateStatus::reported("23505")), "Reported(\"23505\")");
  // Only the reported state shows a code; the other two print their bare name.
  EXPECT_EQ(sqlstate_status_debug({SqlstateStatus::State::NotReported, {}}), "NotReported");
  EXPECT_EQ(sqlstate_status_debug({SqlstateStatus::State::Undetermined, {}}), "Undetermined");

  EXPECT_EQ(query::FilterOp::is_null(false).debug(), "IsNull(false)");
  EXPECT_EQ(query::FilterOp::is_null(true).debug(), "IsNull(true)");

  using model::FieldType;
  // The provenance type wraps another kind and prints it inside its own parentheses.
  EXPECT_EQ(FieldType::provenance(FieldType::Kind::Integer).debug(), "Provenance(Integer)");
  EXPECT_EQ(FieldType::vector(384).debug(), "Vector(384)");
  // A default-constructed value is the null value.
  EXPECT_EQ(core::Value().debug(), "Null");
  EXPECT_EQ(core::Value("a").debug(), "String(\"a\")");

  using tenancy::InterceptError;
  // The payload is labelled by kind: an unsupported statement shows it as sql, while the three
  // kinds below show it as reason. In each form the text is quoted.
  EXPECT_EQ(InterceptError(InterceptError::Kind::UnsupportedStatement, "VACUUM").debug(),
            "UnsupportedStatement { sql: \"VACUUM\" }");
  EXPECT_EQ(InterceptError(InterceptError::Kind::MalformedInsert, "no VALUES").debug(),
            "MalformedInsert { reason: \"no VALUES\" }");
  EXPECT_EQ(InterceptError(InterceptError::Kind::ParseFailed, "x").debug(), "ParseFailed { reason: \"x\" }");
  EXPECT_EQ(InterceptError(InterceptError::Kind::InvalidContext, "y").debug(), "InvalidContext { reason: \"y\" }");
}

}  // namespace
}  // namespace verided::vantor
