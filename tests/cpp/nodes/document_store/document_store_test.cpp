// The document store and its node: the filter language, the update and delete scans, the
// pipeline stages, the node's input checks and outputs, per-registry sharing, and many
// threads writing one store at once.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "nodes/document_store/backend.hpp"
#include "nodes/document_store/document_store_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::document_store {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

// Each test builds its own Registry, and since the store belongs to the registry, it starts with
// no documents whatever other tests wrote. The helpers hold no state besides the node, so a test
// may call them from several threads at once.
struct Registry {
  workflow::NodeRegistry registry;
  std::unique_ptr<workflow::Node> node;
  Registry() {
    // Registration has to come before create, which looks the node up by its type name.
    register_document_store_node(registry);
    node = std::move(*registry.create("DocumentStoreNode", ValueMap{}));
  }
  workflow::NodeResult run(ValueMap inputs) const { return nodes::testing::run(*node, std::move(inputs)); }
  // For inputs that must succeed: a failure is recorded with the node's error text and an empty
  // map comes back, so the test carries on. Cases that expect a refusal go through run and
  // error_of instead.
  ValueMap ok(ValueMap inputs) const {
    auto out = run(std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  // Drops the generated id; a test that needs it calls ok and reads document_id.
  void insert(std::string collection, ValueMap document) const {
    ok({{"operation", "insert"}, {"collection", Value(collection)}, {"document", Value(std::move(document))}});
  }
  // A default-constructed Value as filter selects the whole collection, just as an empty object
  // does. Both forms are used below.
  Value find(std::string collection, Value filter) const {
    return *ok({{"operation", "find"}, {"collection", Value(collection)}, {"filter", std::move(filter)}}).find("result");
  }
  Value aggregate(std::string collection, Array pipeline) const {
    return *ok({{"operation", "aggregate"}, {"collection", Value(collection)}, {"pipeline", Value(std::move(pipeline))}})
                .find("result");
  }
};

// Ids are generated on insert and can't be predicted, so they are removed before a document is
// compared whole. The erase works on a copy.
ValueMap without_id(Value document) {
  ValueMap d = document.as_object();
  d.erase("_id");
  return d;
}

TEST(DocumentMatches, OperatorTable) {
  // The fields are picked for their kinds: an Integer beside a Float for ordering across number
  // kinds, a field that holds null against one that is absent, an empty object, and a NaN, for
  // which every ordering test is false.
  const ValueMap doc{{"age", 30}, {"score", 30.5}, {"name", "abc"}, {"tags", Array{"a"}}, {"none", nullptr},
                     {"empty", ValueMap{}}, {"nan", std::nan("")}};
  struct Case {
    ValueMap filter;
    bool matches;
  };
  // document_matches has no way to report an error, so a malformed condition, such as a $in
  // without an array or an operator mixed with a plain key, comes out as false. The node refuses
  // such filters before it scans. Where several operators are given all must hold: 30.5 passes $gt
  // 30 and $lt 31.0.
  const std::vector<Case> cases{
      {{}, true},
      {{{"age", 30}}, true},
      {{{"age", 30.0}}, false},  // an Integer never equals a Float
      {{{"age", ValueMap{{"$gte", 30}}}}, true},
      {{{"score", ValueMap{{"$gte", 30}}}}, true},
      {{{"score", ValueMap{{"$gt", 30}, {"$lt", 31.0}}}}, true},
      {{{"age", ValueMap{{"$gt", "29"}}}}, false},  // mixed kinds never order
      {{{"name", ValueMap{{"$lt", "abd"}}}}, true},
      {{{"name", ValueMap{{"$gt", "ab"}}}}, true},  // a proper prefix orders first
      {{{"nan", ValueMap{{"$lte", 1}}}}, false},
      {{{"nan", ValueMap{{"$gt", 1}}}}, false},
      {{{"missing", ValueMap{{"$ne", 1}}}}, true},
      {{{"missing", ValueMap{{"$eq", nullptr}}}}, false},
      {{{"none", ValueMap{{"$eq", nullptr}}}}, true},
      {{{"missing", ValueMap{{"$lt", 5}}}}, false},
      {{{"name", ValueMap{{"$in", Array{"abc", "x"}}}}}, true},
      {{{"tags", ValueMap{{"$in", Array{"a", "b"}}}}}, false},  // an Array field is not one of the options
      {{{"name", ValueMap{{"$in", Array{}}}}}, false},
      {{{"name", ValueMap{{"$in", "abc"}}}}, false},
      {{{"name", ValueMap{{"$regex", "^ab"}}}}, true},
      {{{"name", ValueMap{{"$regex", "b"}}}}, true},  // unanchored
      {{{"name", ValueMap{{"$regex", "^b"}}}}, false},
      {{{"name", ValueMap{{"$regex", "("}}}}, false},  // does not compile: no match, no error
      {{{"age", ValueMap{{"$regex", "3"}}}}, false},
      {{{"age", ValueMap{{"$gt", 1}, {"other", 1}}}}, false},
      {{{"age", ValueMap{{"$gt", 1}, {"$bogus", 1}}}}, false},
      {{{"empty", ValueMap{}}}, true},
      {{{"age", ValueMap{}}}, false},
      {{{"tags", Array{"a"}}}, true},
      {{{"$where", 1}}, false},  // a "$" key is a field name
  };
  // The cases carry no names, so the printed filter is what identifies a failing one.
  for (const Case& c : cases) EXPECT_EQ(document_matches(doc, c.filter), c.matches) << c.filter.debug();
}

// A scan remembers where each field sat in the last document; documents whose keys shift,
// vanish or change kind from one to the next must get the same answers as a fresh search.
TEST(DocumentMatches, ScanAnswersAsEachDocumentAlone) {
  // The near misses "regio" and "scores" check that a key is compared whole. In the fifth
  // document, taking "regio" for "region" would read "eu" and wrongly match; the real region is
  // "us". The last document follows an empty one and one with a String score, so it shows that the
  // scan recovers, and its 50 sits right on the $gte bound.
  const std::vector<ValueMap> documents{
      {{"region", "eu"}, {"score", 60}},
      {{"a", 1}, {"b", 2}, {"region", "eu"}, {"score", 70}},  // fields further on
      {{"score", 80}},                                        // region missing, score first
      {{"region", "eu"}, {"score", 10}},
      {{"a", 1}, {"regio", "eu"}, {"region", "us"}, {"score", 90}},
      {{"region", "eu"}, {"scores", 99}, {"score", 55.5}},
      {},
      {{"region", "eu"}, {"score", "60"}},
      {{"region", "eu"}, {"score", 50}},
  };
  const ValueMap filter{{"score", ValueMap{{"$gte", 50}}}, {"region", "eu"}};
  const DocumentFilter compiled(filter);
  // One Scan has to serve the whole loop, because the positions it carries from one document to
  // the next are what is being tested. Built anew for each document, it would have nothing to
  // carry.
  DocumentFilter::Scan scan(compiled);
  std::vector<bool> got, want;
  for (const ValueMap& d : documents) {
    got.push_back(scan.matches(d));
    want.push_back(document_matches(d, filter));
  }
  EXPECT_EQ(got, want);
  // Agreement alone would also pass if both paths were wrong in the same way, so the answers are
  // pinned as well.
  EXPECT_EQ(want, (std::vector<bool>{true, true, false, false, false, true, false, false, true}));
}

TEST(DocumentStoreNode, InsertFindUpdateDeleteCount) {
  Registry store;
  auto inserted = store.ok({{"operation", "insert"}, {"collection", "people"},
                            {"document", ValueMap{{"_id", "mine"}, {"name", "ann"}, {"age", 30}}}});
  // Copied out of the result, since the id is compared and searched for further down.
  const Value id = *inserted.find("document_id");
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(id.as_string().size(), 36u);
  EXPECT_NE(id, Value("mine"));  // the store owns ids
  // Compares the whole output map, so a key added to or dropped from the insert result fails here.
  EXPECT_EQ(inserted, (ValueMap{{"document_id", id}, {"success", true}, {"count", 1}, {"result", nullptr}}));
  // Bob's age is a Float while ann's is an Integer. The later steps depend on this: $gte 30 takes
  // both, but equality with 30 takes only ann.
  store.insert("people", {{"name", "bob"}, {"age", 30.0}});
  store.insert("people", {{"name", "cy"}, {"age", 41}});

  const Value by_id = store.find("people", Value(ValueMap{{"_id", id}}));
  ASSERT_EQ(by_id.as_array().size(), 1u);
  EXPECT_EQ(without_id(by_id.as_array()[0]), (ValueMap{{"name", "ann"}, {"age", 30}}));
  // A filter of another kind is refused: read as none, find would answer every document.
  for (const char* operation : {"find", "count", "delete"})
    EXPECT_EQ(error_of(store.run({{"operation", operation}, {"collection", "people"}, {"filter", "x"}})),
              "invalid input 'filter': expected an object, got a string (value not shown)");
  // So is a query operator nobody listed, or a pattern that does not compile: a condition that
  // can never hold would find, count and delete nothing without a word.
  EXPECT_EQ(error_of(store.run({{"operation", "delete"}, {"collection", "people"},
                                {"filter", ValueMap{{"age", ValueMap{{"$gtt", 1}}}}}})),
            "invalid input 'filter.age': expected one of \"$eq\", \"$ne\", \"$gt\", \"$gte\", \"$lt\", \"$lte\", \"$in\", "
            "\"$regex\", got \"$gtt\" (did you mean \"$gt\"?)");
  // rfind with position 0 can match only at the start of the text, so comparing with 0 means
  // "begins with". The rest of the message is left open.
  EXPECT_EQ(error_of(store.run({{"operation", "find"}, {"collection", "people"},
                                {"filter", ValueMap{{"age", ValueMap{{"$gt", 1}, {"other", 1}}}}}})).rfind("invalid input 'filter.age'", 0),
            0u);
  // The pattern is checked before the scan, and the message names the path down to the operator.
  // What follows "got" is not pinned.
  EXPECT_EQ(error_of(store.run({{"operation", "count"}, {"collection", "people"},
                                {"filter", ValueMap{{"name", ValueMap{{"$regex", "("}}}}}})).rfind("invalid input 'filter.name.$regex': expected a regular expression, got ", 0),
            0u);

  // The count of an update is the number of documents matched, not changed: the empty filter takes
  // all three, and an update without fields alters none of them.
  EXPECT_EQ(store.ok({{"operation", "update"}, {"collection", "people"}, {"filter", ValueMap{}}, {"update", ValueMap{}}}),
            (ValueMap{{"result", nullptr}, {"success", true}, {"count", 3}}));
  // An update merges its top-level fields into the document and has no operators of its own.
  // "$set" is therefore stored as an ordinary field holding 1, while age goes from 41 to 42 and
  // name stays.
  store.ok({{"operation", "update"}, {"collection", "people"}, {"filter", ValueMap{{"name", "cy"}}},
            {"update", ValueMap{{"$set", 1}, {"age", 42}}}});
  const Value cy = store.find("people", Value(ValueMap{{"name", "cy"}}));
  EXPECT_EQ(without_id(cy.as_array()[0]), (ValueMap{{"name", "cy"}, {"age", 42}, {"$set", 1}}));

  // The ages are now 30, 30.0 and 42, so all three pass. The number is given twice, as result and
  // as count.
  EXPECT_EQ(store.ok({{"operation", "count"}, {"collection", "people"}, {"filter", ValueMap{{"age", ValueMap{{"$gte", 30}}}}}}),
            (ValueMap{{"result", 3}, {"success", true}, {"count", 3}}));
  // Equality keeps number kinds apart, so this removes ann with her Integer 30 and leaves bob with
  // his Float 30.0.
  EXPECT_EQ(store.ok({{"operation", "delete"}, {"collection", "people"}, {"filter", ValueMap{{"age", 30}}}}),
            (ValueMap{{"result", nullptr}, {"success", true}, {"count", 1}}));
  // Order is kept by deletion; the emptied collection takes later inserts.
  const Value rest = store.find("people", Value(ValueMap{}));
  // An ASSERT, because the next line indexes the array and must not run if it is empty.
  ASSERT_EQ(rest.as_array().size(), 2u);
  EXPECT_EQ(*rest.as_array()[0].as_object().find("name"), Value("bob"));
  // An empty filter deletes everything, here bob and cy, and is not refused as a likely mistake.
  store.ok({{"operation", "delete"}, {"collection", "people"}, {"filter", ValueMap{}}});
  store.insert("people", {{"name", "dee"}});
  EXPECT_EQ(store.find("people", Value()).as_array().size(), 1u);

  // Never-written collections read as empty and are not created by update or delete.
  EXPECT_EQ(store.ok({{"operation", "find"}, {"collection", "nothing"}}),
            (ValueMap{{"result", Array{}}, {"success", true}, {"count", 0}}));
  // An empty string is accepted as a collection name; only a missing collection is an error. The
  // filter may be left out for count and find, though update requires one.
  EXPECT_EQ(store.ok({{"operation", "count"}, {"collection", ""}}).find("result")->as_integer(), 0);
}

TEST(DocumentStoreNode, InputErrors) {
  Registry store;
  struct Case {
    ValueMap inputs;
    std::string message;
  };
  // A value of the wrong kind is described by its kind only, while a misspelt operation is quoted
  // back with a suggestion. Array places count from 0: the pipeline whose first stage is valid and
  // whose second is an integer is reported at pipeline[1].
  const std::vector<Case> cases{
      {{{"collection", "c"}}, "missing required input: operation"},
      {{{"operation", 1}, {"collection", "c"}},
       "invalid input 'operation': expected a string, one of \"insert\", \"find\", \"update\", \"delete\", \"count\", "
       "\"aggregate\", got an integer (value not shown)"},
      {{{"operation", "Find"}}, "missing required input: collection"},  // the operation reads as a setting word
      {{{"operation", "upsert"}, {"collection", "c"}},
       "invalid input 'operation': expected one of \"insert\", \"find\", \"update\", \"delete\", \"count\", "
       "\"aggregate\", got \"upsert\" (did you mean \"insert\"?)"},
      {{{"operation", "insert"}, {"collection", "c"}}, "missing required input: document"},
      {{{"operation", "insert"}, {"collection", "c"}, {"document", Array{}}},
       "invalid input 'document': expected an object, got an array (value not shown)"},
      {{{"operation", "aggregate"}, {"collection", "c"}, {"pipeline", Array{ValueMap{{"$limit", 1}}, 1}}},
       "invalid input 'pipeline[1]': expected an object, got an integer (value not shown)"},
      {{{"operation", "update"}, {"collection", "c"}, {"update", ValueMap{}}}, "missing required input: filter"},
      {{{"operation", "update"}, {"collection", "c"}, {"filter", ValueMap{}}}, "missing required input: update"},
      {{{"operation", "aggregate"}, {"collection", "c"}, {"pipeline", ValueMap{}}},
       "invalid input 'pipeline': expected an array, got an object (value not shown)"},
  };
  // Messages are compared in full, so any change of wording in the node's input checks has to be
  // made here too.
  for (const Case& c : cases) EXPECT_EQ(error_of(store.run(c.inputs)), c.message) << c.inputs.debug();
  // All cases share one store, so this shows that the refused inserts left nothing behind in "c".
  EXPECT_EQ(store.find("c", Value()).as_array().size(), 0u);
}

TEST(DocumentStoreNode, PipelineStages) {
  Registry store;
  // The four documents differ in kind on purpose: k is a String twice, an Integer once and absent
  // once, and n is an Integer, a Float, an Integer and a String. They are inserted out of order,
  // so sorted output can't come from insertion order.
  store.insert("g", {{"k", "b"}, {"n", 2}});
  store.insert("g", {{"k", "a"}, {"n", 1.5}});
  store.insert("g", {{"k", 7}, {"n", 3}});
  store.insert("g", {{"n", "x"}});
  // Builds the expected output of a $group stage. Arrays compare in order, so the pairs must be
  // listed as the store returns them: a, b, null, although b was inserted before a.
  const auto groups = [](std::vector<std::pair<std::string, int>> expected) {
    Array out;
    for (auto& [key, count] : expected) out.emplace_back(ValueMap{{"_id", Value(key)}, {"count", count}});
    return Value(std::move(out));
  };
  // A key that is not a String falls into the group named by the text "null", so the document with
  // k = 7 and the one without k are counted together as 2.
  EXPECT_EQ(store.aggregate("g", {ValueMap{{"$group", ValueMap{{"_id", "$k"}}}}}), groups({{"a", 1}, {"b", 1}, {"null", 2}}));
  // The leading "$" of a group key is optional: "k" names the same field as "$k".
  EXPECT_EQ(store.aggregate("g", {ValueMap{{"$group", ValueMap{{"_id", "k"}}}}}), groups({{"a", 1}, {"b", 1}, {"null", 2}}));

  // Reduces documents to one field in their order, since the generated ids rule out comparing them
  // whole. A document lacking the field gives "-", so the array keeps one entry per document.
  const auto field_values = [](const Value& docs, std::string_view field) {
    Array out;
    for (const Value& d : docs.as_array()) {
      const Value* v = d.as_object().find(field);
      out.push_back(v == nullptr ? Value("-") : *v);
    }
    return Value(std::move(out));
  };
  // The String "x" compares equal to the numbers, so the merge leaves it where the numbers put it.
  EXPECT_EQ(field_values(store.aggregate("g", {ValueMap{{"$match", ValueMap{{"k", ValueMap{{"$ne", "zz"}}}}}},
                                               ValueMap{{"$sort", ValueMap{{"n", -1}, {"z", 1}}}}}),
                         "n"),
            Value(Array{3, 2, 1.5, "x"}));
  // Every field of a sort counts: a field no document holds ties them all, and the next decides.
  EXPECT_EQ(field_values(store.aggregate("g", {ValueMap{{"$sort", ValueMap{{"absent", 1}, {"n", 1}}}}}), "n"),
            Value(Array{1.5, 2, 3, "x"}));

  // A limit of 0 means no documents, not "no limit".
  EXPECT_EQ(store.aggregate("g", {ValueMap{{"$limit", 0}}}), Value(Array{}));
  // $count sees only what the stage before it passed on, 2 of the 4 documents, and replaces them
  // with a single document whose field is named by the stage.
  EXPECT_EQ(store.aggregate("g", {ValueMap{{"$limit", 2}}, ValueMap{{"$count", "n"}}}), Value(Array{ValueMap{{"n", 2}}}));
  // Counting a collection that was never written still gives one document, with 0, and not an
  // empty array.
  EXPECT_EQ(store.aggregate("none", {ValueMap{{"$count", "total"}}}), Value(Array{ValueMap{{"total", 0}}}));
  // Matches in a row each narrow the documents, also after a stage that is no match.
  EXPECT_EQ(field_values(store.aggregate("g", {ValueMap{{"$match", ValueMap{{"k", ValueMap{{"$ne", "zz"}}}}}},
                                               ValueMap{{"$match", ValueMap{{"n", ValueMap{{"$gt", 1}}}}}},
                                               ValueMap{{"$sort", ValueMap{{"n", 1}}}},
                                               ValueMap{{"$match", ValueMap{{"n", ValueMap{{"$lt", 3}}}}}}}),
                         "n"),
            Value(Array{1.5, 2}));
}

// A stage the store would pass over, or read otherwise than it says, is refused with its place:
// passed over, a misspelt match would answer every document.
TEST(DocumentStoreNode, PipelineStagesItCannotRunAreRefused) {
  Registry store;
  // With a document present, a stage that was wrongly accepted would have something to work on.
  store.insert("p", {{"k", "a"}, {"n", 1}});
  struct Case {
    Value stage;
    std::string message;
  };
  // The messages are written as if the stage stood first; the loop below shifts the index. The
  // cases run from the shape of a stage, through its name, to its argument. Stage names are
  // case-sensitive, and a suggestion appears only for a close spelling, so "$project" gets none.
  // Numbers must be Integers: -1.0 and 2.0 are refused for their kind, whereas 0 as a sort
  // direction and -1 as a limit are refused for their value, which is then shown.
  const std::vector<Case> cases{
      {ValueMap{}, "invalid input 'pipeline[0]': expected a stage of exactly one key, got 0 keys"},
      {ValueMap{{"$match", ValueMap{{"k", "a"}}}, {"$limit", 0}},
       "invalid input 'pipeline[0]': expected a stage of exactly one key, got 2 keys"},
      {ValueMap{{"$mach", ValueMap{{"k", "zz"}}}},
       "invalid input 'pipeline[0]': expected one of \"$match\", \"$group\", \"$sort\", \"$limit\", \"$count\", got "
       "\"$mach\" (did you mean \"$match\"?)"},
      {ValueMap{{"$Match", ValueMap{{"k", "zz"}}}},
       "invalid input 'pipeline[0]': expected one of \"$match\", \"$group\", \"$sort\", \"$limit\", \"$count\", got "
       "\"$Match\" (did you mean \"$match\"?)"},
      {ValueMap{{"$project", ValueMap{{"k", 1}}}},
       "invalid input 'pipeline[0]': expected one of \"$match\", \"$group\", \"$sort\", \"$limit\", \"$count\", got "
       "\"$project\""},
      {ValueMap{{"$match", 1}}, "invalid input 'pipeline[0].$match': expected an object, got an integer (value not shown)"},
      {ValueMap{{"$match", ValueMap{{"n", ValueMap{{"$gtt", 0}}}}}},
       "invalid input 'pipeline[0].$match.n': expected one of \"$eq\", \"$ne\", \"$gt\", \"$gte\", \"$lt\", "
       "\"$lte\", \"$in\", \"$regex\", got \"$gtt\" (did you mean \"$gt\"?)"},
      {ValueMap{{"$match", ValueMap{{"k", ValueMap{{"$in", "a"}}}}}},
       "invalid input 'pipeline[0].$match.k.$in': expected an array, got a string (value not shown)"},
      {ValueMap{{"$group", ValueMap{}}}, "missing required input: pipeline[0].$group._id"},
      {ValueMap{{"$group", ValueMap{{"_id", "$k"}, {"total", ValueMap{{"$sum", "$n"}}}}}},
       "invalid input 'pipeline[0].$group.total': expected no accumulator: a group gives its _id and count, got an "
       "accumulator"},
      {ValueMap{{"$sort", ValueMap{}}}, "invalid input 'pipeline[0].$sort': expected at least one field, got an empty object"},
      {ValueMap{{"$sort", ValueMap{{"n", "desc"}}}},
       "invalid input 'pipeline[0].$sort.n': expected 1 (ascending) or -1 (descending), got a string (value not shown)"},
      {ValueMap{{"$sort", ValueMap{{"n", -1.0}}}},
       "invalid input 'pipeline[0].$sort.n': expected 1 (ascending) or -1 (descending), got a float (value not shown)"},
      {ValueMap{{"$sort", ValueMap{{"n", 0}}}},
       "invalid input 'pipeline[0].$sort.n': expected 1 (ascending) or -1 (descending), got 0"},
      {ValueMap{{"$limit", 2.0}}, "invalid input 'pipeline[0].$limit': expected an integer of 0 or more, got a float (value not shown)"},
      {ValueMap{{"$limit", -1}}, "invalid input 'pipeline[0].$limit': expected an integer of 0 or more, got -1"},
      {ValueMap{{"$count", ""}}, "invalid input 'pipeline[0].$count': expected a field name, got an empty string"},
      {ValueMap{{"$count", 1}}, "invalid input 'pipeline[0].$count': expected a field name, got an integer (value not shown)"},
  };
  for (const Case& c : cases) {
    // A valid $limit goes first, so each case also proves that the reported index follows the
    // position of the stage and is not fixed at 0.
    auto out = store.run({{"operation", "aggregate"}, {"collection", "p"}, {"pipeline", Array{ValueMap{{"$limit", 5}}, c.stage}}});
    std::string message = c.message;
    // 11 is the length of "pipeline[0]". Every message in the table must contain that text:
    // without it find returns npos and replace throws.
    message.replace(message.find("pipeline[0]"), 11, "pipeline[1]");
    EXPECT_EQ(error_of(out), message) << c.stage.debug();
  }
}

TEST(DocumentStoreNode, RegistriesHaveSeparateStores) {
  workflow::NodeRegistry first;
  register_document_store_node(first);
  Registry second;
  // Two nodes from one registry: what a inserts, b must see. The node in second comes from another
  // registry and must still count 0.
  auto a = std::move(*first.create("DocumentStoreNode", {}));
  auto b = std::move(*first.create("DocumentStoreNode", {}));
  // If the insert failed the counts below would mean nothing, so the test stops here. An empty
  // object is a valid document.
  ASSERT_TRUE(nodes::testing::run(*a, {{"operation", "insert"}, {"collection", "c"}, {"document", ValueMap{}}}));
  auto seen = nodes::testing::run(*b, {{"operation", "count"}, {"collection", "c"}});
  EXPECT_EQ(seen->find("count")->as_integer(), 1);
  EXPECT_EQ(second.ok({{"operation", "count"}, {"collection", "c"}}).find("count")->as_integer(), 0);
}

TEST(DocumentStoreNode, ConcurrentWritersLeaveTheStoreConsistent) {
  // One node and one store are shared by all threads. The helpers check with EXPECT from the
  // worker threads, which GoogleTest supports where pthreads are available.
  Registry store;
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  // Each thread gets its own copy of t, as the loop variable changes while threads run; store is
  // taken by reference and outlives them because they are joined below.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&store, t] {
      // Every thread mixes inserts, updates, deletes and grouping reads. All its writes are tagged
      // with or filtered by its own t, so the final counts don't depend on how the threads
      // interleave.
      for (int i = 0; i < kEach; ++i) {
        // With 200 rounds, each thread puts 100 documents in "even" and 100 in "odd".
        store.insert(i % 2 == 0 ? "even" : "odd", {{"t", t}, {"i", i}});
        // Runs after the insert of the same round, so a document added at an even i is marked at
        // once, the last one at i = 198 included. In odd rounds it only marks the same documents
        // again.
        store.ok({{"operation", "update"}, {"collection", "even"}, {"filter", ValueMap{{"t", t}}},
                  {"update", ValueMap{{"seen", true}}}});
        // Removes the odd document this thread inserted nine rounds earlier: i = 10 deletes 1, and
        // i = 190 deletes 181. At i = 0 the filter asks for -9 and matches nothing, which leaves
        // 19 deletions out of 20 calls.
        if (i % 10 == 0) store.ok({{"operation", "delete"}, {"collection", "odd"}, {"filter", ValueMap{{"t", t}, {"i", i - 9}}}});
        (void)store.aggregate("even", {ValueMap{{"$group", ValueMap{{"_id", "t"}}}}});
      }
    });
  // The counts below are valid only once all writers are done. Destroying a std::thread that is
  // still joinable would also end the process.
  for (auto& thread : threads) thread.join();
  // Each thread removed the odd documents i = 1, 11, ..., 181 (19 of its 100).
  EXPECT_EQ(store.ok({{"operation", "count"}, {"collection", "odd"}}).find("count")->as_integer(), kThreads * (100 - 19));
  // Expects 8 * 100 = 800. An update lost to a concurrent write would leave a document without
  // "seen" and lower the number.
  EXPECT_EQ(store.ok({{"operation", "count"}, {"collection", "even"}, {"filter", ValueMap{{"seen", true}}}})
                .find("count")
                ->as_integer(),
            kThreads * 100);
}

}  // namespace
}  // namespace verided::nodes::document_store
