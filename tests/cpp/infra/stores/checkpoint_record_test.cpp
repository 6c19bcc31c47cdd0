#include <gtest/gtest.h>

#include "infra/stores/workflow_checkpoint.hpp"
#include "core/uuid.hpp"

namespace verided::infra {
namespace {

WorkflowCheckpoint sample() {
  WorkflowCheckpoint c;
  c.checkpoint_id = "c1";
  c.run_id = "r1";
  c.workflow_hash = "00112233aabbccdd";
  c.completed_nodes["a"] = core::ValueMap{{"x", 1}, {"b", core::Value(core::SharedBytes(std::string_view("hi")))}, {"f", 0.5}};
  c.pending_node_ids = {"b", "c"};
  c.workflow_inputs = core::ValueMap{{"z", "last"}, {"a", true}};
  c.current_level = 1;
  c.created_at = "2024-05-01T12:00:00Z";
  CheckpointGateRecord gates;
  gates.skipped["n2"] = SkipReason::transitively_gated("n1");
  gates.skipped["n1"] = SkipReason::gate_closed();
  gates.inert_gates = InertGates::complete({"g2", "g1"});
  c.gate_record = gates;
  return c;
}

TEST(WorkflowCheckpoint, FreshCheckpointHasV4IdGateRecordAndNoCyclePosition) {
  const auto c = WorkflowCheckpoint::create("run", "hash");
  auto id = core::Uuid::parse(c.checkpoint_id);
  ASSERT_TRUE(id);
  EXPECT_EQ(c.checkpoint_id.size(), 36u);
  EXPECT_EQ(id->version(), 4);
  EXPECT_EQ(c.checkpoint_id, id->to_string());  // lower case
  EXPECT_EQ(c.version, 2u);
  EXPECT_EQ(c.created_at.size(), 20u);
  EXPECT_EQ(c.created_at.back(), 'Z');
  EXPECT_NE(WorkflowCheckpoint::create("run", "hash").checkpoint_id, c.checkpoint_id);

  const std::string text = encode_checkpoint(c);
  EXPECT_NE(text.find(",\"version\":2,\"gate_record\":{\"skipped\":{},\"inert_gates\":[]}}"), std::string::npos) << text;
  EXPECT_EQ(text.find("cycle_position"), std::string::npos);
}

TEST(WorkflowCheckpoint, EncodesCompactlyInFieldOrder) {
  auto c = sample();
  c.cycle_position = CheckpointCyclePosition{3, 4294967295u};
  EXPECT_EQ(encode_checkpoint(c),
            "{\"checkpoint_id\":\"c1\",\"run_id\":\"r1\",\"workflow_hash\":\"00112233aabbccdd\","
            "\"completed_nodes\":{\"a\":{\"b\":\"aGk=\",\"f\":0.5,\"x\":1}},\"pending_node_ids\":[\"b\",\"c\"],"
            "\"workflow_inputs\":{\"a\":true,\"z\":\"last\"},\"current_level\":1,\"created_at\":\"2024-05-01T12:00:00Z\","
            "\"version\":2,\"gate_record\":{\"skipped\":{\"n1\":\"GateClosed\",\"n2\":{\"TransitivelyGated\":{\"via\":"
            "\"n1\"}}},\"inert_gates\":[\"g1\",\"g2\"]},\"cycle_position\":{\"cycle_id\":3,\"next_iteration\":"
            "4294967295}}");
  c.gate_record->inert_gates = InertGates::incomplete_below_resume({"k"});
  EXPECT_NE(encode_checkpoint(c).find("\"inert_gates\":{\"incomplete_below_resume\":[\"k\"]}"), std::string::npos);
}

TEST(WorkflowCheckpoint, RoundTripsAndLosesOnlyWhatJsonCannotHold) {
  auto c = sample();
  c.completed_nodes["a"].insert("nan", core::Value(std::numeric_limits<double>::quiet_NaN()));
  c.cycle_position = CheckpointCyclePosition{1, 2};
  auto back = decode_checkpoint(encode_checkpoint(c));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->completed_nodes["a"].find("b")->as_string().view(), "aGk=");  // bytes come back as text
  EXPECT_TRUE(back->completed_nodes["a"].find("nan")->is_null());
  EXPECT_EQ(back->gate_record, c.gate_record);
  EXPECT_EQ(back->cycle_position, c.cycle_position);
  EXPECT_EQ(back->pending_node_ids, c.pending_node_ids);
  EXPECT_EQ(back->workflow_inputs, c.workflow_inputs);
  EXPECT_EQ(encode_checkpoint(*back), encode_checkpoint(*back));
}

std::string base_without(std::string_view key) {
  std::string fields[] = {"\"checkpoint_id\":\"c\"", "\"run_id\":\"r\"", "\"workflow_hash\":\"h\"",
                          "\"completed_nodes\":{}", "\"pending_node_ids\":[]", "\"workflow_inputs\":{}",
                          "\"current_level\":0", "\"created_at\":\"t\"", "\"version\":2"};
  std::string out = "{";
  for (const auto& f : fields) {
    if (f.find(std::string("\"") + std::string(key) + "\"") == 0) continue;
    if (out.size() > 1) out += ",";
    out += f;
  }
  return out;
}

std::string with(std::string_view extra) { return base_without("-") + "," + std::string(extra) + "}"; }

TEST(WorkflowCheckpoint, DecodingAcceptsTheRecordForms) {
  // No gate record, null gate record, unknown keys at every level, a later version.
  for (const std::string& text :
       {base_without("-") + "}", with("\"gate_record\":null"), with("\"extra\":[1,{\"x\":2}]"),
        with("\"gate_record\":{\"skipped\":{},\"inert_gates\":[],\"future\":1}")}) {
    auto c = decode_checkpoint(text);
    ASSERT_TRUE(c) << text << " -> " << c.error().to_string();
  }
  EXPECT_FALSE(decode_checkpoint(with("\"gate_record\":null"))->gate_record);
  auto v7 = decode_checkpoint(base_without("version") + ",\"version\":7}");
  ASSERT_TRUE(v7);
  EXPECT_EQ(v7->version, 7u);

  auto array_form = decode_checkpoint(
      R"(["c","r","h",{},["a"],{},2,"t",2,[{"n":"GateClosed"},{"incomplete_below_resume":[]}],[1,2]])");
  ASSERT_TRUE(array_form) << array_form.error().to_string();
  EXPECT_EQ(array_form->current_level, 2u);
  EXPECT_EQ(array_form->gate_record->inert_gates, InertGates::incomplete_below_resume({}));
  EXPECT_EQ(array_form->cycle_position, (CheckpointCyclePosition{1, 2}));

  auto dupes = decode_checkpoint(with(R"("gate_record":{"skipped":{"x":{"TransitivelyGated":["v"]}},"inert_gates":["b","a","a"]})"));
  ASSERT_TRUE(dupes) << dupes.error().to_string();
  EXPECT_EQ(dupes->gate_record->inert_gates, InertGates::complete({"a", "b"}));
  EXPECT_EQ(dupes->gate_record->skipped.at("x"), SkipReason::transitively_gated("v"));
  EXPECT_NE(encode_checkpoint(*dupes).find("\"inert_gates\":[\"a\",\"b\"]"), std::string::npos);
}

TEST(WorkflowCheckpoint, DecodingErrorsCarryTheReaderTexts) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {base_without("version") + "}", "missing field `version`"},
      {with("\"run_id\":\"again\""), "duplicate field `run_id`"},
      {"[\"c\"]", "invalid length 1, expected struct WorkflowCheckpoint with 11 elements"},
      // The optional records may be left out of the object form only: a short array is cut off.
      {R"(["c","r","h",{},[],{},2,"t",2])", "invalid length 9, expected struct WorkflowCheckpoint with 11 elements"},
      {R"(["c","r","h",{},[],{},2,"t",2,null])",
       "invalid length 10, expected struct WorkflowCheckpoint with 11 elements"},
      {with(R"("gate_record":{"skipped":{},"inert_gates":{}})"),
       "data did not match any variant of untagged enum InertGates"},
      {with(R"("gate_record":{"skipped":{"n":{"TransitivelyGated":{}}},"inert_gates":[]})"), "missing field `via`"},
      {with(R"("gate_record":{"skipped":{"n":"Closed"},"inert_gates":[]})"),
       "unknown variant `Closed`, expected `GateClosed` or `TransitivelyGated`"},
      {with(R"("gate_record":{"skipped":{"n":"TransitivelyGated"},"inert_gates":[]})"),
       "invalid type: unit variant, expected struct variant SkipReason::TransitivelyGated"},
      {with(R"("gate_record":{"skipped":{"n":{"TransitivelyGated":[]}},"inert_gates":[]})"),
       "invalid length 0, expected struct variant SkipReason::TransitivelyGated with 1 element"},
      {with(R"("gate_record":[{}])"), "invalid length 1, expected struct CheckpointGateRecord with 2 elements"},
      {with(R"("cycle_position":{"cycle_id":1})"), "missing field `next_iteration`"},
      {base_without("current_level") + ",\"current_level\":-1}", "invalid value: integer `-1`, expected u64"},
      {base_without("version") + ",\"version\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {base_without("pending_node_ids") + ",\"pending_node_ids\":{}}", "invalid type: map, expected a sequence"},
      {base_without("completed_nodes") + ",\"completed_nodes\":[]}", "invalid type: sequence, expected a map"},
      {"\"x\"", "invalid type: string \"x\", expected struct WorkflowCheckpoint"},
  };
  for (const auto& c : cases) {
    auto r = decode_checkpoint(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(CheckpointFault, TextsAndDebugForms) {
  EXPECT_EQ(CheckpointFault::unsupported_version(7).message(), "format version 7 is not supported");
  EXPECT_EQ(CheckpointFault::version_field_mismatch().message(),
            "its format version and its gate record disagree (hand-edited or corrupt)");
  EXPECT_EQ(CheckpointFault::predates_gate_record("n").message(),
            "it predates the gate record (format 1) and node 'n' below the resume level did not complete, so whether "
            "the run declined it cannot be known; restart the run from the beginning and delete this run's "
            "checkpoints");
  EXPECT_EQ(CheckpointFault::inconsistent_record("n").message(),
            "its gate record names node 'n', which the checkpoint contradicts (absent from the workflow, or recorded "
            "as both declined and completed)");
  EXPECT_EQ(CheckpointFault::predates_gate_record("n").debug(), "PredatesGateRecord { unfinished_node_id: \"n\" }");
  EXPECT_EQ(CheckpointFault::unsupported_version(7).debug(), "UnsupportedVersion(7)");
}

TEST(Uuid, ParsesEveryTextFormAndRendersLowerCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const std::string& text : {canonical, std::string("67E5504410B1426F9247BB680E5FE0C8"),
                                   "{" + canonical + "}", "urn:uuid:" + canonical}) {
    auto id = core::Uuid::parse(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(id->to_string(), canonical);
  }
  for (const char* bad : {"run-1", "", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044x10b1-426f-9247-bb680e5fe0c8",
                          "(67e55044-10b1-426f-9247-bb680e5fe0c8)"}) {
    EXPECT_FALSE(core::Uuid::parse(bad)) << bad;
  }
  const core::Uuid v4 = core::Uuid::new_v4();
  EXPECT_EQ(v4.version(), 4);
  EXPECT_EQ(v4.bytes()[8] & 0xC0, 0x80);
}

}  // namespace
}  // namespace verided::infra
