// Stored-row readers and decoders, the JSON forms of the result records, the error texts
// and the scrubbing of client texts.
#include "distill/row_readers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "distill/error.hpp"
#include "distill/records.hpp"
#include "distill/store_write.hpp"

namespace verided::distill {
namespace {

using core::Value;
using core::ValueMap;

TEST(RowReaders, RequiredAndListColumns) {
  // The row mixes a stored null, a number, JSON texts and a native array, so that each reader
  // meets both the type it wants and types it must refuse.
  ValueMap row{{"model", Value()}, {"n", Value(5)}, {"empty", Value("[]")}, {"obj", Value("{}")},
               {"nums", Value("[1]")}, {"arr", Value(core::Array{Value("a"), Value(5)})}};
  // A stored null is reported as Some(Null) and an absent column as None, so the message tells the
  // two apart.
  EXPECT_EQ(read_required_text(row, "Embedding", "model").error().to_string(),
            "retrieval failed: Embedding.model: expected a string column, got Some(Null)");
  EXPECT_EQ(read_required_text(row, "Embedding", "absent").error().to_string(),
            "retrieval failed: Embedding.absent: expected a string column, got None");
  // Optional covers the absence of a value, not its type: an integer is still turned down.
  EXPECT_FALSE(read_optional_text(row, "X", "n"));
  // The text "[]" is a proper empty list and not a failure.
  EXPECT_TRUE(read_text_list(row, "IndexEntry", "empty")->empty());
  // Only the prefix is compared, because the rest of the message comes from the JSON parser. An
  // object and an array of numbers are both valid JSON, yet neither is an array of strings.
  EXPECT_TRUE(read_text_list(row, "IndexEntry", "obj").error().to_string().starts_with(
      "retrieval failed: IndexEntry.obj: malformed JSON string array: "));
  EXPECT_TRUE(read_text_list(row, "IndexEntry", "nums").error().to_string().starts_with(
      "retrieval failed: IndexEntry.nums: malformed JSON string array: "));
  // A native array is accepted as well as JSON text, but its elements are checked one by one, and
  // the first wrong one is shown with its type.
  EXPECT_EQ(read_text_list(row, "IndexEntry", "arr").error().to_string(),
            "retrieval failed: IndexEntry.arr: array element is not a string: Integer(5)");
  EXPECT_EQ(read_text_list(row, "IndexEntry", "n").error().to_string(),
            "retrieval failed: IndexEntry.n: expected a JSON string-array column, got Some(Integer(5))");
}

TEST(RowReaders, VectorLiterals) {
  // Spaces around brackets and numbers, and exponent notation, decode to the same two values.
  for (std::string text : {"[1,0.5]", " [ 1 , 0.5 ] ", "[1e0,5e-1]"})
    EXPECT_EQ(*decode_vector_column(ValueMap{{"vector", Value(text)}}), (std::vector<double>{1, 0.5})) << text;
  // An empty vector is a valid literal, with or without a space inside the brackets.
  for (std::string text : {"[]", "[ ]"}) EXPECT_TRUE(decode_vector_column(ValueMap{{"vector", Value(text)}})->empty());
  EXPECT_EQ(decode_vector_column(ValueMap{{"vector", Value("1,2")}}).error().to_string(),
            "retrieval failed: Embedding.vector decode failed: literal not bracketed as `[..]` (content elided)");
  // An empty element, an infinity and a NaN share one message. It leaves out the literal because
  // stored vectors are treated as content that must not appear in errors.
  for (std::string text : {"[1,,2]", "[1,inf]", "[1,NaN]"})
    EXPECT_EQ(decode_vector_column(ValueMap{{"vector", Value(text)}}).error().to_string(),
              "retrieval failed: Embedding.vector decode failed: a literal element is not a finite number (content "
              "elided)")
        << text;
  // Here only the type is named, while the list reader above prints the value Integer(5) in full.
  EXPECT_EQ(decode_vector_column(ValueMap{{"vector", Value(3)}}).error().to_string(),
            "retrieval failed: Embedding.vector: expected a string column, got <integer> (value elided \u2014 "
            "embedding content)");
  // The match is case-sensitive: the stored form is "distilled".
  EXPECT_EQ(decode_coverage_status("Distilled").error().to_string(),
            "retrieval failed: IndexEntry.coverage_status: unrecognized value 'Distilled'");
}

TEST(Records, JsonFormsAndRows) {
  // Empty lists and zero counters are written out rather than left out, so a reader of the JSON
  // finds each key present.
  EXPECT_EQ(to_json(DistillOutcome{}),
            R"({"artifacts":[],"specs":[],"chunks":[],"descriptions":[],"anchors":[],"coverage":)"
            R"({"distilled_clusters":0,"fallback_chunked_clusters":0,"boilerplate_dropped_spans":0}})");
  // JSON has no NaN, so such a score is written as null. The reader at the end of this suite
  // refuses a null score, which means this record can't be read back.
  RetrieveResult result{{RankedChunk{"c", std::nan(""), {"a §1", AnchorOrigin::HandAuthored}, "d", CoverageStatus::Distilled}}};
  EXPECT_EQ(to_json(result),
            R"({"ranked":[{"chunk_id":"c","score":null,"anchor":{"anchor":"a §1","origin":"hand-authored"},)"
            R"("description":"d","coverage_status":"distilled"}]})");
  // The fields are filled by position, so a new or moved field in the struct shifts these values.
  // The nullopt is the framework tag.
  IndexEntry entry{"i", "d", {"a", "b"}, {}, "s", std::nullopt, "distilled", "public", "build", "scoped"};
  auto row = store_write::index_entry_row(entry);
  // An unset tag leaves its column out of the row instead of storing a null. Lists, by contrast,
  // are stored as JSON text, even when empty.
  EXPECT_FALSE(row.contains("framework_tag"));
  EXPECT_EQ(row.find("chunk_refs")->as_string(), R"(["a","b"])");
  EXPECT_EQ(row.find("accountability_anchors")->as_string(), "[]");
  // The new refs {b, a} and the stored refs {c, a} are joined, sorted and stripped of repeats,
  // giving a, b, c. A fixed order makes the stored text independent of the order of arrival.
  auto merged = store_write::merge_chunk_refs({"b", "a"}, ValueMap{{"chunk_refs", Value(R"(["c","a"])")}});
  EXPECT_EQ(*merged, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(DistillErrors, MessagesAndClasses) {
  // The second argument fills the variable part of the message, here the word before "mismatch",
  // and with_context puts the failed step in front.
  DistillError mismatch(DistillError::Kind::EngineRetrieverMismatch, "space");
  EXPECT_EQ(mismatch.with_context("compose engine failed"),
            "compose engine failed: engine/retriever space mismatch: the composed engine's write-side space does not "
            "match the retriever's read-side space (fail-closed \u2014 reconcile them at construction)");
  EXPECT_EQ(DistillError(DistillError::Kind::TenantScopeRequired).py_class(), DistillError::PyClass::RuntimeError);
  EXPECT_EQ(DistillError(DistillError::Kind::UnknownIngest, "x").with_context("confirm failed"),
            "confirm failed: confirm-ledger: unknown ingest 'x' (never staged)");
  // Store errors about tenancy and read errors about denied access keep a kind of their own, so
  // callers can tell them from a general failure.
  EXPECT_EQ(fold_store_error(vantor::VantorError::TenantRequired{"Chunk"}).kind(),
            DistillError::Kind::TenantScopeRequired);
  EXPECT_EQ(fold_read_error(vantor::VantorError::ReservoirDenied{}).kind(), DistillError::Kind::ReservoirAccessDenied);
}

TEST(DistillErrors, ClientTextsLoseTheKeyAndUrlCredentials) {
  // The key is passed in because the scrubber removes that exact text, while the user and password
  // are found by their place in the URL.
  const std::string text = scrub_client_text("401: key sk-live-123 refused at https://u:pw@api.example.com/v1", "sk-live-123");
  EXPECT_EQ(text.find("sk-live-123"), std::string::npos) << text;
  EXPECT_EQ(text.find("pw@"), std::string::npos) << text;
}

}  // namespace
}  // namespace verided::distill

namespace verided::distill {
namespace {

TEST(Records, RankedChunksReadBack) {
  // Anchors are read as objects or as [anchor, origin] pairs, unknown keys are ignored, and a
  // whole number is accepted as a score.
  auto read = read_ranked_chunks(
      R"([{"chunk_id":"c","score":1,"anchor":{"anchor":"x","origin":"hand-authored","extra":1},"description":"d",)"
      R"("coverage_status":"distilled"},{"chunk_id":"e","score":0.5,"anchor":["y","distilled"],"description":"",)"
      R"("coverage_status":"boilerplate-dropped"}])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at(0).anchor, (AnchorRef{"x", AnchorOrigin::HandAuthored}));
  EXPECT_EQ(read->at(1).coverage_status, CoverageStatus::BoilerplateDropped);
  // The anchor has no origin, and no default is filled in for it.
  EXPECT_FALSE(read_ranked_chunks(R"([{"chunk_id":"c","score":1,"anchor":{"anchor":"x"},"description":"d","coverage_status":"distilled"}])"));
  // The message quotes the unknown origin, so a wrong spelling can be found from the error alone.
  EXPECT_NE(read_ranked_chunks(R"([{"chunk_id":"c","score":1,"anchor":{"anchor":"x","origin":"manual"},"description":"d","coverage_status":"distilled"}])")
                .error()
                .find("unknown variant `manual`"),
            std::string::npos);
  // A null score is refused even though the writer produces one for NaN.
  EXPECT_FALSE(read_ranked_chunks(R"([{"chunk_id":"c","score":null,"anchor":["x","distilled"],"description":"d","coverage_status":"distilled"}])"));
}

}  // namespace
}  // namespace verided::distill
