// The file trust store: its directory tree and permissions, the chain count rule, key ids,
// key material as age v1 files (round trip, replacement, wrong pass phrase, tampering,
// a chunk boundary) and, when Debian's `age` is installed, decryption by it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/open_descriptors.hpp"
#include "support/run_task.hpp"
#include "vrix/filesystem_store.hpp"

namespace fs = std::filesystem;
namespace st = verided::vrix::store;
using verided::async::testing::run_task;

namespace {

// Process id and counter keep the paths of parallel runs and of successive tests apart. The
// directory is not created here; opening a store does that. Declare it before the store, so that
// the tree is removed after the store has been destroyed.
struct FsStoreDir {
  fs::path path = fs::temp_directory_path() / ("vrix-fs-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
  ~FsStoreDir() { fs::remove_all(path); }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

// The mask drops the file type bits. The structure starts zeroed, so a path that cannot be read
// gives 0, which matches none of the expected modes.
unsigned fs_mode(const fs::path& p) {
  struct stat s {};
  ::stat(p.c_str(), &s);
  return s.st_mode & 0777;
}

// The "ok:" prefix keeps a loaded secret from being mistaken for an error text.
std::string fs_outcome(const verided::Result<std::string, verided::vrix::VrixError>& r) {
  return r ? "ok:" + *r : r.error().message();
}

}  // namespace

TEST(FilesystemStore, CreatesItsTreeAndCountsJsonEntries) {
  FsStoreDir dir;
  auto store = st::FilesystemStore::open(dir.path / "nested", "pw");
  ASSERT_TRUE(store.has_value()) << store.error().message();
  // The empty name checks the store's root itself, which open has to create along with its parent.
  for (const char* sub : {"", "chain", "delegations", "keys"}) EXPECT_EQ(fs_mode(dir.path / "nested" / sub), 0700u) << sub;
  EXPECT_EQ(*run_task(store->block_count()), 0u);
  const fs::path chain = dir.path / "nested" / "chain";
  // Five entries with "json" somewhere in their names are made, counting the directory below, and
  // the store must count two of them. It therefore counts neither everything in the directory nor
  // every name containing the suffix.
  for (const char* name : {"a.json", "b.JSON", ".json", "c.json.bak"}) std::fopen((chain / name).c_str(), "w") != nullptr;
  fs::create_directory(chain / "d.json");
  EXPECT_EQ(*run_task(store->block_count()), 2u);

  // A plain file stands where a directory is needed, so creation fails for root too, which a
  // permission-based setup would not ensure.
  std::fopen((dir.path / "file").c_str(), "w");
  auto blocked = st::FilesystemStore::open(dir.path / "file" / "x", "pw");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().message().starts_with("store error: failed to create dir ")) << blocked.error().message();
}

TEST(FilesystemStore, KeysRoundTripEncryptedAndReplaceAtomically) {
  FsStoreDir dir;
  auto store = *st::FilesystemStore::open(dir.path, "correct horse");
  ASSERT_TRUE(store.store_key("signing-key_1", "first secret").has_value());
  // The length of 13 is 6 + 1 + 6 and must be given: without it the string would end at the NUL
  // byte, and the test would not show that binary secrets survive.
  ASSERT_TRUE(store.store_key("signing-key_1", std::string("second\0secret", 13)).has_value());
  EXPECT_EQ(fs_outcome(store.load_key("signing-key_1")), "ok:" + std::string("second\0secret", 13));
  const fs::path file = dir.path / "keys" / "signing-key_1.key.age";
  EXPECT_EQ(fs_mode(file), 0600u);
  // Two stores under one id must leave a single file, so a leftover from the first or from the
  // writing would raise the count.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path / "keys")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);  // no temporary file left behind

  // Opening with another pass phrase succeeds; the mismatch shows only when a key is loaded. Both
  // phrases contain "horse", so one search proves that neither appears in the message.
  auto other = *st::FilesystemStore::open(dir.path, "wrong horse");
  const std::string refused = fs_outcome(other.load_key("signing-key_1"));
  EXPECT_TRUE(refused.starts_with("store error: age decryption failed: ")) << refused;
  EXPECT_EQ(refused.find("horse"), std::string::npos);
  EXPECT_TRUE(fs_outcome(store.load_key("never-stored")).starts_with("store error: failed to open key file: "));

  // Too long, empty, and characters outside the id rule. Dots and slashes matter most, as the id
  // becomes part of a file name and "../x" would point outside the keys directory. Hyphen and
  // underscore are accepted, as the id used above shows.
  for (const std::string& bad : {std::string(256, 'a'), std::string(), std::string("a b"), std::string("a.b"),
                                 std::string("../x")}) {
    EXPECT_FALSE(store.store_key(bad, "x").has_value()) << bad;
  }
  // 255 characters pass the id rule; the file name they make is longer than Linux allows.
  const auto longest = store.store_key(std::string(255, 'k'), "x");
  // With ".key.age" the name has 255 + 8 = 263 bytes, over the 255 Linux permits. The error must
  // come from the file system and not from the id rule.
  ASSERT_FALSE(longest.has_value());
  EXPECT_EQ(longest.error().message().find("Invalid ID"), std::string::npos) << longest.error().message();
}

// Storing a key (new or replaced), loading it and failing to load one each give back every
// descriptor they open.
TEST(FilesystemStore, KeyCallsCloseTheirFiles) {
  FsStoreDir dir;
  auto store = *st::FilesystemStore::open(dir.path, "pw");
  // One key is stored before the baseline is taken, so anything opened once on first use is not
  // counted as a leak.
  ASSERT_TRUE(store.store_key("first", "x").has_value());
  const std::size_t before = verided::test_support::open_descriptor_count();
  // Each round takes all four paths. A path that kept one descriptor per call would leave 16
  // extra, which the equality below would catch.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(store.store_key("new-" + std::to_string(i), "secret").has_value());
    ASSERT_TRUE(store.store_key("first", "replaced " + std::to_string(i)).has_value());
    ASSERT_TRUE(store.load_key("first").has_value());
    ASSERT_FALSE(store.load_key("never-stored").has_value());
  }
  EXPECT_EQ(verided::test_support::open_descriptor_count(), before);
  EXPECT_EQ(fs_mode(dir.path / "keys" / "new-0.key.age"), 0600u);
}

// A file that cannot be opened gives an empty string. Binary mode and counted appends preserve NUL
// bytes.
std::string fs_read(const fs::path& p) {
  std::string out;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  char buf[4096];
  for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  if (f) std::fclose(f);
  return out;
}

// Truncates and rewrites the file in place. The path must be writable, as the handle is used
// unchecked.
void fs_write(const fs::path& p, std::string_view bytes) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(AgeKeyFiles, RefuseTamperingAndCrossChunkBoundaries) {
  FsStoreDir dir;
  auto store = *st::FilesystemStore::open(dir.path, "pw");
  const fs::path file = dir.path / "keys" / "k.key.age";
  // An age payload is sealed in chunks of 65536 bytes. The sizes cover no data, one byte, exactly
  // one full chunk, one byte into a second, and 200000 bytes, which is three full chunks and 3392
  // more.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
    std::string plain(size, '\0');
    // The cast keeps the low eight bits, so the values run through all 256 bytes, NUL included:
    // index 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(store.store_key("k", plain).has_value());
    EXPECT_TRUE(fs_read(file).starts_with("age-encryption.org/v1\n-> scrypt "));
    auto back = store.load_key("k");
    ASSERT_TRUE(back.has_value()) << size << ": " << back.error().message();
    EXPECT_EQ(*back, plain);
    const std::string sealed = fs_read(file);
    std::string flipped = sealed;
    // The last byte belongs to the authentication tag of the final chunk, so one flipped bit must
    // make the load fail, even for an empty secret. Cutting that byte off must fail as well.
    flipped.back() ^= 1;
    fs_write(file, flipped);
    EXPECT_FALSE(store.load_key("k").has_value()) << size;
    fs_write(file, sealed.substr(0, sealed.size() - 1));
    EXPECT_FALSE(store.load_key("k").has_value()) << size;
  }
  ASSERT_TRUE(store.store_key("k", "x").has_value());
  std::string header_edit = fs_read(file);
  // The offset 2 skips the space and the "1" and lands on the "5". The header has to contain "
  // 15\n" for this to hit the right byte.
  header_edit[header_edit.find(" 15\n") + 2] = '1';  // the work factor 15 becomes 11
  fs_write(file, header_edit);
  EXPECT_TRUE(fs_outcome(store.load_key("k")).starts_with("store error: age decryption failed: "));
}

TEST(AgeKeyFiles, DebianAgeReadsWhatWeWrite) {
  // The shell's exit status tells whether age is on the path; the skip returns from the test.
  if (std::system("command -v age >/dev/null 2>&1") != 0) GTEST_SKIP() << "age is not installed";
  FsStoreDir dir;
  auto store = *st::FilesystemStore::open(dir.path, "pw");
  ASSERT_TRUE(store.store_key("k", "interoperable key").has_value());
  // age reads the pass phrase from the terminal; `script` gives it one.
  const std::string cmd = "cd '" + (dir.path / "keys").string() +
                          "' && printf 'pw\\n' | script -qec 'age -d -o out.txt k.key.age' /dev/null >/dev/null 2>&1";
  // The -e option makes script return the status of age, so a failed decryption fails here.
  // Terminal output is discarded, so the plaintext is read from out.txt instead.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(fs_read(dir.path / "keys" / "out.txt"), "interoperable key");
}
