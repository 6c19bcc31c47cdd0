/*
 * Obtains the operational signing key and decides which directories lie within the configured
 * trust root. resolve_operational_key_from_env takes a ready signer, a hex variable or a key file,
 * in that order, and both text forms end in parse_operational_key_hex, which builds the shared
 * signer. TrustRoot::resolve_within compares canonical paths and pins the identity of the root at
 * its first successful resolution, so later calls are measured against the same directory. The
 * process-wide root is read from the environment once, under a mutex.
 */
#include "dravel/operational_key.hpp"

#include <cstdlib>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "core/secure_wipe.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace verided::dravel {

namespace operational_key_ops {

namespace fs = std::filesystem;

// Leaves ample room for 64 hex characters and surrounding white space while bounding how much of a
// wrong file is read.
constexpr std::size_t kKeyFileLimit = 4096;
constexpr std::string_view kTrustDirVariable = "DRAVEL_TRUST_DIR";

DravelError key_error(std::string detail) { return DravelError::text(DravelError::Kind::KeyNotFound, std::move(detail)); }
DravelError boundary_error(std::string detail) {
  return DravelError::text(DravelError::Kind::ConstraintViolation, std::move(detail));
}

// The value of an environment variable as text, or none when unset or not UTF-8. The copy
// is the caller's to wipe.
std::optional<std::string> read_variable(const std::string& name) {
  const char* raw = std::getenv(name.c_str());
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  // The copy may hold key text even when it is not valid UTF-8, so it is wiped before being
  // dropped.
  if (!core::utf8::is_valid(value)) {
    core::secure_wipe(value);
    return std::nullopt;
  }
  return value;
}

// Joins the system's message and the number; for code 2 on Linux that reads "No such file or
// directory (os error 2)".
std::string os_error(int code) { return fmt::format("{} (os error {})", std::generic_category().message(code), code); }

}  // namespace operational_key_ops

// Runs when the last OperationalSigner sharing this key goes away. It wipes seed_; pair_ is then
// destroyed by its own destructor.
OperationalKey::~OperationalKey() { core::secure_wipe(seed_.data(), seed_.size()); }

// The returned string is a new copy of the secret that this class does not track, so wiping it is
// up to the caller.
std::string OperationalKey::seed_hex() const { return core::hex_lower(seed_); }

// Decodes the text, insists on exactly 32 bytes and moves them into a shared signer. White space
// is not removed here, so callers trim first. Errors name the label and never the text.
DravelResult<OperationalSigner> parse_operational_key_hex(std::string_view text, std::string_view label) {
  using namespace operational_key_ops;
  auto decoded = core::hex_decode(text);
  if (!decoded) {
    return unexpected(key_error(fmt::format(
        "operational signing key from {} is not valid hex (expected 64 hex characters = 32 bytes). The offending value "
        "is not echoed \u2014 it is key material.",
        label)));
  }
  std::vector<std::uint8_t>& bytes = *decoded;
  // Valid hex of another length gets its own message: 62 digits decode to 31 bytes, and 31 is the
  // number reported.
  if (bytes.size() != 32) {
    const std::size_t got = bytes.size();
    // Wiping the whole capacity, not just the size, also covers bytes the vector may have left
    // beyond its end.
    core::secure_wipe(bytes.data(), bytes.capacity());
    return unexpected(key_error(fmt::format(
        "operational signing key from {} has the wrong length: expected 32 bytes (64 hex characters), got {}", label,
        got)));
  }
  std::array<std::uint8_t, 32> seed{};
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  core::secure_wipe(bytes.data(), bytes.capacity());
  auto signer = std::make_shared<const OperationalKey>(seed);
  // The key object holds its own copy of the seed by now, so this local one is no longer needed.
  core::secure_wipe(seed.data(), seed.size());
  return OperationalSigner(std::move(signer));
}

// Opens the file once and does every check and read through that descriptor, then hands the
// trimmed text to the hex parser. A refusal comes before any content is read, except for failures
// that only reading can reveal: size, encoding and the hex itself.
DravelResult<OperationalSigner> load_operational_key_file(const std::filesystem::path& path) {
  using namespace operational_key_ops;
  std::error_code ec;
  // The canonical path serves the messages only. Opening it instead of the given path would follow
  // a final symbolic link and defeat O_NOFOLLOW.
  fs::path canonical = fs::canonical(path, ec);
  const std::string shown = ec ? path.string() : canonical.string();
  // O_NOFOLLOW: a symbolic link is refused instead of followed to whatever it names.
  const core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) {
    // Saved at once, since building the message may change errno.
    const int code = errno;
    // This is the code open gives when O_NOFOLLOW meets a symbolic link as the last path
    // component.
    if (code == ELOOP) {
      return unexpected(key_error(fmt::format(
          "operational key file {} is not a regular file; refusing to read private key material", shown)));
    }
    return unexpected(key_error(fmt::format("operational key file {} cannot be opened: {}", path.string(), os_error(code))));
  }
  struct stat info {};
  // Inspecting the descriptor rather than the path ties the type and mode to the very file that is
  // read, even if the path is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) {
    return unexpected(key_error(fmt::format("operational key file {} cannot be inspected: {}", shown, os_error(errno))));
  }
  // Directories, pipes and devices end here. O_NONBLOCK in the open call keeps a pipe without a
  // writer from blocking before this check is reached.
  if (!S_ISREG(info.st_mode)) {
    return unexpected(key_error(
        fmt::format("operational key file {} is not a regular file; refusing to read private key material", shown)));
  }
  // Any permission bit for group or others is enough to refuse: 0600 and 0400 pass, 0640 leaves
  // 0040 after masking and fails.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return unexpected(key_error(fmt::format(
        "operational key file {} has mode {:04o}, which gives group or others access; restrict it to its owner "
        "(chmod 600) before it is read as private key material",
        shown, info.st_mode & 07777)));
  }
  // One byte more than the limit, so an oversized file shows itself: 4096 bytes pass, while
  // reading a 4097th byte triggers the refusal below.
  std::string content(kKeyFileLimit + 1, '\0');
  std::size_t filled = 0;
  // read may return fewer bytes than asked for, so it is repeated until end of file or a full
  // buffer; a call interrupted by a signal is simply tried again.
  while (filled < content.size()) {
    const ssize_t n = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the wipe, which could otherwise disturb the errno value that the message
      // needs.
      const int code = errno;
      core::secure_wipe(content);
      return unexpected(key_error(fmt::format("operational key file {} cannot be read: {}", shown, os_error(code))));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kKeyFileLimit) {
    core::secure_wipe(content);
    return unexpected(key_error(fmt::format(
        "operational key file {} exceeds {} bytes; a key file holds 64 hex characters. Refusing to read it as private "
        "key material.",
        shown, kKeyFileLimit)));
  }
  // A view into content, not a copy, so content must stay unwiped until the parser has finished
  // with it.
  const std::string_view text(content.data(), filled);
  if (!core::utf8::is_valid(text)) {
    core::secure_wipe(content);
    return unexpected(key_error(
        fmt::format("operational key file {} cannot be read: stream did not contain valid UTF-8", shown)));
  }
  // Trimming lets a key file end in a newline. The result is kept in a variable so that content is
  // wiped whether parsing succeeded or not.
  auto signer = parse_operational_key_hex(core::utf8::trim_white_space(text), shown);
  core::secure_wipe(content);
  return signer;
}

DravelResult<std::optional<OperationalSigner>> resolve_operational_key_from_env(const OperationalKeySource& source) {
  using namespace operational_key_ops;
  using Found = std::optional<OperationalSigner>;
  // A signer supplied in-process wins, and the environment is not looked at.
  if (const auto* signer = std::get_if<OperationalSigner>(&source)) return Found(*signer);
  const auto& env = std::get<OperationalKeyFromEnv>(source);
  if (auto hex = read_variable(env.hex_variable)) {
    const std::string_view trimmed = core::utf8::trim_white_space(*hex);
    // A variable holding only white space counts as not supplied, so the file variable is tried
    // next.
    if (!trimmed.empty()) {
      auto parsed = parse_operational_key_hex(trimmed, env.hex_variable);
      // The parser is done with the view by now, and wiping before the error check covers both
      // outcomes.
      core::secure_wipe(*hex);
      if (!parsed) return unexpected(std::move(parsed.error()));
      return Found(std::move(*parsed));
    }
    core::secure_wipe(*hex);
  }
  auto file = read_variable(env.file_variable);
  if (!file) return Found();
  const std::string trimmed(core::utf8::trim_white_space(*file));
  if (trimmed.empty()) return Found();
  // Once a file is named, failing to load it is an error and not the same as having no key.
  VERIDED_TRY(loaded, load_operational_key_file(trimmed));
  return Found(std::move(*loaded));
}

// ---- trust root ----

std::string TrustRoot::Identity::text() const {
  return fmt::format("{} (device {}, inode {})", path.string(), device, inode);
}

// Keeps the path as given. Whether it exists is first checked in resolve_within, so constructing a
// root cannot fail for a missing directory.
TrustRoot::TrustRoot(std::string configured) : configured_(std::move(configured)) {}

std::optional<TrustRoot> TrustRoot::from_env() {
  using namespace operational_key_ops;
  auto value = read_variable(std::string(kTrustDirVariable));
  if (!value) return std::nullopt;
  const std::string trimmed(core::utf8::trim_white_space(*value));
  if (trimmed.empty()) return std::nullopt;
  return TrustRoot(trimmed);
}

// Only sets the flag reported by is_multi_project. resolve_within does not read it, so the caller
// still has to pass the matching allow_subtree.
TrustRoot TrustRoot::multi_project(std::string path) {
  TrustRoot root(std::move(path));
  root.multi_project_ = true;
  return root;
}

// Resolves the root, compares it with the pinned identity, then resolves the request and tests
// containment. The order matters: a request is judged only against a root that is still the pinned
// one. Each failure is a constraint violation.
DravelResult<std::filesystem::path> TrustRoot::resolve_within(const std::filesystem::path& requested,
                                                              bool allow_subtree) const {
  using namespace operational_key_ops;
  std::error_code ec;
  // Resolved again on every call, because a stored result would hide a root that has since been
  // pointed elsewhere.
  const fs::path root = fs::canonical(configured_, ec);
  if (ec) {
    return unexpected(boundary_error(fmt::format(
        "the configured trust root {} cannot be resolved: {}. Refusing to operate on any trust directory while the "
        "boundary is unresolvable ({})",
        configured_, os_error(ec.value()), kTrustDirVariable)));
  }
  if (root == root.root_path()) {
    return unexpected(boundary_error(fmt::format(
        "the configured trust root {} resolves to the filesystem root {}, which bounds nothing: every path on the "
        "volume is contained by it, so the boundary would admit exactly what it exists to refuse. Set {} to the "
        "trust project directory this process serves \u2014 not a filesystem root, and not a symlink to one.",
        configured_, root.string(), kTrustDirVariable)));
  }
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) {
    return unexpected(boundary_error(fmt::format(
        "the configured trust root {} resolved to {} but its identity could not be read: {}. Refusing to operate on a "
        "boundary this process cannot pin ({})",
        configured_, root.string(), os_error(errno), kTrustDirVariable)));
  }
  const Identity current{root, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  // Failed resolutions return before this line, so they never set the pin. Threads arriving
  // together wait here until one of them has stored the identity. Copies of this root share the
  // cell and therefore the pin.
  std::call_once(pin_->once, [&] { pin_->identity = current; });
  // Path, device and inode must all agree. If the directory is renamed away while another takes
  // its name, the path still matches but the inode differs.
  if (!(pin_->identity == current)) {
    return unexpected(boundary_error(fmt::format(
        "the configured trust root {} no longer resolves to the object this process pinned at its first successful "
        "resolution: pinned {}, now {}. REFUSING. Every other gate is content-keyed and path-independent \u2014 "
        "a copied genesis block and its detached authority signature verify wherever they sit, and the operational "
        "signer is matched against the key that genesis DECLARES \u2014 so containment is the only gate that can tell "
        "the real project from a replacement, and it can only do so while the object at the configured path is the "
        "one it bound to. Restart against the intended project.",
        configured_, pin_->identity.text(), current.text())));
  }
  // Resolving links and ".." first means the comparison below sees the real location and not the
  // spelling of the request.
  const fs::path target = fs::canonical(requested, ec);
  if (ec) {
    return unexpected(boundary_error(
        fmt::format("the requested trust directory {} cannot be resolved: {}. Refusing to operate on an unresolvable path",
                    requested.string(), os_error(ec.value()))));
  }
  const bool same = target == root;
  bool below = same;
  if (!below && allow_subtree) {
    // Compares whole path components: with root /srv/a, the target /srv/a/b is below it, while
    // /srv/ab is not, though it would pass a plain text prefix test.
    auto mismatch = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    below = mismatch.first == root.end();
  }
  if (allow_subtree && !below) {
    return unexpected(boundary_error(fmt::format(
        "the requested trust directory {} resolves outside the configured trust root {} and is REFUSED. A "
        "process holding the operational signing key must not sign into a directory the caller named: any directory "
        "whose genesis block quotes this project's operational PUBLIC key would otherwise receive the genuine signer. "
        "Set {} to the project you intend to serve.",
        target.string(), root.string(), kTrustDirVariable)));
  }
  // Without allow_subtree even a directory directly below the root is refused; only the root
  // itself passes.
  if (!allow_subtree && !same) {
    return unexpected(boundary_error(fmt::format(
        "the requested trust directory {} is not the configured trust project {} and is REFUSED for signing. A "
        "caller that can create directories under the root can plant one holding a verbatim copy of this project's "
        "genesis block and its authority signature \u2014 both verify, because the signature is over genesis CONTENT and "
        "nothing binds it to a path \u2014 so the signing scope is the exact project directory. To sign into the project "
        "you meant, set {} to THAT project's directory (not a parent of it) and pass the same path as --trust-dir.",
        target.string(), root.string(), kTrustDirVariable)));
  }
  // The canonical path is returned so that the caller can go on with the location that was checked
  // instead of the one requested.
  return target;
}

namespace operational_key_ops {

// read is separate from root so that an unset variable, which leaves root empty, can be told from
// a variable not looked at yet.
struct ProcessRoot {
  std::mutex mutex;
  bool read = false;
  std::optional<TrustRoot> root;
};

// A function-local static is built at first use and its initialisation is thread-safe in C++, so
// it does not depend on the order of globals in other files.
ProcessRoot& process_root() {
  static ProcessRoot cell;
  return cell;
}

}  // namespace operational_key_ops

// The reference outlives the lock. That works because the cell lives as long as the process and
// its root changes after the first read only through the reset function.
const std::optional<TrustRoot>& configured_trust_root() {
  using namespace operational_key_ops;
  ProcessRoot& cell = process_root();
  std::lock_guard lock(cell.mutex);
  // An unset variable is remembered too, so setting it later in the process has no effect.
  if (!cell.read) {
    cell.root = TrustRoot::from_env();
    cell.read = true;
  }
  return cell.root;
}

// References returned earlier point at the same optional and see it emptied. The next read builds
// a new TrustRoot, which starts with a pin of its own.
void reset_configured_trust_root_for_tests() {
  using namespace operational_key_ops;
  ProcessRoot& cell = process_root();
  std::lock_guard lock(cell.mutex);
  cell.read = false;
  cell.root.reset();
}

}  // namespace verided::dravel
