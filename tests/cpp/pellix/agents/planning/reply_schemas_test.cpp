// The reply schemas the planning engines send, as the model reads them: every object's
// members in ascending name order, integers and floats in their own forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "pellix/agents/planning/reply_schemas.hpp"

namespace verided::pellix::agents {
namespace {

// Compares the compact text of the five schemas byte by byte, so a changed name, number form or
// order shows up as a difference.
TEST(ReplySchemas, EachSchemaIsWrittenExactly) {
  struct Case {
    std::string name;
    core::json::Json schema;
    std::string text;
  };
  // Object members are sorted by name, but arrays keep their given order: in the design schema
  // `properties` starts with `capabilities` while `required` starts with `name`. Bounds keep their
  // number form, with 0.0 and 1.0 for the complexity and a plain 0 for indices. Some members are
  // offered without being required, such as `system_prompt` and `optional_nodes`. A recomposition
  // action requires only `type`, because one flat object describes all six action types.
  const std::vector<Case> cases = {
      {"decomposition", decomposition_schema(),
       R"({"properties":{"subtasks":{"items":{"properties":{"capabilities":{"items":{"type":"string"},"type":"array"},)"
       R"("complexity":{"maximum":1.0,"minimum":0.0,"type":"number"},)"
       R"("dependencies":{"items":{"minimum":0,"type":"integer"},"type":"array"},"description":{"type":"string"},)"
       R"("required_context_keys":{"items":{"type":"string"},"type":"array"}},)"
       R"("required":["description","capabilities","complexity","dependencies","required_context_keys"],)"
       R"("type":"object"},"type":"array"}},"required":["subtasks"],"type":"object"})"},
      {"design", design_schema(),
       R"({"properties":{"capabilities":{"items":{"type":"string"},"type":"array"},"description":{"type":"string"},)"
       R"("name":{"type":"string"},"system_prompt":{"type":"string"},"tool_ids":{"items":{"type":"string"},)"
       R"("type":"array"}},"required":["name","description","capabilities","tool_ids"],"type":"object"})"},
      {"diagnosis", diagnosis_schema(),
       R"({"properties":{"category":{"enum":["TRANSIENT","PERMANENT","RESOURCE","DEPENDENCY","CONFIGURATION"],)"
       R"("type":"string"},"context":{"type":"object"},"retryable":{"type":"boolean"},)"
       R"("root_cause":{"type":"string"},"suggested_strategy":{"enum":["RETRY","REPLACE","SKIP","RESTRUCTURE",)"
       R"("ABORT"],"type":"string"}},"required":["category","root_cause","suggested_strategy","retryable",)"
       R"("context"],"type":"object"})"},
      {"recomposition", recomposition_schema(),
       R"({"properties":{"actions":{"items":{"properties":{"capabilities":{"items":{"type":"string"},)"
       R"("type":"array"},"depends_on":{"items":{"type":"string"},"type":"array"},)"
       R"("description":{"type":"string"},"new_capabilities":{"items":{"type":"string"},"type":"array"},)"
       R"("new_description":{"type":"string"},"node_id":{"type":"string"},"old_node_id":{"type":"string"},)"
       R"("reason":{"type":"string"},"type":{"enum":["retry_node","replace_node","skip_node","add_node",)"
       R"("remove_node","abort_plan"],"type":"string"}},"required":["type"],"type":"object"},"type":"array"},)"
       R"("description":{"type":"string"},"strategy":{"enum":["RETRY","REPLACE","SKIP","RESTRUCTURE","ABORT"],)"
       R"("type":"string"}},"required":["strategy","description","actions"],"type":"object"})"},
      {"composition", composition_schema(),
       R"({"properties":{"edges":{"items":{"properties":{"edge_type":{"enum":["data_dependency",)"
       R"("completion_dependency"],"type":"string"},"from_index":{"minimum":0,"type":"integer"},)"
       R"("to_index":{"minimum":0,"type":"integer"}},"required":["from_index","to_index","edge_type"],)"
       R"("type":"object"},"type":"array"},"name":{"type":"string"},"optional_nodes":{"items":{"minimum":0,)"
       R"("type":"integer"},"type":"array"}},"required":["name","edges"],"type":"object"})"},
  };
  // A mismatch does not end the loop, so one run reports every differing schema by name.
  for (const auto& c : cases) EXPECT_EQ(core::json::to_text(c.schema), c.text) << c.name;
}

// The indented form matters because the planning requests put it into the prompt after the user's
// text. It must list members in the same order as the compact form.
TEST(ReplySchemas, TheIndentedFormListsMembersInNameOrder) {
  const std::string text = core::json::to_pretty_text(design_schema());
  // Tests only the beginning of the text, since a backward search from position 0 can match
  // nowhere else. That is enough to fix the indentation of two spaces per level, the line break
  // after each opening brace and `capabilities` coming before `description`.
  EXPECT_EQ(text.rfind("{\n  \"properties\": {\n    \"capabilities\": {\n      \"items\": {\n        \"type\": "
                       "\"string\"\n      },\n      \"type\": \"array\"\n    },\n    \"description\": {",
                       0),
            0u)
      << text;
}

}  // namespace
}  // namespace verided::pellix::agents
