// DataLineageNode: recording, the two walks (worked example, cycles, unrecorded parents,
// replacement) and the refusals. The store is shared by the whole binary, so every test
// names its entities with a prefix of its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/uuid.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::enterprise {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

// Builds a transform_chain element in the exact shape get_lineage returns, so that whole chains
// can be compared at once.
Value chain_entry(std::string_view id, Array sources, std::string_view transform) {
  return Value(ValueMap{{"data_id", id}, {"source_ids", std::move(sources)}, {"transform_type", transform}});
}

// Wraps the four operations so that tests can use short names such as "A". The helpers add the
// prefix on the way in, and impact() takes it off again on the way out.
class DataLineageTest : public ::testing::Test {
 protected:
  ValueMap ok(ValueMap inputs) const {
    auto out = run(*node_, std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  std::string id(std::string_view name) const { return prefix_ + std::string(name); }
  void source(std::string_view name) { ok({{"operation", "record_source"}, {"data_id", id(name)}}); }
  // Records an entity with its parents. The parents get the same prefix as the entity itself;
  // without it the edges would point to names that no other helper uses.
  void transform(std::string_view name, std::vector<std::string_view> parents, std::string_view type) {
    Array sources;
    for (std::string_view parent : parents) sources.push_back(Value(id(parent)));
    ok({{"operation", "record_transform"}, {"data_id", id(name)}, {"source_ids", sources}, {"transform_type", type}});
  }
  ValueMap lineage(std::string_view name) { return ok({{"operation", "get_lineage"}, {"data_id", id(name)}}); }
  // Returns the descendants as short names in sorted order, so the tests state which entities are
  // affected without depending on the order in which the walk meets them.
  std::vector<std::string> impact(std::string_view name) {
    std::vector<std::string> out;
    // Kept in a named variable because the loop below refers to the array inside it; a temporary
    // could be gone before the first element is read.
    const ValueMap found = ok({{"operation", "get_impact"}, {"data_id", id(name)}});
    for (const Value& v : found.find("descendants")->as_array())
      out.emplace_back(v.as_string().view().substr(prefix_.size()));
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<workflow::NodeFactory> factory_ = data_lineage_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
  // A new UUID for every test object, since gtest builds one fixture per test. It keeps entities
  // recorded by other tests, or by a repeated run in the same process, out of these walks.
  std::string prefix_ = core::Uuid::new_v4().to_string() + "/";
};

TEST_F(DataLineageTest, WorkedExampleWalksAncestryAndImpact) {
  // The graph is a small diamond: B comes from A, and C comes from both A and B, so A can be
  // reached from C by two paths.
  source("A");
  transform("B", {"A"}, "clean");
  transform("C", {"A", "B"}, "join");
  // A appears once in the ancestry despite the two paths. The order is pinned as well: B precedes
  // A although C names A first, and the chain begins with the queried entity itself.
  EXPECT_EQ(lineage("C"),
            (ValueMap{{"lineage_id", id("C")},
                      {"ancestry", Array{id("B"), id("A")}},
                      {"descendants", Array{}},
                      {"transform_chain", Array{chain_entry(id("C"), Array{id("A"), id("B")}, "join"),
                                                chain_entry(id("B"), Array{id("A")}, "clean"),
                                                chain_entry(id("A"), Array{}, "source")}}}));
  // C is affected both directly and through B but is listed once. Nothing is derived from C, so
  // its own impact is empty.
  EXPECT_EQ(impact("A"), (std::vector<std::string>{"B", "C"}));
  EXPECT_TRUE(impact("C").empty());
}

TEST_F(DataLineageTest, CyclesEndAndUnrecordedParentsStayUnlisted) {
  // Sets up an entity that is its own parent, and X and Y which are each other's parents. A walk
  // that did not remember where it had been would not end on either.
  transform("self", {"self"}, "loop");
  transform("X", {"Y"}, "t");
  transform("Y", {"X", "ghost"}, "u");
  // The starting entity is left out of its own ancestry and impact, even when a cycle leads back
  // to it.
  EXPECT_EQ(*lineage("self").find("ancestry"), Value(Array{}));
  EXPECT_TRUE(impact("self").empty());
  EXPECT_EQ(*lineage("X").find("ancestry"), Value(Array{id("Y")}));  // ghost has no record
  EXPECT_EQ(impact("X"), (std::vector<std::string>{"Y"}));
  // The entity "ghost" was never recorded, but Y names it as a parent and X is derived from Y, so
  // the walk downwards still finds both.
  EXPECT_EQ(impact("ghost"), (std::vector<std::string>{"X", "Y"}));
  // A missing transform type is recorded as "unknown"; a second recording replaces the first.
  ok({{"operation", "record_transform"}, {"data_id", id("X")}, {"source_ids", Array{id("P")}}});
  // The single entry shows that the old parent Y is gone from X's record, and that P, which has no
  // record, adds no entry of its own.
  EXPECT_EQ(*lineage("X").find("transform_chain"), Value(Array{chain_entry(id("X"), Array{id("P")}, "unknown")}));
  // Replacing the record must also remove the link from Y down to X; if it stayed, X would still
  // be listed here.
  EXPECT_TRUE(impact("Y").empty());
}

TEST_F(DataLineageTest, WithoutADataIdAFreshUuidIsUsedAndSourcesIgnoreParents) {
  // Passes parents and a transform type that a source does not have. The query below expects an
  // entry with no sources and the type "source", so both were ignored.
  const ValueMap recorded =
      ok({{"operation", "record_source"}, {"source_ids", Array{"p"}}, {"transform_type", "clean"}});
  const std::string fresh(recorded.find("lineage_id")->as_string().view());
  ASSERT_TRUE(core::Uuid::parse(fresh));
  EXPECT_EQ(*ok({{"operation", "get_lineage"}, {"data_id", fresh}}).find("transform_chain"),
            Value(Array{chain_entry(fresh, Array{}, "source")}));
  // A query without an id is no error either: it gets a new UUID of its own, which has no record
  // and hence no descendants.
  const ValueMap query = ok({{"operation", "get_impact"}});
  EXPECT_NE(*query.find("lineage_id"), Value(fresh));
  EXPECT_EQ(*query.find("descendants"), Value(Array{}));
}

TEST_F(DataLineageTest, RefusalsChangeNothing) {
  const std::string parents_error =
      "invalid input 'source_ids': expected non-empty array of source IDs, got empty array";
  // " Record-Transform" gets as far as the complaint about parents, which proves that the
  // operation is matched regardless of case, outer spaces and hyphens. A missing and an empty
  // source list give the same message.
  const std::vector<std::pair<ValueMap, std::string>> cases{
      {{{"data_id", id("R")}}, "missing required input: operation"},
      {{{"operation", 3}}, "invalid input 'operation': expected a string, one of \"record_transform\", \"record_source\", \"get_lineage\", \"get_impact\", got an integer (value not shown)"},
      {{{"operation", "Get_linage"}},
       "invalid input 'operation': expected one of \"record_transform\", \"record_source\", \"get_lineage\", \"get_impact\", got \"Get_linage\" (did you mean \"get_lineage\"?)"},
      {{{"operation", " Record-Transform"}, {"data_id", id("R")}}, parents_error},
      {{{"operation", "record_transform"}, {"data_id", id("R")}}, parents_error},
      {{{"operation", "record_transform"}, {"data_id", id("R")}, {"source_ids", Array{}}}, parents_error},
      // A parent id that is no string is refused, never dropped from the list.
      {{{"operation", "record_transform"}, {"data_id", id("R")}, {"source_ids", Array{id("A"), 1}}},
       "invalid input 'source_ids[1]': expected a string, got an integer (value not shown)"},
      {{{"operation", "record_transform"}, {"data_id", id("R")}, {"source_ids", "A"}},
       "invalid input 'source_ids': expected an array of strings, got a string (value not shown)"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node_, inputs)), message) << inputs.debug();
  // Most of the cases above aim at R, one with a valid first parent. An empty chain shows that
  // none of them left a record, not even a partial one.
  EXPECT_EQ(*lineage("R").find("transform_chain"), Value(Array{}));
}

}  // namespace
}  // namespace verided::nodes::enterprise
