/*
 * Checks the two files that store a feature set: a binary matrix file and a JSON metadata file. A
 * matrix is written as a 24-byte header followed by its doubles in row order, and decoding demands
 * that the length match the header exactly. Metadata is written in one fixed layout but read more
 * freely, as an object or as an array. Most tests work on strings in memory; the last one goes
 * through the file functions in a temporary directory.
 */
#include "ml/engine/feature_files.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace verided::ml::engine {
namespace {

namespace fs = std::filesystem;

// Builds the header by hand, independently of the encoder: eight magic bytes, then rows and
// columns as 64-bit integers with the lowest byte first.
std::string header(std::uint64_t rows, std::uint64_t cols) {
  std::string h = "ZMDL_V01";
  for (std::uint64_t v : {rows, cols}) {
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  return h;
}

TEST(FeatureFilesTest, MatrixFileLayoutAndRefusals) {
  core::Matrix m(2, 3);
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 3; ++j) m(i, j) = static_cast<double>(10 * i + j) + 0.5;
  }
  const std::string bytes = encode_features(m);
  // The header takes 24 bytes and the six doubles take 48. Row 1 starts after three values, at 24
  // + 3 · 8 = 48.
  ASSERT_EQ(bytes.size(), 72u);
  EXPECT_EQ(bytes.substr(0, 24), header(2, 3));
  double at48 = 0;
  std::memcpy(&at48, bytes.data() + 48, 8);
  EXPECT_EQ(at48, 10.5);  // element (1, 0)
  EXPECT_EQ(*decode_features(bytes), m);

  // A transposed view is written in its own logical order.
  const core::MatrixView t = core::MatrixView(m).transposed();
  const auto back = decode_features(encode_features(t));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->rows(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ((*back)(i, j), m(j, i));
  }
  // An empty matrix is a header alone, and the column count of 5 still survives the round trip.
  const auto empty = decode_features(encode_features(core::Matrix(0, 5)));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->cols(), 5u);
  EXPECT_EQ(encode_features(core::Matrix(0, 5)).size(), 24u);

  std::string bad_magic = header(0, 0);
  bad_magic[0] = 'X';
  // A null error means that only the words "feature file size mismatch" are looked for. The length
  // must match in both directions: a 1 x 1 header needs 32 bytes, so 40 is refused just as a short
  // file is. 2^32 x 2^32 is a count of 2^64, which a plain 64-bit product would turn into 0.
  const struct {
    std::string bytes;
    const char* error;
  } cases[] = {
      {header(0, 0).substr(0, 23), "serialization error: feature file too short for header"},
      {bad_magic, "serialization error: invalid feature file magic bytes"},
      {bytes.substr(0, 71), "serialization error: feature file size mismatch: expected 72 bytes, got 71"},
      {header(2305843009213693952ull, 1), nullptr},
      // Products that wrap around 2^64 (or 2^128) to the header's own length, or near it:
      // 2^63 x 2^62 x 8 is 2^128, so a 24-byte file used to pass the size check.
      {header(1ull << 63, 1ull << 62),
       "serialization error: feature file size mismatch: a 9223372036854775808 x 4611686018427387904 header "
       "exceeds any file, got 24 bytes"},
      {header(1ull << 61, 1), "serialization error: feature file size mismatch: a 2305843009213693952 x 1 header "
                               "exceeds any file, got 24 bytes"},
      {header(1ull << 32, 1ull << 32), nullptr},
      {header(3, 1ull << 62) + std::string(8, '\0'), nullptr},
      {header(1, 1) + std::string(16, '\0'), "serialization error: feature file size mismatch: expected 32 bytes, got 40"},
      {header(2, 1), "serialization error: feature file size mismatch: expected 40 bytes, got 24"},
  };
  for (const auto& c : cases) {
    auto r = decode_features(c.bytes);
    ASSERT_FALSE(r.has_value());
    if (c.error) {
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      EXPECT_NE(r.error().message().find("feature file size mismatch"), std::string::npos) << r.error().message();
    }
  }
}

// A header that counts rows of no columns, or columns of no rows, holds no values: it reads
// and writes back at once, however large the count (reading used to walk every row).
TEST(FeatureFilesTest, ShapesWithoutValuesCostNothing) {
  // 2^62 rows of no columns, and the reverse, multiply to zero values, so the header alone is a
  // complete file and the counts must come back unchanged.
  for (const auto& [rows, cols] : {std::pair<std::uint64_t, std::uint64_t>{1ull << 62, 0},
                                   std::pair<std::uint64_t, std::uint64_t>{0, 1ull << 62}}) {
    const std::string bytes = header(rows, cols);
    auto m = decode_features(bytes);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(m->rows(), rows);
    EXPECT_EQ(m->cols(), cols);
    EXPECT_TRUE(m->values().empty());
    EXPECT_EQ(encode_features(*m), bytes);
  }
}

TEST(FeatureFilesTest, MetadataWrittenFormAndReading) {
  FeatureMetadata meta;
  meta.feature_names = {"a\"b", "c\\d\ne"};
  meta.created_at = std::chrono::system_clock::time_point(std::chrono::seconds(10) + std::chrono::nanoseconds(5));
  meta.row_count = 2;
  meta.col_count = 2;
  meta.source = "csv";
  const std::string text = *encode_feature_metadata(meta);
  // The text is compared byte for byte, which fixes the key order, the two-space indent, the
  // escapes, and null for an unset optional field.
  EXPECT_EQ(text,
            "{\n  \"feature_names\": [\n    \"a\\\"b\",\n    \"c\\\\d\\ne\"\n  ],\n"
            "  \"created_at\": {\n    \"secs_since_epoch\": 10,\n    \"nanos_since_epoch\": 5\n  },\n"
            "  \"row_count\": 2,\n  \"col_count\": 2,\n  \"source\": \"csv\",\n  \"pipeline_hash\": null\n}");
  EXPECT_EQ(*decode_feature_metadata(text), meta);

  FeatureMetadata none;
  EXPECT_NE(encode_feature_metadata(none)->find("\"feature_names\": [],"), std::string::npos);
  // The time is stored as unsigned seconds since the epoch, so one second before it cannot be
  // written and encoding fails.
  none.created_at = std::chrono::system_clock::time_point(-std::chrono::seconds(1));
  EXPECT_EQ(encode_feature_metadata(none).error().message(),
            "serialization error: SystemTime must be later than UNIX_EPOCH");

  // The array form lists the fields in declaration order and needs all six, with null for an
  // absent last one. Unknown keys are ignored. The first overflow row carries 1000000000
  // nanoseconds into a seconds count already at the 64-bit maximum; in the second the sum fits,
  // but the clock's time point cannot hold it.
  const struct {
    const char* text;
    const char* error;  // nullptr: loads
  } cases[] = {
      {R"({"feature_names": [], "created_at": {"secs_since_epoch": 10, "nanos_since_epoch": 1500000000},
          "row_count": 0, "col_count": 0, "extra": 1})", nullptr},
      {R"([["x"], [1, 2], 3, 4, "s", null])", nullptr},
      {R"([["x"], [1, 2], 3, 4, "s"])", "invalid length 5, expected struct FeatureMetadata with 6 elements"},
      {R"({"feature_names": [], "row_count": 0, "col_count": 0})", "missing field `created_at`"},
      {R"({"feature_names": [], "feature_names": []})", "duplicate field `feature_names`"},
      {R"({"feature_names": [], "created_at": {"secs_since_epoch": 18446744073709551615,
          "nanos_since_epoch": 1000000000}, "row_count": 0, "col_count": 0})",
       "overflow deserializing SystemTime epoch offset"},
      {R"({"feature_names": [], "created_at": {"secs_since_epoch": 18446744073709551615,
          "nanos_since_epoch": 0}, "row_count": 0, "col_count": 0})", "overflow deserializing SystemTime"},
  };
  for (const auto& c : cases) {
    auto r = decode_feature_metadata(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
      EXPECT_TRUE(r.error().is<MlError::Serialization>());
    }
  }
  const auto carried = decode_feature_metadata(cases[0].text);
  // The 1500000000 nanoseconds carry one second over: 10 s + 1.5 s = 11.5 s. A missing source
  // reads as unset and is not an error.
  EXPECT_EQ(carried->created_at.time_since_epoch(), std::chrono::milliseconds(11'500));
  EXPECT_EQ(carried->source, std::nullopt);
}

TEST(FeatureFilesTest, FilesOnDisk) {
  std::string pattern = (fs::temp_directory_path() / "verided-features-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  core::Matrix m(1, 2, 3.25);
  ASSERT_TRUE(write_features_file(dir + "/features.bin", m).has_value());
  EXPECT_EQ(*read_features_file(dir + "/features.bin"), m);
  FeatureMetadata meta;
  meta.feature_names = {"x", "y"};
  ASSERT_TRUE(write_metadata_file(dir + "/metadata.json", meta).has_value());
  EXPECT_EQ(*read_metadata_file(dir + "/metadata.json"), meta);
  EXPECT_TRUE(read_features_file(dir + "/absent.bin").error().is<MlError::Io>());
  // Writing does not create parent directories, so a path below a directory that does not exist
  // fails with Io, as reading an absent file does.
  EXPECT_TRUE(write_features_file(dir + "/no/such/features.bin", m).error().is<MlError::Io>());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace verided::ml::engine
