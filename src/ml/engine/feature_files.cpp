/*
 * Converts a feature matrix to and from a compact binary form and its metadata to and from JSON,
 * and moves both between memory and disk. The encode and decode functions work on bytes alone; the
 * file functions at the end wrap them with whole-file reads and atomic writes. Decoding checks
 * length, magic and shape, in that order, before it builds a matrix, because each step relies on
 * the one before. Failures come back as values: Io for the disk, Serialization for content that
 * cannot be encoded or decoded.
 */
#include "ml/engine/feature_files.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/json/record.hpp"
#include "ml/engine/json_doc.hpp"

namespace verided::ml::engine {

namespace {

namespace json = verided::core::json;

constexpr std::string_view kMagic = "ZMDL_V01";
constexpr std::size_t kHeader = 24;

// Emits the lowest byte first by shifting, so the result does not depend on the byte order of the
// machine: 258 becomes 2, 1 and six zero bytes.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The caller must guarantee eight readable bytes at p. The cast to unsigned char matters: where
// char is signed, a byte of 0xff would widen to -1 and set all the higher bits of the result.
std::uint64_t get_u64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

struct EpochTime {
  std::uint64_t secs_since_epoch = 0;
  std::uint64_t nanos_since_epoch = 0;
  static constexpr auto json_record() {
    return json::record<EpochTime>("SystemTime", json::required("secs_since_epoch", &EpochTime::secs_since_epoch),
                                   json::required("nanos_since_epoch", &EpochTime::nanos_since_epoch));
  }
};

// The shape of metadata.json as it is parsed. It differs from FeatureMetadata in the time, which
// is held here as two plain integers until decode_feature_metadata has checked that the clock can
// represent it.
struct MetadataDoc {
  std::vector<std::string> feature_names;
  EpochTime created_at;
  std::uint64_t row_count = 0;
  std::uint64_t col_count = 0;
  std::optional<std::string> source;
  std::optional<std::string> pipeline_hash;
  static constexpr auto json_record() {
    return json::record<MetadataDoc>(
        "FeatureMetadata", json::required("feature_names", &MetadataDoc::feature_names),
        json::required("created_at", &MetadataDoc::created_at),
        json::required("row_count", &MetadataDoc::row_count),
        json::required("col_count", &MetadataDoc::col_count),
        json::optional_member("source", &MetadataDoc::source),
        json::optional_member("pipeline_hash", &MetadataDoc::pipeline_hash));
  }
};

MlError io_error(const std::error_code& ec, const std::string& path) {
  return MlError::io("Other", fmt::format("{} at path {}", ec.message(), path));
}

Result<std::string, MlError> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(io_error(std::error_code(errno, std::generic_category()), path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(io_error(std::error_code(EIO, std::generic_category()), path));
  return bytes;
}

Result<void, MlError> write_whole(const std::string& path, std::string_view bytes) {
  if (auto w = verided::core::write_file_atomic(path, bytes); !w) {
    return std::unexpected(MlError::io("Other", fmt::format("{} at path {}", w.error().detail, path)));
  }
  return {};
}

// The file holds a 24-byte header and rows x cols values of 8 bytes. The shape is compared
// with the payload by division: no product of header fields is formed before it is known to
// fit the file, so no header can wrap around to a small length, and nothing is reserved
// before the length is right.
Result<void, MlError> check_feature_size(std::uint64_t rows, std::uint64_t cols, std::size_t size) {
  // Needs size >= kHeader, or the subtraction wraps; decode_features tests that first.
  const std::uint64_t payload = size - kHeader;
  std::uint64_t expected = 0;
  // True exactly when the shape needs more bytes than the payload has, so this branch always ends
  // in an error; the overflow checks only decide which message is given. With 72 bytes the payload
  // is 48: 3 x 3 takes this branch since 3 > 48 / 8 / 3 = 2, and reports 96 expected bytes. The
  // test on cols also prevents a division by zero.
  if (cols != 0 && rows > payload / 8 / cols) {
    std::uint64_t values = 0;
    if (__builtin_mul_overflow(rows, cols, &values) || __builtin_mul_overflow(values, std::uint64_t{8}, &expected) ||
        __builtin_add_overflow(expected, std::uint64_t{kHeader}, &expected)) {
      return std::unexpected(MlError::serialization(fmt::format(
          "feature file size mismatch: a {} x {} header exceeds any file, got {} bytes", rows, cols, size)));
    }
  } else {
    // The product cannot wrap here, because rows is at most payload / 8 / cols or cols is 0. A 2 x
    // 3 shape gives 72 bytes; no columns gives just the header, 24. A payload longer than the
    // shape needs also arrives here and is refused by the comparison below.
    expected = rows * cols * 8 + kHeader;
  }
  if (expected != size) {
    return std::unexpected(
        MlError::serialization(fmt::format("feature file size mismatch: expected {} bytes, got {}", expected, size)));
  }
  return {};
}

}  // namespace

std::string encode_features(core::MatrixView m) {
  std::string out;
  out.reserve(kHeader + m.rows * m.cols * 8);
  out.append(kMagic);
  put_u64(out, m.rows);
  put_u64(out, m.cols);
  // A matrix without columns holds no values, however many rows it counts.
  if (m.cols == 0) return out;
  for (std::size_t i = 0; i < m.rows; ++i) {
    // The bit pattern is stored, not a converted number, so negative zero and NaN bits are kept as
    // they are.
    for (std::size_t j = 0; j < m.cols; ++j) put_u64(out, std::bit_cast<std::uint64_t>(m(i, j)));
  }
  return out;
}

Result<core::Matrix, MlError> decode_features(std::string_view bytes) {
  // Must come first: the magic, the two counts at offsets 8 and 16 and the size check all assume a
  // full header.
  if (bytes.size() < kHeader) return std::unexpected(MlError::serialization("feature file too short for header"));
  if (bytes.substr(0, 8) != kMagic) return std::unexpected(MlError::serialization("invalid feature file magic bytes"));
  const std::uint64_t rows = get_u64(bytes.data() + 8), cols = get_u64(bytes.data() + 16);
  if (auto sized = check_feature_size(rows, cols, bytes.size()); !sized) return std::unexpected(sized.error());
  // The values are decoded one by one in row-major order: a header counting rows of no
  // columns (or columns of no rows) costs nothing to read, whatever the count.
  core::Matrix m(rows, cols);
  const char* p = bytes.data() + kHeader;
  // The size check has matched rows x cols x 8 with the payload, so p ends exactly at the end of
  // the bytes.
  for (double& value : m.values()) {
    value = std::bit_cast<double>(get_u64(p));
    p += 8;
  }
  return m;
}

Result<std::string, MlError> encode_feature_metadata(const FeatureMetadata& meta) {
  const auto since = meta.created_at.time_since_epoch();
  // Both time fields are unsigned, so a time before the epoch would turn into a huge number if it
  // were cast.
  if (since.count() < 0) return std::unexpected(MlError::serialization("SystemTime must be later than UNIX_EPOCH"));
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Only the part below one second remains: 1.5 s after the epoch is written as 1 and 500000000.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  json_doc::PrettyWriter w;
  w.begin_object();
  w.write_string_list_field("feature_names", meta.feature_names);
  w.key("created_at");
  w.begin_object();
  w.uint_field("secs_since_epoch", static_cast<std::uint64_t>(secs.count()));
  w.uint_field("nanos_since_epoch", static_cast<std::uint64_t>(nanos.count()));
  w.end_object();
  w.uint_field("row_count", meta.row_count);
  w.uint_field("col_count", meta.col_count);
  w.write_optional_string_field("source", meta.source);
  w.write_optional_string_field("pipeline_hash", meta.pipeline_hash);
  w.end_object();
  return w.take();
}

Result<FeatureMetadata, MlError> decode_feature_metadata(std::string_view text) {
  auto doc = json_doc::read<MetadataDoc>(text);
  if (!doc) return std::unexpected(MlError::serialization(doc.error()));
  const EpochTime& t = doc->created_at;
  // The text may hold a billion nanoseconds or more; whole seconds are carried over. 5 s and
  // 2500000000 ns become 7 s and 500000000 ns. The test below has to precede the addition, which
  // would otherwise wrap to a small, valid-looking time.
  const std::uint64_t carry = t.nanos_since_epoch / 1'000'000'000;
  if (t.secs_since_epoch > UINT64_MAX - carry) {
    return std::unexpected(MlError::serialization("overflow deserializing SystemTime epoch offset"));
  }
  const std::uint64_t secs = t.secs_since_epoch + carry;
  const std::uint64_t nanos = t.nanos_since_epoch % 1'000'000'000;
  // The clock counts nanoseconds in 64 signed bits.
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(INT64_MAX) / 1'000'000'000 - 1;
  // The limit is 9223372035, one second less than the whole seconds that fit, which leaves room
  // for any nanosecond part in the sum below.
  if (secs > kMaxSecs) return std::unexpected(MlError::serialization("overflow deserializing SystemTime"));
  FeatureMetadata meta;
  meta.feature_names = std::move(doc->feature_names);
  meta.created_at = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(static_cast<std::int64_t>(secs)) + std::chrono::nanoseconds(static_cast<std::int64_t>(nanos))));
  meta.row_count = doc->row_count;
  meta.col_count = doc->col_count;
  meta.source = std::move(doc->source);
  meta.pipeline_hash = std::move(doc->pipeline_hash);
  return meta;
}

Result<void, MlError> write_features_file(const std::string& path, core::MatrixView matrix) {
  return write_whole(path, encode_features(matrix));
}

// The error kind tells the caller what went wrong: Io means the file could not be read,
// Serialization that its content was refused.
Result<core::Matrix, MlError> read_features_file(const std::string& path) {
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  return decode_features(*bytes);
}

// The text is complete before the disk is touched, so metadata that cannot be encoded leaves an
// existing file as it was.
Result<void, MlError> write_metadata_file(const std::string& path, const FeatureMetadata& meta) {
  auto text = encode_feature_metadata(meta);
  if (!text) return std::unexpected(text.error());
  return write_whole(path, *text);
}

Result<FeatureMetadata, MlError> read_metadata_file(const std::string& path) {
  auto text = read_whole(path);
  if (!text) return std::unexpected(text.error());
  return decode_feature_metadata(*text);
}

}  // namespace verided::ml::engine
