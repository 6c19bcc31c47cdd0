// The operational signing key of a trust project and the trust root that bounds where it
// may sign. The private key never comes from the trust directory: it is handed in as hex
// (DRAVEL_OPERATIONAL_KEY), as a key file readable by its owner only
// (DRAVEL_OPERATIONAL_KEY_FILE), or in-process as an already built signer. Every buffer
// that held key text or key bytes is zeroed before release, and no error echoes it.
//
// The trust root (DRAVEL_TRUST_DIR) is read once per process; its first successful
// resolution pins the directory (path, device and inode) for the life of the process, so a
// root re-pointed later refuses every check. Signers are immutable and shared by reference
// count; the pin is a once-only cell shared by copies of a root. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "crypto/ed25519.hpp"
#include "dravel/error.hpp"

namespace verided::dravel {

// An Ed25519 signing key made from a 32-byte seed; the secret is wiped with it.
class OperationalKey {
 public:
  explicit OperationalKey(const std::array<std::uint8_t, 32>& seed)
      : pair_(crypto::Ed25519KeyPair::from_seed(seed)), seed_(seed) {}
  OperationalKey(const OperationalKey&) = delete;
  OperationalKey& operator=(const OperationalKey&) = delete;
  ~OperationalKey();
  const std::array<std::uint8_t, 32>& public_key() const { return pair_.public_key(); }
  std::array<std::uint8_t, 64> sign(std::string_view message) const { return pair_.sign(message); }
  // The seed as 64 lower-case hex digits; for the one hand-out after creation.
  std::string seed_hex() const;

 private:
  crypto::Ed25519KeyPair pair_;
  std::array<std::uint8_t, 32> seed_{};
};
using OperationalSigner = std::shared_ptr<const OperationalKey>;

// Already-trimmed hex (either case) into a signer; `label` names the source in errors.
DravelResult<OperationalSigner> parse_operational_key_hex(std::string_view text, std::string_view label);
// A regular file, owner-only, at most 4096 bytes, holding the hex key.
DravelResult<OperationalSigner> load_operational_key_file(const std::filesystem::path& path);

struct OperationalKeyFromEnv {
  std::string hex_variable = "DRAVEL_OPERATIONAL_KEY";
  std::string file_variable = "DRAVEL_OPERATIONAL_KEY_FILE";
};
using OperationalKeySource = std::variant<OperationalKeyFromEnv, OperationalSigner>;

// None when nothing was supplied. A hex variable holding text is final: a malformed key
// is an error and the key file is then not consulted.
DravelResult<std::optional<OperationalSigner>> resolve_operational_key_from_env(const OperationalKeySource& source);

class TrustRoot {
 public:
  // From DRAVEL_TRUST_DIR (trimmed); none when unset or blank.
  static std::optional<TrustRoot> from_env();
  // A root any project below which a signer may bind to (in-process opt-in).
  static TrustRoot multi_project(std::string path);
  explicit TrustRoot(std::string configured);

  const std::string& configured_path() const { return configured_; }
  bool is_multi_project() const { return multi_project_; }

  // The canonical path of `requested` when it lies within the root (allow_subtree) or is
  // the root itself; the constraint-violation kind otherwise.
  DravelResult<std::filesystem::path> resolve_within(const std::filesystem::path& requested, bool allow_subtree) const;

 private:
  struct Identity {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string text() const;
    bool operator==(const Identity&) const = default;
  };
  struct PinCell {
    std::once_flag once;
    Identity identity;
  };

  std::string configured_;
  std::shared_ptr<PinCell> pin_ = std::make_shared<PinCell>();
  bool multi_project_ = false;
};

// The process-wide root, read from the environment at its first use only.
const std::optional<TrustRoot>& configured_trust_root();

// Tests only: forget the process-wide root so the next use reads the environment again.
void reset_configured_trust_root_for_tests();

}  // namespace verided::dravel
