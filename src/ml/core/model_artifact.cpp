/*
 * Turns a ModelArtifact into one flat byte string and back, and moves that string to and from
 * disk. encode writes a header of magic and format number and then the body; decode checks the
 * header and hands the rest to decode_body, where the first failed read ends the decoding with its
 * error. load puts size checks and a bounded read before decode, and save gives the encoded bytes
 * to the atomic writer. Field order and widths are repeated in encode, encoded_size and
 * decode_body, so a change to one must be made in the others.
 */
#include "ml/core/model_artifact.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace verided::ml::core {

namespace {

constexpr std::string_view kMagic = "ZMDL";
// Four magic bytes and a four-byte format number. The body reader adds this to its positions so
// that messages give offsets in the file.
constexpr std::size_t kHeaderBytes = 8;
// Lists grow as their elements are read; a length prefix reserves at most this much ahead,
// so a forged count cannot make the reader allocate what the file does not hold.
constexpr std::size_t kReserveAheadBytes = 1 << 20;

// ---- operating-system errors ----

std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Several codes share a kind: a read-only file system is reported as PermissionDenied, like a
// refused access.
std::string io_kind(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "NotFound";
    case EACCES:
    case EPERM:
    case EROFS:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case EISDIR:
      return "IsADirectory";
    case ENOSPC:
      return "StorageFull";
    case EINTR:
      return "Interrupted";
    default:
      return "Other";
  }
}

// The atomic writer reports the system's text only; the kind is recovered from it.
std::string io_kind_of_text(std::string_view text) {
  // A match needs exactly the wording os_text gives for a code; a text with anything added falls
  // through to Other.
  for (int error : {ENOENT, ENOTDIR, EACCES, EPERM, EROFS, EEXIST, EISDIR, ENOSPC, EINTR}) {
    if (text == os_text(error)) return io_kind(error);
  }
  return "Other";
}

// ---- body encoding ----

class Writer {
 public:
  // With the figure from encoded_size the appends need no regrowth. The capacity affects only
  // allocation, not the bytes written.
  explicit Writer(std::size_t capacity) { out_.reserve(capacity); }

  void raw(std::string_view bytes) { out_.append(bytes); }
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) { little_endian(v); }
  void u64(std::uint64_t v) { little_endian(v); }
  // The bit pattern is stored, so NaN, infinities and negative zero come back as they were.
  void f64(double v) { little_endian(std::bit_cast<std::uint64_t>(v)); }
  void text(std::string_view s) {
    u64(s.size());
    raw(s);
  }
  // Moves the buffer out, so this must be the last call on the writer.
  std::string take() { return std::move(out_); }

 private:
  template <class T>
  void little_endian(T v) {
    // Shifting makes the output independent of the host's byte order: the 32-bit value 0x01020304
    // is written as 04 03 02 01.
    for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// Adds up what encode will write. A two-byte name with no optional fields and no model bytes gives
// 8 + 8 + 2 + 4 + 8 + 8 + 8 = 46, three option tags make 49, and the model's length prefix makes
// 57.
std::size_t encoded_size(const ModelArtifact& a) {
  const TrainingMetadata& m = a.metadata;
  std::size_t size = kHeaderBytes + 8 + a.algorithm_name.size() + 4 + 8 + 8 + 8;
  size += 1 + (m.n_iterations ? 8 : 0);
  size += 1 + (m.feature_importances ? 8 + 8 * m.feature_importances->size() : 0);
  size += 1;
  if (m.feature_names) {
    size += 8;
    for (const std::string& name : *m.feature_names) size += 8 + name.size();
  }
  return size + 8 + a.model_bytes.size();
}

// ---- body decoding ----

class Reader {
 public:
  explicit Reader(std::string_view bytes, std::size_t base) : bytes_(bytes), base_(base) {}

  Result<std::uint32_t, MlError> u32() { return little_endian<std::uint32_t>(); }
  Result<std::uint64_t, MlError> u64() { return little_endian<std::uint64_t>(); }
  Result<double, MlError> f64() {
    auto bits = little_endian<std::uint64_t>();
    if (!bits) return unexpected(bits.error());
    return std::bit_cast<double>(*bits);
  }
  // The option tag: true when a value follows.
  Result<bool, MlError> tag() {
    auto raw = take(1);
    if (!raw) return unexpected(raw.error());
    const auto v = static_cast<std::uint8_t>((*raw)[0]);
    // Only 0 and 1 are accepted, so a reader that is out of step with the data tends to stop here
    // instead of taking any nonzero byte as true.
    if (v > 1) return unexpected(fail(fmt::format("invalid option tag {}", v), 1));
    return v == 1;
  }
  // The result is a view into the reader's input and is valid only as long as that buffer; text()
  // copies it.
  Result<std::string_view, MlError> bytes() {
    auto length = u64();
    if (!length) return unexpected(length.error());
    return take(*length);
  }
  Result<std::string, MlError> text() {
    auto raw = bytes();
    if (!raw) return unexpected(raw.error());
    if (!verided::core::utf8::is_valid(*raw)) {
      // Passing the text's size makes the message point at its first byte, after the length
      // prefix.
      return unexpected(fail("text is not valid UTF-8", raw->size()));
    }
    return std::string(*raw);
  }
  // count elements of read(), reserving at most kReserveAheadBytes ahead.
  template <class T, class Read>
  Result<std::vector<T>, MlError> list(Read read) {
    auto count = u64();
    if (!count) return unexpected(count.error());
    std::vector<T> out;
    // For doubles the cap is 1048576 / 8 = 131072 elements. A longer genuine list still loads,
    // growing through push_back.
    out.reserve(std::min<std::uint64_t>(*count, kReserveAheadBytes / sizeof(T)));
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto item = read();
      if (!item) return unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }

 private:
  Result<std::string_view, MlError> take(std::uint64_t n) {
    // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could for a huge
    // length prefix. A refused read leaves pos_ where it was.
    if (n > bytes_.size() - pos_) {
      return unexpected(MlError::serialization(
          fmt::format("unexpected end of data at byte {}: {} bytes needed, {} left", base_ + pos_, n,
                      bytes_.size() - pos_)));
    }
    const std::string_view out = bytes_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  template <class T>
  Result<T, MlError> little_endian() {
    auto raw = take(sizeof(T));
    if (!raw) return unexpected(raw.error());
    T v = 0;
    // The cast to uint8_t stops a signed char from filling the upper bits with its sign; the cast
    // to T comes before the shift because an int could not hold a shift by 56.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<std::uint8_t>((*raw)[i])) << (8 * i);
    return v;
  }
  // An error about the `length` bytes just read.
  MlError fail(const std::string& what, std::size_t length) const {
    // pos_ is already past the bytes in question. A bad tag at body offset 30 leaves pos_ at 31,
    // so the message says 8 + 31 - 1 = 38.
    return MlError::serialization(fmt::format("{} at byte {}", what, base_ + pos_ - length));
  }

  std::string_view bytes_;
  std::size_t base_;  // the offset of bytes_ in the file, for messages
  std::size_t pos_ = 0;
};

// Returns from the enclosing function when the read fails. The do-while makes it a single
// statement, so it can follow an if without braces.
#define VERIDED_TRY_READ(target, expr)                     \
  do {                                                     \
    auto read_result_ = (expr);                            \
    if (!read_result_) return unexpected(read_result_.error()); \
    target = std::move(*read_result_);                     \
  } while (false)

Result<ModelArtifact, MlError> decode_body(std::string_view body) {
  Reader r(body, kHeaderBytes);
  ModelArtifact a;
  TrainingMetadata& m = a.metadata;
  VERIDED_TRY_READ(a.algorithm_name, r.text());
  VERIDED_TRY_READ(a.version, r.u32());
  VERIDED_TRY_READ(m.n_samples, r.u64());
  VERIDED_TRY_READ(m.n_features, r.u64());
  VERIDED_TRY_READ(m.fit_time_secs, r.f64());
  bool present = false;
  VERIDED_TRY_READ(present, r.tag());
  if (present) VERIDED_TRY_READ(m.n_iterations, r.u64());
  VERIDED_TRY_READ(present, r.tag());
  if (present) VERIDED_TRY_READ(m.feature_importances, r.list<double>([&] { return r.f64(); }));
  VERIDED_TRY_READ(present, r.tag());
  if (present) VERIDED_TRY_READ(m.feature_names, r.list<std::string>([&] { return r.text(); }));
  std::string_view model;
  VERIDED_TRY_READ(model, r.bytes());
  // Copies the bytes out of the view, so the artifact does not depend on the buffer it was decoded
  // from.
  a.model_bytes.assign(model.begin(), model.end());
  return a;
}

#undef VERIDED_TRY_READ

// The file's bytes, at most `limit` of them (a file that grew after its size was asked is
// read to the limit).
Result<std::string, MlError> read_file(const std::string& path, std::uint64_t size,
                                       std::uint64_t limit) {
  const verided::core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // errno is saved first, since building the message may call functions that change it.
    const int error = errno;
    return unexpected(MlError::io(io_kind(error), fmt::format("{} at path {}", os_text(error), path)));
  }
  std::string out;
  // The size is only a hint for the reservation; the loop below goes by what read returns, so a
  // file that shrank or grew is handled too.
  out.reserve(static_cast<std::size_t>(std::min(size, limit)));
  char buffer[1 << 16];
  while (out.size() < limit) {
    // Never asks for more than is left up to the limit, so out cannot exceed it.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit - out.size()));
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      // A signal that arrives before any data was read is no failure; the same read is tried
      // again.
      if (errno == EINTR) continue;
      const int error = errno;
      return unexpected(MlError::io(io_kind(error), fmt::format("{} at path {}", os_text(error), path)));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

MlError too_small() { return MlError::invalid_input("model artifact too small: missing header"); }

MlError save_failure(const verided::core::AtomicWriteFailure& f, const std::string& target) {
  using Stage = verided::core::AtomicWriteFailure::Stage;
  // The stage decides the wording and which path is named: the target's directory for a directory
  // sync, the temporary file for the stages that work on it.
  const std::string kind = io_kind_of_text(f.detail);
  switch (f.stage) {
    case Stage::Rename:
    case Stage::Exists:
      return MlError::io(kind, fmt::format("persist failed: failed to persist temporary file: {}", f.detail));
    case Stage::SyncDirectory:
      // The new file is in place, but whether the rename survives a crash is not known.
      return MlError::io(kind, fmt::format("{} at path {}",
                                           f.detail, std::filesystem::path(target).parent_path().string()));
    case Stage::Create:
    case Stage::Write:
    case Stage::Sync:
      break;
  }
  return MlError::io(kind, fmt::format("{} at path {}", f.detail, f.temp_path));
}

}  // namespace

// Each optional field is a tag byte, followed by its value only when the tag is 1; lists and texts
// start with a 64-bit count or length.
std::string ModelArtifact::encode() const {
  const TrainingMetadata& m = metadata;
  Writer w(encoded_size(*this));
  w.raw(kMagic);
  w.u32(kFormatVersion);
  w.text(algorithm_name);
  w.u32(version);
  w.u64(m.n_samples);
  w.u64(m.n_features);
  w.f64(m.fit_time_secs);
  w.u8(m.n_iterations ? 1 : 0);
  if (m.n_iterations) w.u64(*m.n_iterations);
  w.u8(m.feature_importances ? 1 : 0);
  if (m.feature_importances) {
    w.u64(m.feature_importances->size());
    for (double v : *m.feature_importances) w.f64(v);
  }
  w.u8(m.feature_names ? 1 : 0);
  if (m.feature_names) {
    w.u64(m.feature_names->size());
    for (const std::string& name : *m.feature_names) w.text(name);
  }
  w.u64(model_bytes.size());
  w.raw(std::string_view(reinterpret_cast<const char*>(model_bytes.data()), model_bytes.size()));
  return w.take();
}

Result<ModelArtifact, MlError> ModelArtifact::decode(std::string_view file_bytes) {
  if (file_bytes.size() < kHeaderBytes) return unexpected(too_small());
  if (file_bytes.substr(0, 4) != kMagic) {
    return unexpected(MlError::invalid_input("invalid model artifact: bad magic bytes (expected ZMDL)"));
  }
  std::uint32_t format = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    format |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(file_bytes[4 + i])) << (8 * i);
  }
  // Lower format numbers pass and are read with the same body layout, so a layout change needs a
  // branch on format here.
  if (format > kFormatVersion) {
    return unexpected(MlError::invalid_input(fmt::format(
        "unsupported model artifact version {} (max supported: {})", format, kFormatVersion)));
  }
  return decode_body(file_bytes.substr(kHeaderBytes));
}

Result<ModelArtifact, MlError> ModelArtifact::load(const std::string& path,
                                                   std::optional<std::string_view> expected_algorithm) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    return unexpected(MlError::io(io_kind(error), fmt::format("{} at path {}", os_text(error), path)));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Refuses an oversized file before any of it is read.
  if (size > kMaxFileBytes) {
    return unexpected(MlError::invalid_input(
        fmt::format("model artifact too large: {} bytes (max {})", size, kMaxFileBytes)));
  }
  if (size < kHeaderBytes) return unexpected(too_small());
  // The limit is the overall maximum and not the size from stat, which may be out of date by now.
  auto bytes = read_file(path, size, kMaxFileBytes);
  if (!bytes) return unexpected(bytes.error());
  auto artifact = decode(*bytes);
  if (!artifact) return artifact;
  // The name is known only after the body is decoded, so damaged data is reported ahead of a
  // mismatch. Without an expected name any algorithm is accepted.
  if (expected_algorithm && *expected_algorithm != artifact->algorithm_name) {
    return unexpected(MlError::invalid_input(fmt::format("expected algorithm '{}', got '{}'",
                                                         *expected_algorithm, artifact->algorithm_name)));
  }
  return artifact;
}

Result<void, MlError> ModelArtifact::save(const std::string& path) const {
  const std::string bytes = encode();
  // A relative path is taken against the working directory of this call, once.
  std::error_code ec;
  std::filesystem::path target = std::filesystem::absolute(path, ec);
  // If the path cannot be made absolute, it is used as given. An absolute target also gives
  // save_failure a directory to name, where a bare file name has an empty parent path.
  if (ec) target = path;
  verided::core::AtomicWriteOptions options;
  options.temp_name = verided::core::AtomicTempName::Hidden;
  auto written = verided::core::write_file_atomic(target.string(), bytes, options);
  if (!written) return unexpected(save_failure(written.error(), target.string()));
  return {};
}

}  // namespace verided::ml::core
