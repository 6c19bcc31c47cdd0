/*
 * Exercises the handling of signing keys, the trust directory and the signed files kept in it,
 * using real temporary files and environment variables. Key tests load a signer from hex, a file
 * or the environment, and trust root tests check which directories may be used. Anchor tests sign
 * records into a chain in which each anchor names the one before, while the manifest follows the
 * newest. The remaining tests verify a signed envelope pair, repair one left half written, and
 * resolve the authority's public key. Helper types create and remove the directories and restore
 * the environment, so the tests leave nothing behind for one another.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "crypto/ed25519.hpp"
#include "dravel/anchors.hpp"
#include "dravel/envelope_pair.hpp"
#include "dravel/operational_key.hpp"
#include "dravel/record_json.hpp"
#include "dravel/records.hpp"
#include "dravel/strict_enforcer.hpp"
#include "support/open_descriptors.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::dravel {
namespace {

namespace fs = std::filesystem;

// These 64 hex digits are the 32-byte Ed25519 seed of a well-known test key pair. Tests cut it
// short to produce malformed keys.
constexpr std::string_view kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Owns a fresh directory for the length of a test and deletes it with its contents at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not the
    // path's own buffer.
    std::string templ = (fs::temp_directory_path() / "dravel-test-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    // Passing an error code selects the overload that reports failure instead of throwing, as an
    // exception leaving a destructor would end the process.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // The default mode is owner-only because the key loader refuses a file that its group can read.
  fs::path write(const std::string& name, std::string_view bytes, mode_t mode = 0600) const {
    const fs::path p = path / name;
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode changes. The mode is set separately because a stream creates files with permissions
    // reduced by the umask.
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
    return p;
  }
};

// Sets or clears environment variables for one test and restores them after.
struct EnvGuard {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied at once, since the pointer from getenv may become invalid when the
    // environment changes.
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~EnvGuard() {
    // Undoing in reverse order matters when a name was set twice: the value saved first is then
    // restored last.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
};

TEST(OperationalKey, HexParsingNeverEchoesTheKey) {
  auto signer = parse_operational_key_hex(kSeedHex, "X");
  ASSERT_TRUE(signer.has_value());
  // Comparing with the known public key shows that the hex was decoded in the right byte order and
  // used as the seed.
  EXPECT_EQ(core::hex_lower((*signer)->public_key()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  std::string upper(kSeedHex);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(parse_operational_key_hex(upper, "X").has_value());
  // Removing one digit leaves 63, an odd count that cannot be hex bytes. Removing two leaves valid
  // hex for 31 bytes, which fails later with the length message instead.
  const std::string bad = std::string(kSeedHex.substr(0, 63));
  auto odd = parse_operational_key_hex(bad, "DRAVEL_OPERATIONAL_KEY");
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().to_string(),
            "key not found: operational signing key from DRAVEL_OPERATIONAL_KEY is not valid hex (expected 64 hex "
            "characters = 32 bytes). The offending value is not echoed \u2014 it is key material.");
  // The rejected text may be nearly a whole key, so it must not appear in the message.
  EXPECT_EQ(odd.error().to_string().find(bad), std::string::npos);
  auto short_key = parse_operational_key_hex(kSeedHex.substr(0, 62), "L");
  ASSERT_FALSE(short_key.has_value());
  EXPECT_EQ(short_key.error().to_string(),
            "key not found: operational signing key from L has the wrong length: expected 32 bytes (64 hex "
            "characters), got 31");
}

TEST(OperationalKey, KeyFileChecks) {
  TempDir dir;
  // Blank space around the digits is allowed, so a key file may end in a newline.
  const fs::path good = dir.write("op.key", std::string("\n  ") + std::string(kSeedHex) + "\n");
  EXPECT_TRUE(load_operational_key_file(good).has_value());

  // Read permission for the group is enough for a refusal. The message gives the mode in octal but
  // not the key.
  const fs::path open_to_group = dir.write("group.key", kSeedHex, 0640);
  auto refused = load_operational_key_file(open_to_group);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("mode 0640"), std::string::npos);
  EXPECT_EQ(refused.error().to_string().find(kSeedHex), std::string::npos);

  // The link points to a file that loads on its own, so the refusal is about the link itself and
  // not its target.
  fs::create_symlink(good, dir.path / "link.key");
  auto link = load_operational_key_file(dir.path / "link.key");
  ASSERT_FALSE(link.has_value());
  EXPECT_NE(link.error().to_string().find("is not a regular file; refusing to read private key material"),
            std::string::npos);
  auto directory = load_operational_key_file(dir.path);
  ASSERT_FALSE(directory.has_value());
  EXPECT_NE(directory.error().to_string().find("is not a regular file"), std::string::npos);

  // One byte more than the limit of 4096.
  auto big = load_operational_key_file(dir.write("big.key", std::string(4097, 'a')));
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().to_string().find("exceeds 4096 bytes"), std::string::npos);
  // The bytes 0xff and 0xfe never occur in UTF-8, so this file fails as text before any hex is
  // parsed.
  auto binary = load_operational_key_file(dir.write("bin.key", "\xff\xfe"));
  ASSERT_FALSE(binary.has_value());
  EXPECT_NE(binary.error().to_string().find("cannot be read: stream did not contain valid UTF-8"), std::string::npos);
  auto missing = load_operational_key_file(dir.path / "absent.key");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().to_string().find("cannot be opened: "), std::string::npos);
}

// Every way out of a key or record read, the refusals included, gives its descriptor back.
TEST(OperationalKey, KeyAndRecordReadsCloseTheirFileOnEveryOutcome) {
  TempDir dir;
  const fs::path good = dir.write("op.key", kSeedHex);
  const fs::path open_to_group = dir.write("group.key", kSeedHex, 0640);
  const fs::path big = dir.write("big.key", std::string(4097, 'a'));
  const fs::path binary = dir.write("bin.key", "\xff\xfe");
  fs::create_directory(dir.path / "records");
  const fs::path record = dir.write("record.json", "{}");
  // The lambdas capture the paths by reference, which is sound because the table and the paths
  // live in the same test body.
  const struct {
    const char* what;
    std::function<bool()> read;
    bool succeeds;
  } cases[] = {
      {"a good key file", [&] { return load_operational_key_file(good).has_value(); }, true},
      {"a key open to the group", [&] { return load_operational_key_file(open_to_group).has_value(); }, false},
      {"a directory for a key", [&] { return load_operational_key_file(dir.path / "records").has_value(); }, false},
      {"an oversized key", [&] { return load_operational_key_file(big).has_value(); }, false},
      {"a key that is not text", [&] { return load_operational_key_file(binary).has_value(); }, false},
      {"a record file", [&] { return read_file_bytes(record).has_value(); }, true},
      {"a directory for a record", [&] { return read_file_bytes(dir.path / "records").has_value(); }, false},
  };
  for (const auto& c : cases) {
    // The count is taken afresh for each case, so a leak in one does not spoil the next. With 16
    // reads, a descriptor lost on each call shows up as a clear difference.
    const std::size_t before = test_support::open_descriptor_count();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(c.read(), c.succeeds) << c.what;
    EXPECT_EQ(test_support::open_descriptor_count(), before) << c.what;
  }
}

TEST(OperationalKey, ResolutionFromTheEnvironment) {
  TempDir dir;
  const fs::path file = dir.write("op.key", kSeedHex);
  const OperationalKeyFromEnv env{"DRAVEL_TEST_OP_KEY", "DRAVEL_TEST_OP_KEY_FILE"};
  {
    // Each block has its own guard, so the variables are restored before the next block sets them.
    EnvGuard g;
    g.set(env.hex_variable, "  " + std::string(kSeedHex) + "\n");
    g.set(env.file_variable, std::nullopt);
    auto r = resolve_operational_key_from_env(env);
    ASSERT_TRUE(r.has_value() && r->has_value());
  }
  {
    EnvGuard g;
    // A hex variable holding only blanks counts as unset, so the key comes from the file.
    g.set(env.hex_variable, "   ");
    g.set(env.file_variable, file.string());
    auto r = resolve_operational_key_from_env(env);
    ASSERT_TRUE(r.has_value() && r->has_value());
  }
  {
    EnvGuard g;
    // A malformed hex variable is an error even though the file holds a good key. Falling back
    // would hide the mistake and sign with a different key from the one intended.
    g.set(env.hex_variable, std::string(kSeedHex.substr(0, 63)));
    g.set(env.file_variable, file.string());
    auto r = resolve_operational_key_from_env(env);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().to_string().find("from DRAVEL_TEST_OP_KEY is not valid hex"), std::string::npos);
  }
  {
    EnvGuard g;
    g.set(env.hex_variable, std::nullopt);
    // With both sources blank or unset, the call succeeds and holds no key. Callers must therefore
    // check two levels: whether resolving failed, and whether a key was found.
    g.set(env.file_variable, " ");
    auto r = resolve_operational_key_from_env(env);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
  auto signer = *parse_operational_key_hex(kSeedHex, "x");
  // A signer given directly is handed back as the same object, not rebuilt.
  auto same = resolve_operational_key_from_env(OperationalKeySource(signer));
  ASSERT_TRUE(same.has_value() && same->has_value());
  EXPECT_EQ(same->value().get(), signer.get());
}

TEST(TrustRoot, ContainmentAndPinning) {
  TempDir dir;
  fs::create_directories(dir.path / "root" / "child");
  fs::create_directories(dir.path / "sibling");
  fs::create_directories(dir.path / "other");
  const TrustRoot root((dir.path / "root").string());
  // The second argument selects the rule: true accepts directories below the root, while false
  // accepts only the root itself. That is why the same child passes here and fails next.
  auto within = root.resolve_within(dir.path / "root" / "child", true);
  ASSERT_TRUE(within.has_value()) << within.error().to_string();
  EXPECT_EQ(*within, fs::canonical(dir.path / "root" / "child"));
  auto exact = root.resolve_within(dir.path / "root" / "child", false);
  ASSERT_FALSE(exact.has_value());
  EXPECT_NE(exact.error().to_string().find("is not the configured trust project"), std::string::npos);
  EXPECT_TRUE(root.resolve_within(dir.path / "root", false).has_value());
  // A sibling of the root fails under both rules.
  for (bool subtree : {true, false}) EXPECT_FALSE(root.resolve_within(dir.path / "sibling", subtree).has_value());
  auto missing = root.resolve_within("no/such/dir", true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().to_string().find("the requested trust directory no/such/dir cannot be resolved"),
            std::string::npos);

  // Every absolute path lies under the filesystem root, so accepting it as the trust root would
  // make containment meaningless.
  auto filesystem_root = TrustRoot("/").resolve_within(dir.path, true);
  ASSERT_FALSE(filesystem_root.has_value());
  EXPECT_NE(filesystem_root.error().to_string().find("resolves to the filesystem root /"), std::string::npos);

  // Re-pointing the configured path after the pin refuses every later check.
  fs::create_directory_symlink(dir.path / "root", dir.path / "link");
  const TrustRoot linked((dir.path / "link").string());
  // This successful check pins the directory behind the link.
  ASSERT_TRUE(linked.resolve_within(dir.path / "root", false).has_value());
  fs::remove(dir.path / "link");
  fs::create_directory_symlink(dir.path / "other", dir.path / "link");
  // After the swap, the requested directory is exactly what the link points to. A plain comparison
  // of paths would accept it; only the pin reveals the change.
  auto moved = linked.resolve_within(dir.path / "other", false);
  ASSERT_FALSE(moved.has_value());
  EXPECT_NE(moved.error().to_string().find("no longer resolves to the object this process pinned"), std::string::npos);
}

TEST(TrustRoot, ProcessRootIsReadOnce) {
  EnvGuard g;
  // The blanks around the path are trimmed, as the next check shows. The guard saved the value
  // from before the test, so the direct setenv calls further down are undone too.
  g.set("DRAVEL_TRUST_DIR", "  /tmp/a  ");
  reset_configured_trust_root_for_tests();
  ASSERT_TRUE(configured_trust_root().has_value());
  EXPECT_EQ(configured_trust_root()->configured_path(), "/tmp/a");
  ::setenv("DRAVEL_TRUST_DIR", "/tmp/b", 1);
  // The value from the first read is kept, so changing the variable has no effect until the reset.
  EXPECT_EQ(configured_trust_root()->configured_path(), "/tmp/a");
  ::setenv("DRAVEL_TRUST_DIR", "   ", 1);
  reset_configured_trust_root_for_tests();
  // A variable with only blanks means that no trust root is configured.
  EXPECT_FALSE(configured_trust_root().has_value());
  // Drops the cached answer so that a later test reads the environment again, which the guard
  // restores when this test returns.
  reset_configured_trust_root_for_tests();
}

// A project with an anchors directory but no manifest file and no signer. Tests that sign have to
// add a signer first, and a manifest found on disk was therefore written by the code under test.
struct ProjectFixture {
  TempDir dir;
  TrustProject project;
  ProjectFixture() {
    fs::create_directories(dir.path / "anchors");
    project.trust_dir = dir.path;
    project.manifest = ProjectManifest::create("demo", "alice");
  }
};

TEST(Anchors, GenesisFileKeepsDeclarationOrderAndReadsBack) {
  TempDir dir;
  vrix::chain::GenesisBlock block;
  block.org_id = "org";
  block.public_key_hex = std::string(64, 'a');
  block.created_at = core::UtcNanos(std::chrono::seconds(1767323045));
  block.capabilities = {vrix::Capability::LlmCall, vrix::Capability::TrustManagement};
  block.constraints.max_context_tokens = 4096;
  block.metadata = {{"b", "2"}, {"a", "1"}};
  ASSERT_TRUE(write_genesis_record(dir.path / "genesis.json", block).has_value());
  const std::string text = *read_file_bytes(dir.path / "genesis.json");
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(text.rfind("{\n  \"org_id\": \"org\",\n  \"public_key_hex\"", 0), 0u) << text;
  EXPECT_NE(text.find("\"capabilities\": [\n    \"LlmCall\",\n    \"TrustManagement\"\n  ]"), std::string::npos);
  // These two keys are not in alphabetical order, which shows that the file follows declaration
  // order.
  EXPECT_LT(text.find("allow_network"), text.find("allow_filesystem"));
  EXPECT_LT(text.find("max_context_tokens"), text.find("reasoning_required"));
  auto back = vrix::chain::GenesisBlock::deserialize(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, block);
}

TEST(Anchors, IdDerivation) {
  // Fixes the derivation for one known input: the prefix followed by 12 hex digits. A change to
  // the formula would give existing records different ids.
  EXPECT_EQ(derive_anchor_id("anc-", std::string(64, '0'), std::nullopt), "anc-62f9255d2d65");
  const std::string first = derive_anchor_id("anc-", std::string(64, 'a'), std::nullopt);
  // The third argument, the parent's id, enters the derivation, so the same record hash gets
  // another id when it follows an anchor.
  EXPECT_NE(derive_anchor_id("anc-", std::string(64, 'a'), first), first);
}

TEST(Anchors, SigningChainsAndAdvancesTheManifest) {
  ProjectFixture f;
  auto signer = *parse_operational_key_hex(kSeedHex, "x");
  f.project.operational_signer = signer;
  const MilestoneRecord m = MilestoneRecord::create("1", "d", std::nullopt, std::nullopt, core::UtcNanos{});
  auto first = sign_audit_anchor(f.project, "milestone", m.id, m.to_tree());
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  // Signing the same record again still gives a new id, because the second anchor has the first as
  // its parent.
  auto second = sign_audit_anchor(f.project, "milestone", m.id, m.to_tree());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(f.project.manifest.anchor_count, 2u);
  EXPECT_EQ(f.project.manifest.last_anchor_id, *second);
  // The project in memory has to advance with each signature, since the next anchor takes its
  // parent from it.
  EXPECT_EQ(f.project.chain_tip, *second);

  auto a1 = read_json_record<AnchorRecord>(f.dir.path / "anchors" / (*first + ".json"));
  auto a2 = read_json_record<AnchorRecord>(f.dir.path / "anchors" / (*second + ".json"));
  ASSERT_TRUE(a1.has_value() && a2.has_value());
  // The first anchor has no parent and the second names the first, which is what links the chain.
  EXPECT_FALSE(a1->parent_anchor_id.has_value());
  EXPECT_EQ(a2->parent_anchor_id, *first);
  EXPECT_EQ(a1->record_hash, canonical_hash_hex(m.to_tree()));
  auto sig = vrix::Signature::from_hex(a1->signature);
  ASSERT_TRUE(sig.has_value());
  // The signature covers the 64 characters of the hex hash, not the 32 bytes they stand for. The
  // check after this one passes the decoded bytes and must fail, so a verifier has to use the text
  // form.
  EXPECT_TRUE(crypto::ed25519_verify_strict(signer->public_key(), sig->bytes(), a1->record_hash));
  auto digest = core::hex_decode(a1->record_hash);
  EXPECT_FALSE(crypto::ed25519_verify_strict(
      signer->public_key(), sig->bytes(), std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size())));

  // The count and the last id must also reach the file, not only the project in memory.
  auto manifest = read_json_record<ProjectManifest>(f.dir.path / "manifest.json");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().to_string();
  EXPECT_EQ(manifest->anchor_count, 2u);
  EXPECT_EQ(manifest->last_anchor_id, *second);
}

TEST(Anchors, WithoutASignerNothingIsWritten) {
  ProjectFixture f;
  const MilestoneRecord m = MilestoneRecord::create("1", "d", std::nullopt, std::nullopt, core::UtcNanos{});
  auto refused = sign_audit_anchor(f.project, "milestone", m.id, m.to_tree());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string().rfind("key not found: cannot sign an audit anchor: the OPERATIONAL", 0), 0u);
  // The refusal comes before any write: no anchor file, no manifest and no change to the count.
  EXPECT_TRUE(fs::is_empty(f.dir.path / "anchors"));
  EXPECT_FALSE(fs::exists(f.dir.path / "manifest.json"));
  EXPECT_EQ(f.project.manifest.anchor_count, 0u);
}

TEST(Anchors, ManifestAndAnchorReadingRules) {
  ProjectFixture f;
  // The keys are added as b then a, yet the text lists a first, so metadata is written in sorted
  // order.
  f.project.manifest.metadata.emplace("b", core::json::Json(1));
  f.project.manifest.metadata.emplace("a", core::json::Json("x"));
  const std::string text = pretty_text(f.project.manifest.to_tree());
  EXPECT_LT(text.find("\"a\": \"x\""), text.find("\"b\": 1"));
  // Metadata is required even when empty. The last anchor id and the trust posture are also absent
  // here, but the next input shows that those two may be left out.
  auto without_metadata = parse_record<ProjectManifest>(
      R"({"project_name":"p","author":"a","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",)"
      R"("version":"0.1.0","decision_count":0,"milestone_count":0,"anchor_count":0})");
  ASSERT_FALSE(without_metadata.has_value());
  EXPECT_EQ(without_metadata.error().to_string().rfind("serialization error: missing field `metadata`", 0), 0u);
  auto minimal = parse_record<ProjectManifest>(
      R"({"project_name":"p","author":"a","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",)"
      R"("version":"0.1.0","decision_count":0,"milestone_count":0,"anchor_count":0,"metadata":{}})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_FALSE(minimal->last_anchor_id.has_value());
  EXPECT_FALSE(minimal->trust_posture.has_value());
  // The values are matched to the members by position, so reordering the members would break this
  // line.
  const AnchorRecord anchor{"anc-1", "t", std::nullopt, "r", std::string(64, '0'), std::string(128, '0'), {}};
  const std::string anchor_text = pretty_text(anchor.to_tree());
  // An anchor without a parent says so with an explicit null; the key is not dropped.
  EXPECT_NE(anchor_text.find("\"parent_anchor_id\": null"), std::string::npos);
  // Blank space after the object is accepted, but one further character makes the record invalid.
  EXPECT_TRUE(parse_record<AnchorRecord>(anchor_text + "\n \n").has_value());
  auto trailing = parse_record<AnchorRecord>(anchor_text + "x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().kind(), DravelError::Kind::Serialization);
  // Opening a directory for reading can succeed on Linux, with the failure appearing at the read;
  // either way the system's own error text must reach the caller.
  auto directory = read_json_record<AnchorRecord>(f.dir.path / "anchors");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().to_string(), "I/O error: Is a directory (os error 21)");
  // An array with one element is refused, and the message gives the expected count of 7.
  auto short_array = parse_record<AnchorRecord>(R"(["anc-1"])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().to_string().find("struct AnchorRecord with 7 elements"), std::string::npos);
}

// ---- signed envelope pair ----

struct PairFixture {
  TempDir dir;
  crypto::Ed25519KeyPair authority = crypto::Ed25519KeyPair::generate();
  fs::path envelope = dir.path / "constraint-envelope.json";
  fs::path signature = dir.path / "constraint-envelope.sig";
  vrix::PublicKey key() const { return authority.public_key(); }
  // Signs the hex text of the envelope hash and returns the signature as lowercase hex, the form
  // stored in the signature file.
  std::string sign(const ConstraintEnvelope& e) const { return core::hex_lower(authority.sign(e.envelope_hash())); }
  static ConstraintEnvelope blocking(std::string action) {
    ConstraintEnvelope e;
    e.operational.blocked_actions = {std::move(action)};
    return e;
  }
  // Returns void because ASSERT_TRUE leaves the function with a bare return. A failure here is
  // recorded, but the calling test carries on.
  void write_pair(const ConstraintEnvelope& e) const {
    ASSERT_TRUE(write_signed_pair(envelope, e.to_pretty_json(), signature, sign(e)).has_value());
  }
  // The staged name is the final name with a suffix added, so a staged file sits beside the one it
  // will replace.
  fs::path pending(const fs::path& p) const { return fs::path(p.string() + ".pending"); }
  // Reads the envelope in place and dereferences both results unchecked, so the file has to exist
  // and parse.
  ConstraintEnvelope current() const { return *parse_record<ConstraintEnvelope>(*read_file_bytes(envelope)); }
};

TEST(EnvelopePair, SignatureChecks) {
  PairFixture f;
  const ConstraintEnvelope e = PairFixture::blocking("deploy");
  // Blank space around the signature is ignored, as it would be when read from a file with a final
  // newline.
  EXPECT_TRUE(verify_envelope_signature(e, f.key(), "  " + f.sign(e) + "\n").has_value());
  auto malformed = verify_envelope_signature(e, f.key(), "abc");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().to_string().rfind("VRIX error: constraint envelope signature is malformed: ", 0), 0u);
  // This signature is well formed but belongs to another envelope, so the message differs from the
  // one for malformed text.
  auto wrong = verify_envelope_signature(PairFixture::blocking("x"), f.key(), f.sign(e));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string().rfind(
                "VRIX error: constraint envelope signature verification failed (store tamper?): ", 0),
            0u);
}

TEST(EnvelopePair, VerifiedEnforcerNeedsTheAuthoritysSignature) {
  PairFixture f;
  const ConstraintEnvelope e = PairFixture::blocking("deploy");
  auto enforcer = StrictEnforcer::new_verified(e, f.key(), f.sign(e));
  ASSERT_TRUE(enforcer.has_value());
  EXPECT_EQ(enforcer->check("deploy", {}), Verdict::Blocked);
  // The signature is genuine but covers the envelope that blocks deploy, so no enforcer is built
  // for this one.
  auto forged = StrictEnforcer::new_verified(PairFixture::blocking("other"), f.key(), f.sign(e));
  ASSERT_FALSE(forged.has_value());
  EXPECT_EQ(forged.error().kind(), DravelError::Kind::Vrix);
}

TEST(EnvelopePair, RecoveryTable) {
  const ConstraintEnvelope old_envelope = PairFixture::blocking("old");
  const ConstraintEnvelope new_envelope = PairFixture::blocking("new");
  {  // nothing staged
    PairFixture f;
    f.write_pair(old_envelope);
    EXPECT_TRUE(recover_pending_pair(f.envelope, f.signature, f.key()).has_value());
    EXPECT_EQ(f.current(), old_envelope);
  }
  {  // both staged: the previous pair stays
    PairFixture f;
    f.write_pair(old_envelope);
    // With both files still staged, neither had been moved, so the pair in place is complete and
    // the staged files are dropped.
    f.dir.write("constraint-envelope.json.pending", new_envelope.to_pretty_json());
    f.dir.write("constraint-envelope.sig.pending", f.sign(new_envelope));
    EXPECT_TRUE(recover_pending_pair(f.envelope, f.signature, f.key()).has_value());
    EXPECT_FALSE(fs::exists(f.pending(f.envelope)));
    EXPECT_FALSE(fs::exists(f.pending(f.signature)));
    EXPECT_EQ(f.current(), old_envelope);
  }
  {  // a stray staged signature
    PairFixture f;
    f.write_pair(old_envelope);
    f.dir.write("constraint-envelope.sig.pending", "x");
    EXPECT_TRUE(recover_pending_pair(f.envelope, f.signature, f.key()).has_value());
    EXPECT_FALSE(fs::exists(f.pending(f.signature)));
  }
  {  // signature already moved: the staged envelope completes the write
    PairFixture f;
    f.write_pair(old_envelope);
    // Recreates a write that stopped between its two moves: the new signature is in place beside
    // the old envelope. That signature verifies the staged envelope, so moving it in completes the
    // pair.
    f.dir.write("constraint-envelope.sig", f.sign(new_envelope));
    f.dir.write("constraint-envelope.json.pending", new_envelope.to_pretty_json());
    EXPECT_TRUE(recover_pending_pair(f.envelope, f.signature, f.key()).has_value());
    EXPECT_FALSE(fs::exists(f.pending(f.envelope)));
    EXPECT_EQ(f.current(), new_envelope);
  }
  {  // the signature in place is the old one: the staged envelope is discarded
    PairFixture f;
    f.write_pair(old_envelope);
    // The signature in place does not cover the staged envelope, so promoting it would leave a
    // pair that fails verification.
    f.dir.write("constraint-envelope.json.pending", new_envelope.to_pretty_json());
    EXPECT_TRUE(recover_pending_pair(f.envelope, f.signature, f.key()).has_value());
    EXPECT_FALSE(fs::exists(f.pending(f.envelope)));
    EXPECT_EQ(f.current(), old_envelope);
  }
  // In each case the staged envelope cannot be confirmed: there is no signature, the JSON is
  // broken, or the signature is not text. Recovery still reports success, drops the staged file
  // and keeps the old envelope.
  for (const char* odd : {"missing-signature", "bad-json", "binary-signature"}) {
    PairFixture f;
    f.write_pair(old_envelope);
    const std::string which = odd;
    if (which == "missing-signature") fs::remove(f.signature);
    if (which == "binary-signature") f.dir.write("constraint-envelope.sig", "\xff\xfe");
    f.dir.write("constraint-envelope.json.pending", which == "bad-json" ? "{" : new_envelope.to_pretty_json());
    EXPECT_TRUE(recover_pending_pair(f.envelope, f.signature, f.key()).has_value()) << odd;
    EXPECT_FALSE(fs::exists(f.pending(f.envelope))) << odd;
    EXPECT_EQ(f.current(), old_envelope) << odd;
  }
}

// 32 bytes that decode to no curve point.
std::string not_a_point() {
  // Tries first bytes from 2 upwards until the verifier reports that the key is no point. About
  // half of all encodings are not on the curve, so the search ends after a few steps.
  for (std::uint8_t first = 2;; ++first) {
    std::array<std::uint8_t, 32> key{};
    key[0] = first;
    const std::array<std::uint8_t, 64> zero{};
    if (crypto::ed25519_verify(key, zero, {}) == crypto::Ed25519Check::KeyNotAPoint) return core::hex_lower(key);
  }
}

TEST(AuthorityKey, ResolutionTable) {
  const std::string variable = "DRAVEL_TEST_AUTHORITY_PUBKEY";
  const std::string valid = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  // An empty error text means that resolving must succeed, and only then does the flag say whether
  // a key is expected.
  struct Case {
    std::optional<std::string> value;
    bool present;
    std::string error;
  };
  // Unset, empty and blank values all mean no key, without an error. Of the malformed ones, 62
  // digits decode to 31 bytes and fail on length, 63 fail on the odd count, and the last has the
  // right length but is no curve point.
  const std::vector<Case> cases = {
      {std::nullopt, false, ""},
      {"", false, ""},
      {" \n\t ", false, ""},
      {valid + "\n", true, ""},
      {valid.substr(0, 62), false, "VRIX error: authority public key has wrong length: expected 32 bytes, got 31"},
      {valid.substr(0, 63), false, "VRIX error: authority public key is not valid hex: Odd number of digits"},
      {"g" + valid.substr(1), false, "VRIX error: authority public key is not valid hex: Invalid character 'g' at position 0"},
      {not_a_point(), false, "VRIX error: authority public key is not a valid Ed25519 point: signature error"},
  };
  for (const Case& c : cases) {
    EnvGuard g;
    g.set(variable, c.value);
    auto r = resolve_authority_key(AuthorityKeyFromEnv{variable});
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.value.value_or("<unset>");
      EXPECT_EQ(r.error().to_string(), c.error);
      // A failed result holds no value, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->has_value(), c.present) << c.value.value_or("<unset>");
  }
  EnvGuard g;
  // This value is not valid hex and would fail if it were read, so the success below shows that an
  // explicit key bypasses the environment.
  g.set(variable, "zz");
  vrix::PublicKey explicit_key{};
  explicit_key[0] = 7;
  auto r = resolve_authority_key(explicit_key);
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ(**r, explicit_key);
}

}  // namespace
}  // namespace verided::dravel
