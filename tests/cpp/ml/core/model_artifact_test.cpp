/*
 * Saves and loads model artifacts in a fresh temporary directory per test. Files are also
 * assembled byte by byte, which pins the format independently of the encoder and lets single bytes
 * be damaged at known offsets. Loading is checked for the error each kind of damage gives, and for
 * the size limit. Saving is checked for replacing a file as a whole: after a failed save the old
 * content must remain and no temporary file may be left.
 */
#include "ml/core/model_artifact.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace verided::ml::core {
namespace {

namespace fs = std::filesystem;

class ModelArtifactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so it needs a mutable buffer and
    // the directory is known only after the call.
    std::string pattern = (fs::temp_directory_path() / "verided-artifact-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, std::string_view bytes) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the next call reads it.
    std::ofstream(path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sorted because directory iteration has no fixed order. Dot files are listed too, so a leftover
  // temporary file shows up whatever its name.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

ModelArtifact full_artifact() {
  ModelArtifact a;
  a.algorithm_name = "ridge";
  a.version = 7;
  a.metadata.n_samples = 1000;
  a.metadata.n_features = 3;
  a.metadata.fit_time_secs = 0.25;
  a.metadata.n_iterations = 42;
  a.metadata.feature_importances = std::vector<double>{0.5, 0.25, 0.25};
  // A non-ASCII name and an empty one check that lengths are counted in bytes and that an empty
  // text survives.
  a.metadata.feature_names = std::vector<std::string>{"höhe", "", "width"};
  a.model_bytes = {0, 1, 2, 255};
  return a;
}

// Lowest byte first whatever the host's byte order: 258 gives the bytes 2, 1 and six zeros.
std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// An artefact whose three optional fields are absent, byte by byte.
std::string bare_file(std::string_view name, std::uint32_t format = 1) {
  std::string f = "ZMDL";
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((format >> (8 * i)) & 0xFF));
  f += le64(name.size());
  f += name;
  // The explicit length is needed because a plain C string would end at the first zero byte.
  f += std::string("\x02\x00\x00\x00", 4);  // version 2
  f += le64(10) + le64(4);                   // n_samples, n_features
  f += std::string("\x00\x00\x00\x00\x00\x00\xf8\x3f", 8);  // fit_time_secs 1.5
  f += std::string(3, '\0');                 // three absent optionals
  f += le64(2) + "ok";                       // model_bytes
  return f;
}

TEST_F(ModelArtifactTest, RoundTripsWithAndWithoutTheOptionalFields) {
  const ModelArtifact full = full_artifact();
  ASSERT_TRUE(full.save(path("full.zmdl")));
  auto loaded = ModelArtifact::load(path("full.zmdl"), "ridge");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, full);
  // The saved file holds exactly the encoder's output, with nothing added around it.
  EXPECT_EQ(read("full.zmdl"), full.encode());

  ModelArtifact bare;
  bare.algorithm_name = "lasso";
  bare.version = 2;
  bare.metadata = {10, 4, 1.5, std::nullopt, std::nullopt, std::nullopt};
  bare.model_bytes = {'o', 'k'};
  // Compares the encoder with the hand-built bytes; a round trip alone would miss an error made
  // the same way in writing and reading.
  EXPECT_EQ(bare.encode(), bare_file("lasso"));
  ASSERT_TRUE(bare.save(path("bare.zmdl")));
  auto bare_loaded = ModelArtifact::load(path("bare.zmdl"));
  ASSERT_TRUE(bare_loaded);
  EXPECT_EQ(*bare_loaded, bare);
  // The file is the body plus the 8-byte header.
  EXPECT_EQ(fs::file_size(path("bare.zmdl")), 8 + (8 + 5) + 4 + 24 + 3 + (8 + 2));
}

TEST_F(ModelArtifactTest, LoadChecksInOrder) {
  // The tag replaced below is at offset 46: 8 header bytes, 8 for the name's length, 1 for the
  // name, 4 for the version, 24 for the three numbers and 1 for the tag of n_iterations.
  std::string huge_list = bare_file("x");
  // feature_importances present with a count of 2^60 and no elements behind it: an error,
  // not an allocation of 2^63 bytes.
  huge_list.replace(8 + 8 + 1 + 4 + 24 + 1, 1, std::string("\x01", 1) + le64(1ULL << 60));
  std::string bad_utf8 = bare_file("ab");
  // Offset 16 is the first byte of the name, after the 8-byte header and the 8-byte length. The
  // byte 0xFF never occurs in UTF-8.
  bad_utf8[16] = '\xff';
  std::string bad_tag = bare_file("x");
  // Offset 45 is the tag of n_iterations, where 0 means absent and 1 present.
  bad_tag[8 + 9 + 4 + 24] = 2;
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t tag;      // MlError variant
    std::string message;  // the message, or a part of it
  };
  // Offsets in the messages count from the start of the file, header included. In the truncated
  // file n_features starts at byte 29 (8 + 9 + 4 + 8), and of its 8 bytes only one is left.
  const Case cases[] = {
      {"7 bytes", "ZMDL\x01\x00\x00", 1, "invalid input: model artifact too small: missing header"},
      {"header only", std::string("ZMDL\x01\x00\x00\x00", 8), 6,
       "serialization error: unexpected end of data at byte 8"},
      {"bad magic", std::string("ZMDX\x01\x00\x00\x00", 8), 1,
       "invalid input: invalid model artifact: bad magic bytes (expected ZMDL)"},
      {"version 2", bare_file("x", 2), 1,
       "invalid input: unsupported model artifact version 2 (max supported: 1)"},
      {"truncated body", bare_file("x").substr(0, 30), 6, "unexpected end of data at byte 29: 8 bytes needed, 1 left"},
      {"forged list count", huge_list, 6, "unexpected end of data"},
      {"text not UTF-8", bad_utf8, 6, "serialization error: text is not valid UTF-8 at byte 16"},
      {"option tag 2", bad_tag, 6, "serialization error: invalid option tag 2 at byte 45"},
  };
  for (const Case& c : cases) {
    write("case.zmdl", c.bytes);
    // No expected algorithm is passed, so a refusal can only come from the bytes themselves.
    auto r = ModelArtifact::load(path("case.zmdl"));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().tag(), c.tag) << c.what << ": " << r.error().message();
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.what << ": " << r.error().message();
  }

  auto missing = ModelArtifact::load(path("absent.zmdl"));
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().is<MlError::Io>());
  // The kind is read from the error's detail because the message does not carry it.
  EXPECT_EQ(std::get<MlError::Io>(missing.error().detail).kind, "NotFound");

  // Format version 0 reads like 1; bytes after the body are ignored.
  write("v0.zmdl", bare_file("lasso", 0) + "trailing");
  auto v0 = ModelArtifact::load(path("v0.zmdl"), "lasso");
  ASSERT_TRUE(v0) << v0.error().message();
  EXPECT_EQ(v0->model_bytes, (std::vector<std::uint8_t>{'o', 'k'}));

  // The same file loaded just above, so only the expected name can cause this refusal.
  auto other = ModelArtifact::load(path("v0.zmdl"), "ridge");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "invalid input: expected algorithm 'ridge', got 'lasso'");
}

TEST_F(ModelArtifactTest, SizeLimitIsInclusive) {
  // Sparse files: a valid artefact padded to the limit, and one byte more.
  const std::string bytes = bare_file("lasso");
  write("limit.zmdl", bytes);
  // Growing the file appends zero bytes, which the loader ignores as data after the body; the
  // artifact therefore stays valid at exactly 2^28 bytes.
  fs::resize_file(path("limit.zmdl"), ModelArtifact::kMaxFileBytes);
  auto at_limit = ModelArtifact::load(path("limit.zmdl"));
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(at_limit->algorithm_name, "lasso");

  fs::resize_file(path("limit.zmdl"), ModelArtifact::kMaxFileBytes + 1);
  auto over = ModelArtifact::load(path("limit.zmdl"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            "invalid input: model artifact too large: 268435457 bytes (max 268435456)");
}

TEST_F(ModelArtifactTest, SaveReplacesAndAFailedSaveLeavesTheOldFileAndNoTemporary) {
  ModelArtifact first = full_artifact();
  ASSERT_TRUE(first.save(path("model.zmdl")));
  ModelArtifact second = first;
  second.version = 8;
  second.model_bytes.assign(100, 9);
  ASSERT_TRUE(second.save(path("model.zmdl")));
  EXPECT_EQ(ModelArtifact::load(path("model.zmdl"))->version, 8u);
  // A single entry shows that the temporary file is gone after a successful save as well.
  EXPECT_EQ(entries(), (std::vector<std::string>{"model.zmdl"}));

  // Renaming onto a directory fails after the temporary file was written.
  fs::create_directory(path("taken"));
  write("taken/inside", "keep");
  auto onto_dir = second.save(path("taken"));
  ASSERT_FALSE(onto_dir);
  ASSERT_TRUE(onto_dir.error().is<MlError::Io>());
  // The prefix shows that the failure came at the renaming step, after the temporary file had been
  // written.
  EXPECT_EQ(onto_dir.error().message().rfind("I/O error: persist failed: failed to persist temporary file: ", 0), 0u)
      << onto_dir.error().message();
  EXPECT_EQ(read("taken/inside"), "keep");
  EXPECT_EQ(entries(), (std::vector<std::string>{"model.zmdl", "taken"}));

  // A missing directory: the temporary file cannot be created.
  auto nowhere = second.save(path("no/such/dir/model.zmdl"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(std::get<MlError::Io>(nowhere.error().detail).kind, "NotFound");
  // The path in the message lies in the target's own directory. The temporary file has to be
  // there, since a rename cannot cross file systems.
  EXPECT_NE(nowhere.error().message().find(" at path " + path("no/such/dir/")), std::string::npos)
      << nowhere.error().message();

  // A write cut short (a file-size limit) in a child process: the old file stays whole.
  const std::string before = read("model.zmdl");
  // The size limit set below applies to a whole process and cannot be raised again without
  // privilege, so it is confined to a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exceeding the limit raises SIGXFSZ, which by default kills the process. With the signal
    // ignored the write fails with an error that save() can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ModelArtifact big = second;
    // 4096 model bytes go well past the 64-byte limit, so the write must fail.
    big.model_bytes.assign(4096, 1);
    auto r = big.save(path("model.zmdl"));
    // _exit ends the child here without running the remaining tests or the fixture's TearDown,
    // which would delete the directory the parent still uses. Status 0 means that save() failed
    // with an I/O error, as it should.
    _exit(!r && r.error().is<MlError::Io>() ? 0 : 1);
  }
  int status = 0;
  // Waiting first ensures the child is finished with the directory before its contents are
  // compared.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read("model.zmdl"), before);
  EXPECT_EQ(entries(), (std::vector<std::string>{"model.zmdl", "taken"}));
}

}  // namespace
}  // namespace verided::ml::core
