// The engine builder on real SQLite: the built engine keeps its validation layer, policy
// and slow-query threshold, discloses exactly the window's models at registration, and a
// failed connection gives the connection's error.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "vantor/classification/field_rules.hpp"
#include "vantor/connection/engine_builder.hpp"
#include "vantor/connection/engine_fixture.hpp"

namespace verided::vantor::connection {
namespace {

using namespace std::chrono_literals;
using testing::run_task;
using model::FieldDef;
using model::ModelDefinition;
using TK = model::FieldType::Kind;

// A key and one field that declares no classification.
ModelDefinition undeclared_note_model(std::string name) {
  auto m = ModelDefinition::create(name, sql::testing::unique_name("eb")).value();
  FieldDef key = FieldDef::make("id", TK::Integer);
  key.primary_key = true;
  key.classification = DataClassification::Public;
  m.add_field(std::move(key)).add_field(FieldDef::make("note", TK::Text));
  return m;
}

// The registered, bound definition of the model named `name`.
ModelDefinition registered(Engine& engine, ModelDefinition m) {
  const std::string name = m.name;
  auto done = engine.models().register_model(std::move(m));
  EXPECT_TRUE(done) << done.error().to_string();
  for (auto& r : engine.models().models())
    if (r.name == name) return r;
  ADD_FAILURE() << "not registered: " << name;
  return undeclared_note_model(name);
}

TEST(EngineBuilderTest, BuiltEngineKeepsItsSettingsAndDisclosesOnlyWindowModels) {
  sql::testing::TempDir dir;
  auto layer = std::make_shared<const validation::ValidationLayer>();
  auto policy = std::make_shared<const classification::DataClassificationPolicy>(
      classification::DataClassificationPolicy{true, DataClassification::PII});
  VantorEngineBuilder builder("sqlite://" + dir.file("built.db"));
  builder.slow_query_threshold(250ms).migration_window({"Order"}).validation(layer).classification(policy);
  auto built = run_task(builder.build());
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->validation, layer);
  EXPECT_EQ(built->classification, policy);
  EXPECT_EQ(built->slow_query_threshold, 250ms);

  const core::ValueMap row{{"id", core::Value(1)}, {"note", core::Value("plain words")}};
  const ModelDefinition order = registered(*built->engine, undeclared_note_model("Order"));
  const ModelDefinition other = registered(*built->engine, undeclared_note_model("Invoice"));
  // At the lowest clearance the window's model reads its undeclared field in plain text and
  // any other model's undeclared field stays masked (it counts as the highest level).
  const auto seen_order = classification::mask_record_fields(order, row, 0);
  const auto seen_other = classification::mask_record_fields(other, row, 0);
  EXPECT_EQ(seen_order.find("note")->as_string().view(), "plain words");
  EXPECT_NE(seen_other.find("note")->as_string().view(), "plain words");
  run_task(built->engine->close());
}

TEST(EngineBuilderTest, DefaultsAndSettingsAfterBuildDoNotReachTheBuiltEngine) {
  VantorEngineBuilder builder("sqlite::memory:");
  EXPECT_EQ(builder.config().migration_window, std::set<std::string>{});
  auto first = builder.build();  // holds its own copy of the settings
  builder.migration_window({"Order"}).validation(std::make_shared<const validation::ValidationLayer>());
  auto built = run_task(std::move(first));
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->validation, nullptr);
  EXPECT_EQ(built->classification, nullptr);
  EXPECT_EQ(built->slow_query_threshold, 1000ms);
  EXPECT_EQ(registered(*built->engine, undeclared_note_model("Order")).migration_window_fields(),
            std::vector<std::string>{});
  run_task(built->engine->close());
}

TEST(EngineBuilderTest, FailedConnectionGivesTheConnectionError) {
  auto built = run_task(VantorEngineBuilder("postgres://postgres@127.0.0.1:1/test").build());
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().to_string().find("failed to create primary connection pool"), std::string::npos);
}

}  // namespace
}  // namespace verided::vantor::connection
