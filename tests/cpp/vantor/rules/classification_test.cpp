// Field classification: the effective-level rule, binding to the deployment policy, the
// masking of records, aggregate rows and explicit maps by the caller's clearance, and the
// clearance read itself.
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "core/digest.hpp"
#include "support/event_capture.hpp"
#include "vantor/classification/clearance.hpp"
#include "vantor/classification/field_rules.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::classification {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;

FieldDef plain(std::string name) { return FieldDef::make(std::move(name), model::FieldType::Kind::Text); }
FieldDef declared(std::string name, DC level, std::optional<MaskingStrategy> masking = std::nullopt) {
  FieldDef f = plain(std::move(name));
  f.classification = level;
  f.masking = masking;
  return f;
}

ModelDefinition model_of(std::string name, std::vector<FieldDef> fields) {
  ModelDefinition m;
  m.name = std::move(name);
  m.table = "t";
  m.fields = std::move(fields);
  return m;
}

DC level(const FieldDef& f) { return static_cast<DC>(model::effective_classification(f)); }

// A unique model name per test, so the once-per-process warnings fire in each.
std::string model_name(std::string_view base) {
  static int n = 0;
  return std::string(base) + std::to_string(++n);
}

TEST(FieldClassification, EffectiveLevelFollowsTheFirstRuleThatApplies) {
  FieldDef pk = plain("id");
  pk.primary_key = true;
  FieldDef deleted = plain("deleted_at");
  deleted.soft_delete = true;
  FieldDef managed = plain("updated_at");
  managed.auto_managed = true;
  FieldDef windowed = plain("note");
  windowed.migration_window = true;
  FieldDef policed = declared("ssn", DC::PII);
  policed.policy_classification = DC::Internal;
  struct Case {
    FieldDef field;
    DC level;
  } cases[] = {
      {plain("note"), DC::HighlyConfidential},  // fail-closed default
      {windowed, DC::Public},
      {pk, DC::Public},
      {deleted, DC::Public},
      {managed, DC::Public},
      {declared("email", DC::PII), DC::PII},
      {policed, DC::Internal},
  };
  for (const auto& c : cases) EXPECT_EQ(level(c.field), c.level) << c.field.name;
}

TEST(FieldClassification, BindingAppliesThePolicyAboveEachFieldsFloor) {
  ModelDefinition model =
      model_of("User", {declared("status", DC::PII), plain("note"), plain("id"), plain("deleted_at")});
  model.fields[2].primary_key = true;
  model.fields[3].soft_delete = true;
  model.pg_type_mode = model::PgTypeMode::AnyCompat;
  ClassificationBinding b;
  b.dialect = Dialect::Postgres;
  b.pg_type_mode = model::PgTypeMode::Native;  // the model's own mode wins
  b.policy[{"User", "status"}] = {DC::Internal, false};  // lowers a declared level: refused
  b.policy[{"User", "note"}] = {DC::GDPR, false};        // floor 5 for an undeclared field: refused
  b.policy[{"User", "id"}] = {DC::Sensitive, false};     // the primary key has no floor
  b.policy[{"User", "deleted_at"}] = {DC::Internal, false};
  resolve_field_classifications(model, b);
  EXPECT_EQ(model.dialect, Dialect::Postgres);
  EXPECT_EQ(model.pg_type_mode, model::PgTypeMode::AnyCompat);
  EXPECT_EQ(level(model.fields[0]), DC::PII);
  EXPECT_EQ(level(model.fields[1]), DC::HighlyConfidential);
  EXPECT_EQ(level(model.fields[2]), DC::Sensitive);
  EXPECT_EQ(level(model.fields[3]), DC::Internal);

  // Acknowledged lowering is taken; binding again starts from a clean slate.
  b.policy[{"User", "status"}] = {DC::Internal, true};
  b.policy.erase({"User", "id"});
  b.migration_window.insert("User");
  resolve_field_classifications(model, b);
  EXPECT_EQ(level(model.fields[0]), DC::Internal);
  // The policy level is still refused, but the window discloses the undeclared field.
  EXPECT_FALSE(model.fields[1].policy_classification);
  EXPECT_TRUE(model.fields[1].migration_window);
  EXPECT_EQ(level(model.fields[1]), DC::Public);
  EXPECT_EQ(level(model.fields[2]), DC::Public);
}

TEST(FieldClassification, BindingThatLowersEveryFieldToPublicWarnsEnforcementOff) {
  testing::DiagCapture capture;
  ModelDefinition model = model_of("Ledger", {declared("amount", DC::Sensitive)});
  ClassificationBinding b;
  b.policy[{"Ledger", "amount"}] = {DC::Public, true};
  resolve_field_classifications(model, b);
  auto events = capture.events_for("verided_vantor::connection");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].message.starts_with("vantor.classification.enforcement_disengaged:"));
  EXPECT_EQ(*events[0].field("model"), "Ledger");
}

TEST(FieldClassification, RecordMaskingByClearance) {
  testing::DiagCapture capture;
  const std::string name = model_name("Person");
  ModelDefinition model = model_of(name,
                        {plain("id"), plain("score"), declared("card", DC::PII, MaskingStrategy::LastFour),
                         declared("nick", DC::PII, MaskingStrategy::None)});
  model.fields[0].primary_key = true;
  ValueMap record{{"id", 7}, {"score", 42}, {"card", "4111222233334444"}, {"nick", "zed"}, {"extra", true}};

  // HighlyConfidential sees everything, undeclared fields included.
  EXPECT_EQ(mask_record_fields(model, record, 5), record);

  auto pii = mask_record_fields(model, record, 3);
  EXPECT_EQ(*pii.find("card"), Value("4111222233334444"));
  EXPECT_EQ(*pii.find("score"), Value("[REDACTED]"));

  auto pub = mask_record_for_clearance(model, record, 0);
  EXPECT_EQ(*pub.find("id"), Value(7));
  EXPECT_EQ(*pub.find("score"), Value("[REDACTED]"));
  EXPECT_EQ(*pub.find("card"), Value("************4444"));
  EXPECT_EQ(*pub.find("nick"), Value("[REDACTED]"));  // None counts as Redact here
  EXPECT_EQ(*pub.find("extra"), Value(true));
  EXPECT_EQ(pub.size(), record.size());

  // The fail-closed and the type-change warnings, once each per model and field.
  (void)mask_record_fields(model, record, 0);
  auto closed = capture.events_for("vantor.classification.fail_closed_default");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(*closed[0].field("field"), "score");
  EXPECT_EQ(*closed[0].field("default"), "HighlyConfidential");
  auto changed = capture.events_for("vantor.classification.masking_type_change");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(*changed[0].field("stored_type"), "integer");
  EXPECT_EQ(*changed[0].field("returned_type"), "string");

  // A null masked value becomes the marker without a type-change warning.
  const std::string other = model_name("Person");
  ModelDefinition m2 = model_of(other, {declared("x", DC::PII)});
  auto masked = mask_record_fields(m2, ValueMap{{"x", Value()}}, 0);
  EXPECT_EQ(*masked.find("x"), Value("[REDACTED]"));
  EXPECT_EQ(capture.events_for("vantor.classification.masking_type_change").size(), 1u);
}

TEST(FieldClassification, AggregateRowsAreMaskedForTheThreadsClearance) {
  FieldDef status = declared("status", DC::PII);
  FieldDef amount = declared("amount", DC::PII);
  amount.allow_query_reference = true;
  ModelDefinition model = model_of("Order", {status, amount});
  ValueMap row{{"status", "gold"}, {"count", 7}, {"amount", 10}, {"sum_amount", 30}};
  AggregateAliases aliases{{"sum_amount", "amount"}, {"count", "nosuch"}};

  {
    async::CallerClearanceScope scope(std::uint8_t{2});
    auto out = mask_aggregate_rows(row, model, aliases);
    EXPECT_EQ(*out.find("status"), Value("[REDACTED]"));
    EXPECT_EQ(*out.find("count"), Value(7));
    EXPECT_EQ(*out.find("amount"), Value(10));                // allow_query_reference on the field column
    EXPECT_EQ(*out.find("sum_amount"), Value("[REDACTED]"));  // not on its alias
  }
  {
    async::CallerClearanceScope scope(std::uint8_t{3});
    EXPECT_EQ(mask_aggregate_rows(row, model, aliases), row);
  }
  // No clearance installed: level 0; an unverified verdict counts as 0 too.
  EXPECT_EQ(*mask_aggregate_rows(row, model, aliases).find("status"), Value("[REDACTED]"));
  async::ClearanceVerdictScope unverified({async::ClearanceState::Unverified, 5});
  EXPECT_EQ(*mask_aggregate_rows(row, model, aliases).find("status"), Value("[REDACTED]"));
}

TEST(FieldClassification, ExplicitMapMaskingLeavesNoneStrategyValues) {
  FieldClassificationMap map{{"nick", {DC::PII, MaskingStrategy::None}},
                             {"mail", {DC::PII, MaskingStrategy::Redact}}};
  ValueMap record{{"nick", "zed"}, {"mail", "a@b"}, {"other", 1}};
  auto out = apply_field_classifications(record, map);
  EXPECT_EQ(*out.find("nick"), Value("zed"));
  EXPECT_EQ(*out.find("mail"), Value("[REDACTED]"));
  EXPECT_EQ(*out.find("other"), Value(1));
  async::CallerClearanceScope scope(std::uint8_t{3});
  EXPECT_EQ(apply_field_classifications(record, map), record);
}

TEST(FieldClassification, MaskingStrategies) {
  EXPECT_EQ(mask_text(MaskingStrategy::Hash, "abc"), core::sha256_hex("abc"));
  EXPECT_EQ(mask_text(MaskingStrategy::LastFour, "1234"), "1234");
  EXPECT_EQ(mask_text(MaskingStrategy::LastFour, "ünïcode"), "***code");
  EXPECT_EQ(mask_text(MaskingStrategy::Encrypt, "x"), "[ENCRYPTED]");
  EXPECT_EQ(mask_text(static_cast<MaskingStrategy>(9), "x"), "[REDACTED]");
  auto a = mask_text_salted(MaskingStrategy::Hash, "abc", std::string("s1"));
  auto b = mask_text_salted(MaskingStrategy::Hash, "abc", std::string("s2"));
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(mask_text_salted(MaskingStrategy::Hash, "abc", std::nullopt), core::sha256_hex("abc"));
  EXPECT_EQ(mask_value(MaskingStrategy::None, Value(5)), Value(5));
  EXPECT_EQ(mask_value(MaskingStrategy::Hash, Value(5)), Value(core::sha256_hex("5")));
}

TEST(FieldClassification, InertPolicyEntriesAndRequiredFields) {
  ClassificationPolicy policy;
  policy[{"Invoice", "total"}] = {};
  policy[{"User", "email"}] = {};
  policy[{"Invoice", "note"}] = {};
  auto inert = inert_policy_entries(policy, {"User"});
  ASSERT_EQ(inert.size(), 2u);
  EXPECT_EQ(inert[0], (std::pair<std::string, std::string>{"Invoice", "note"}));
  EXPECT_EQ(inert[1], (std::pair<std::string, std::string>{"Invoice", "total"}));

  ModelDefinition model = model_of("User", {plain("id"), plain("name")});
  EXPECT_TRUE(check_required_fields(model, {}));
  EXPECT_TRUE(check_required_fields(model, {"name", "id"}));
  auto r = check_required_fields(model, {"id", "nmae"});
  ASSERT_FALSE(r);
  const auto* e = r.error().as<VantorError::RequiredFieldUnavailable>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->required_index, 1u);
  EXPECT_EQ(e->field_fingerprint, model::identifier_fingerprint("nmae"));
  EXPECT_EQ(r.error().to_string().find("nmae"), std::string::npos);
  EXPECT_FALSE(check_required_fields(model_of("Empty", {}), {"id"}));
}

TEST(CallerClearance, VerdictComesFromTheVerifierFirstThenTheUnverifiedSlot) {
  EXPECT_EQ(current_caller_clearance(), ClearanceVerdict::absent());
  async::CallerClearanceScope none(std::uint8_t{255});
  EXPECT_EQ(current_caller_clearance(), ClearanceVerdict::absent());
  {
    async::CallerClearanceScope pii(std::uint8_t{3});
    EXPECT_EQ(current_caller_clearance(), ClearanceVerdict::verified(3));
    EXPECT_EQ(current_clearance_level(), 3);
    async::ClearanceVerdictScope absent(ClearanceVerdict::absent());
    EXPECT_EQ(current_caller_clearance(), ClearanceVerdict::absent());
    EXPECT_EQ(current_clearance_level(), 0);
  }
  async::ClearanceVerdictScope pub(ClearanceVerdict::verified(0));
  EXPECT_EQ(current_caller_clearance(), ClearanceVerdict::verified(0));
}

}  // namespace
}  // namespace verided::vantor::classification
