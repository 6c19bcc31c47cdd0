/*
 * Checks the requirement registry and the vector catalogue built into the conformance library,
 * then feeds altered documents to both loaders and compares the refusals. The registry tests wrap
 * hand-written rows in a small document whose declared totals must agree with the counts derived
 * from those rows. The catalogue tests edit the parsed built-in text, write it out again and hand
 * it to parse_catalogue. Some inputs carry two faults at once, so the expected error also fixes
 * the order of the checks.
 */
#include <gtest/gtest.h>

#include "a2a/conformance/conformance.hpp"
#include "a2a/conformance/documents.hpp"
#include "core/digest.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace verided::a2a::conformance {
namespace {

using core::json::Json;
using core::json::JsonObject;

// The default totals fit exactly one MUST row inside the JSON-RPC scope plus one SHOULD row
// outside it. Other rows need matching totals, or the self-check refuses the document before the
// behaviour under test is reached.
std::string registry_text(const std::string& rows, const std::string& totals = R"({"registry":2,"MUST":1,"SHOULD":1,"MAY":0})",
                          const std::string& scope = R"({"total":1,"MUST":1,"SHOULD":0,"MAY":0})") {
  // The extra member in target is there to show that unknown members are tolerated here, unlike in
  // the catalogue, where an unknown field is a SCHEMA error.
  return R"({"target":{"extra":[1],"requirements":[)" + rows + R"(],"totals":)" + totals + R"(,"jsonrpc_scope":)" + scope +
         "}}";
}

TEST(A2aRequirementRegistry, BuiltInDocumentCounts) {
  auto registry = load_registry();
  ASSERT_TRUE(registry) << registry.error().to_string();
  const auto all = registry->requirements(RequirementScope::All);
  const auto rpc = registry->requirements(RequirementScope::JsonRpc);
  // These counts move together with the built-in document: 129 rows in all, of which 129 - 106 =
  // 23 fall outside the JSON-RPC scope.
  EXPECT_EQ(all.size(), 129u);
  EXPECT_EQ(rpc.size(), 106u);
  EXPECT_EQ(all.front()->id, "AUTH-INTASK-001");
  // Gives the position of an id in the listing; an id that is not found gives all.size(), because
  // find_if then returns the end.
  auto at = [&](std::string_view id) {
    return std::find_if(all.begin(), all.end(), [&](const Requirement* r) { return r->id == id; }) - all.begin();
  };
  // An id with a letter suffix sorts directly after its base id's position and before the next
  // number, so 001, 001a, 002 is the expected order.
  EXPECT_LT(at("CORE-MULTI-001"), at("CORE-MULTI-001a"));
  EXPECT_LT(at("CORE-MULTI-001a"), at("CORE-MULTI-002"));
  const Requirement* probe = registry->get("DM-SERIAL-004");
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->section, "5.7");
  EXPECT_EQ(probe->title, "Required fields must be present in messages");
  EXPECT_EQ(probe->tags, (std::vector<std::string>{"data-model", "validation"}));
  for (const Requirement* r : all) {
    EXPECT_GE(r->tags.size(), 1u) << r->id;
    EXPECT_LE(r->tags.size(), 4u) << r->id;
  }
}

TEST(A2aRequirementRegistry, RefusalsOfOtherDocuments) {
  // This row has no tags and an unknown member x, and must still load: tags are optional, and a
  // row without them counts towards the JSON-RPC scope.
  const std::string must = R"({"id":"A-1","module":"m","level":"MUST","section":"1","title":"t","x":{}})";
  const std::string should_grpc = R"({"id":"B-1","module":"m","level":"SHOULD","section":"1","title":"t","tags":["grpc"]})";
  // Neither tag equals the exact lower-case text grpc, so the row stays in the JSON-RPC scope. The
  // derived total becomes 2 while the default scope declares 1, which is the mismatch expected
  // below.
  const std::string should_caps = R"({"id":"B-1","module":"m","level":"SHOULD","section":"1","title":"t","tags":["GRPC","grpc-ish"]})";
  struct Case {
    std::string text;
    std::string error;  // empty: loads
  };
  // The duplicate-id case also declares a wrong total of 9, so its expected text shows that
  // duplicates are reported before totals are compared.
  const std::vector<Case> cases{
      {registry_text(must + "," + should_grpc), ""},
      {registry_text(must + "," + should_caps), "registry self-check failed for JSON-RPC scope total: derived 2 from the rows"},
      {registry_text(must + "," + should_grpc, R"({"registry":3,"MUST":1,"SHOULD":1,"MAY":0})"),
       "registry self-check failed for registry total: derived 2 from the rows but the registry declares 3 — the "
       "denominator is not trustworthy, refusing to report"},
      {registry_text(must + "," + must, R"({"registry":9,"MUST":1,"SHOULD":1,"MAY":0})"),
       "duplicate requirement id in registry: A-1"},
      {registry_text(R"({"id":"A-1","module":"m","level":"must","section":"1","title":"t"})"),
       "vendored requirement registry failed to parse: unknown variant `must`"},
      {registry_text(R"({"id":"A-1","module":"m","level":"MUST","section":"1"})"),
       "vendored requirement registry failed to parse: missing field `title`"},
      {R"({"other":{}})", "vendored requirement registry failed to parse: missing field `target`"},
  };
  for (const Case& c : cases) {
    auto loaded = load_registry_text(c.text);
    const std::string seen = loaded ? "" : loaded.error().to_string();
    EXPECT_EQ(seen.substr(0, c.error.size()), c.error) << c.text;
    // With an empty expected error the prefix comparison above is "" against "" and passes
    // whatever was returned, so success has to be checked separately.
    if (c.error.empty()) {
      EXPECT_TRUE(loaded) << seen;
    }
  }
}

TEST(A2aConformanceCatalogue, BuiltInTextAndDigest) {
  auto text = catalogue_json();
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, kCatalogueDocument);
  EXPECT_TRUE(text->ends_with("}\n"));
  // Two checks with different jobs: this one ties the digest to the document text, while the
  // literal on the next line fails on any change to the document, even one byte, and must be
  // updated with it.
  EXPECT_EQ(*catalogue_sha256(), core::sha256_hex(kCatalogueDocument));
  EXPECT_EQ(*catalogue_sha256(), "355d46892bfca7a0bdc5268d64fecc3dd13a7d4fa8e203d9a453c6bf9bcdb965");
  auto env = parse_catalogue(*text);
  ASSERT_EQ(env->cases.size(), 3u);
  // The three cases all belong to one requirement, so 129 registry ids less that one leaves 128
  // not exported.
  EXPECT_EQ(env->coverage.not_exported_requirement_ids.size(), 128u);
}

// The built-in catalogue with one change applied to its parsed form.
std::string altered(const std::function<void(JsonObject&)>& change) {
  // Parses afresh on each call, so an edit made for one table row cannot leak into another.
  Json doc = *core::json::parse(kCatalogueDocument);
  change(doc.as_object());
  return core::json::to_text(doc);
}

// These three helpers return references into the document, so edits through them reach the text
// that altered writes out. The key must exist and hold the right kind of value, since the lookup
// result is dereferenced unchecked.
JsonObject& at(JsonObject& o, std::string_view key) { return o.find(key)->as_object(); }
Json::Array& cases_of(JsonObject& o) { return o.find("cases")->as_array(); }
JsonObject& first_case(JsonObject& o) { return cases_of(o)[0].as_object(); }

TEST(A2aConformanceCatalogue, RefusalsInTheirOrder) {
  // Shared by rows that read correctly field by field but break a rule about the case itself. The
  // part after "DM-SERIAL-004/" may not be empty or hold capitals or underscores, and section must
  // agree with the registry, which says 5.7, so 5.8 is refused.
  const std::string unsupported = "invalid vector schema: unsupported case structure or semantics";
  struct Case {
    std::string name;
    std::string text;
    std::string code;
    std::string message;  // prefix of the display text
  };
  const std::vector<Case> cases{
      {"empty text", "", "SCHEMA", "invalid vector schema: EOF while parsing a value"},
      {"extra key", altered([](JsonObject& o) { at(o, "spec").insert("extra", Json(1)); }), "SCHEMA",
       "invalid vector schema: unknown field `extra`"},
      {"capital expected", altered([](JsonObject& o) {
         // Variant names are matched with their case, so a capital letter is enough to make the
         // value unknown.
         first_case(o).find("actions")->as_array()[0].as_object().insert("expected", Json("Rejected"));
       }),
       "SCHEMA", "invalid vector schema: unknown variant `Rejected`"},
      {"trailing", std::string(kCatalogueDocument) + "x", "SCHEMA", "invalid vector schema: trailing characters"},
      {"version before empty", altered([](JsonObject& o) {
         // Wrong version and empty case list together: VERSION is expected, so the version is
         // checked first.
         o.insert("schema_version", Json("2.0"));
         o.insert("cases", Json(Json::Array{}));
       }),
       "VERSION", "unsupported vector schema or specification version"},
      {"no cases", altered([](JsonObject& o) { o.insert("cases", Json(Json::Array{})); }), "EMPTY", "empty vector catalogue"},
      {"duplicate before unknown", altered([](JsonObject& o) {
         // The copy keeps its case_id and also names an unknown requirement; DUPLICATE_CASE must
         // win over UNKNOWN_REQUIREMENT.
         Json again = cases_of(o)[0];
         again.as_object().insert("requirement_id", Json("NOPE-1"));
         cases_of(o).push_back(std::move(again));
       }),
       "DUPLICATE_CASE", "duplicate case id: DM-SERIAL-004/empty-message"},
      {"unknown requirement", altered([](JsonObject& o) {
         first_case(o).insert("requirement_id", Json("NOPE-1"));
         // The case_id changes along with requirement_id, so that a prefix mismatch is not what
         // gets the case refused.
         first_case(o).insert("case_id", Json("NOPE-1/x"));
       }),
       "UNKNOWN_REQUIREMENT", "unknown requirement: NOPE-1"},
      {"empty suffix", altered([](JsonObject& o) { first_case(o).insert("case_id", Json("DM-SERIAL-004/")); }), "SCHEMA",
       unsupported},
      {"upper-case suffix", altered([](JsonObject& o) { first_case(o).insert("case_id", Json("DM-SERIAL-004/Empty")); }),
       "SCHEMA", unsupported},
      {"underscore suffix", altered([](JsonObject& o) { first_case(o).insert("case_id", Json("DM-SERIAL-004/a_b")); }),
       "SCHEMA", unsupported},
      {"other prefix", altered([](JsonObject& o) { first_case(o).insert("case_id", Json("DM-SERIAL-005/x")); }), "SCHEMA",
       unsupported},
      {"family", altered([](JsonObject& o) { first_case(o).insert("family", Json("data-model")); }), "SCHEMA", unsupported},
      {"section", altered([](JsonObject& o) { first_case(o).insert("section", Json("5.8")); }), "SCHEMA", unsupported},
      {"setup", altered([](JsonObject& o) { first_case(o).insert("setup", Json(Json::Array{Json(1)})); }), "SCHEMA",
       unsupported},
      {"two actions", altered([](JsonObject& o) {
         // The copied action is valid by itself, so it is the number of actions that is refused.
         auto& actions = first_case(o).find("actions")->as_array();
         actions.push_back(actions[0]);
       }),
       "SCHEMA", unsupported},
      {"array input", altered([](JsonObject& o) {
         first_case(o).find("actions")->as_array()[0].as_object().insert("input", Json(Json::Array{}));
       }),
       "SCHEMA", unsupported},
      {"coverage order", altered([](JsonObject& o) {
         // The set of ids stays the same and just two neighbours trade places, which shows that
         // the list is compared in order.
         auto& ids = at(o, "coverage").find("registry_requirement_ids")->as_array();
         std::swap(ids[0], ids[1]);
       }),
       "METADATA", "inconsistent vector metadata"},
      {"observation", altered([](JsonObject& o) { at(o, "coverage").insert("observation", Json("RUN")); }), "METADATA",
       "inconsistent vector metadata"},
      {"probe", altered([](JsonObject& o) { at(o, "provenance").insert("probe", Json("DM-SERIAL-005")); }), "METADATA",
       "inconsistent vector metadata"},
      {"new case still listed as not exported", altered([](JsonObject& o) {
         // The added case is consistent in itself, with its own id and section, but coverage was
         // not updated: DM-SERIAL-005 still stands among the ids not exported. The refusal is
         // therefore METADATA and not SCHEMA.
         Json extra = cases_of(o)[0];
         JsonObject& e = extra.as_object();
         e.insert("case_id", Json("DM-SERIAL-005/x"));
         e.insert("requirement_id", Json("DM-SERIAL-005"));
         e.insert("section", Json("5.12"));
         cases_of(o).push_back(std::move(extra));
       }),
       "METADATA", "inconsistent vector metadata"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_catalogue(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().code(), c.code) << c.name << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed.error().to_string().substr(0, c.message.size()), c.message) << c.name;
  }
}

}  // namespace
}  // namespace verided::a2a::conformance
