/*
 * Records what a directory tree holds when a piece of work starts and later reports how it
 * differs. `start` stores the commit behind HEAD and a baseline map of relative path to content
 * hash; `compute_diff` walks the tree again through the same `snapshot_tree` and compares the two
 * maps. The commit comes from plain file reads: `find_git_dirs` locates the repository, then
 * `resolve_ref` follows HEAD through loose refs and `packed_ref`. A missing repository only leaves
 * the commit empty, while a missing scan root is an error.
 */
#include "dravel/audit_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include <openssl/evp.h>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "dravel/record_json.hpp"

namespace verided::dravel {

namespace audit_session_ops {

namespace fs = std::filesystem;

constexpr std::size_t kFileCap = 10000;

DravelError session_error(std::string detail) { return DravelError::text(DravelError::Kind::Session, std::move(detail)); }

bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// SHA-256 of the file, read in blocks; none when it cannot be read.
std::optional<std::string> hash_file(const fs::path& path) {
  // Binary mode keeps the hash on the stored bytes, with no newline translation on platforms that
  // do it.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return std::nullopt;
  }
  char block[1 << 16];
  bool ok = true;
  while (in) {
    in.read(block, sizeof block);
    // The last read usually comes up short and sets the fail bit, yet `gcount` still tells how
    // many bytes arrived, so they are hashed before the loop ends. An empty file gets the digest
    // of zero bytes.
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx, block, static_cast<std::size_t>(in.gcount())) != 1) ok = false;
  }
  // End of file also stops the loop; only `bad` marks a real read error, and a digest of half a
  // file must not be returned.
  if (in.bad()) ok = false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) ok = false;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return core::hex_lower(std::span<const std::uint8_t>(digest, length));
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code ec;
  // The name may belong to a directory, as `.git` does in an ordinary checkout, so anything but a
  // regular file counts as absent.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return *bytes;
}

std::string trimmed(std::string_view text) {
  return std::string(core::utf8::trim_white_space(core::utf8::replace_invalid(text)));
}

// Git writes ids as 40 hex digits for SHA-1 or 64 for SHA-256, in lower case; upper-case digits
// are refused.
bool is_object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The directory holding HEAD, and the one holding the shared refs (they differ for a
// linked worktree).
struct GitDirs {
  fs::path head_dir;
  fs::path common_dir;
};

std::optional<GitDirs> find_git_dirs(fs::path dir) {
  std::error_code ec;
  // Climbing needs an absolute path: the parent of a relative "src" is empty, which would end the
  // search at once.
  dir = fs::absolute(dir, ec);
  for (; !dir.empty(); dir = dir.parent_path()) {
    const fs::path dot_git = dir / ".git";
    GitDirs dirs;
    if (fs::is_directory(dot_git, ec)) {
      dirs.head_dir = dot_git;
    } else if (auto link = read_small_file(dot_git)) {
      const std::string text = trimmed(*link);
      if (!text.starts_with("gitdir:")) return std::nullopt;
      // A linked worktree has a `.git` file such as "gitdir: ../main/.git/worktrees/w"; a relative
      // target counts from the directory that holds that file.
      fs::path target = trimmed(text.substr(7));
      dirs.head_dir = target.is_absolute() ? target : dir / target;
    } else {
      // The parent of the root is the root itself, so without this break the loop would never end.
      if (dir == dir.root_path()) break;
      continue;
    }
    dirs.common_dir = dirs.head_dir;
    // With head_dir ".git/worktrees/w" and a `commondir` of "../..", the shared directory comes
    // out as ".git". Without that file both directories stay the same.
    if (auto common = read_small_file(dirs.head_dir / "commondir")) {
      fs::path target = trimmed(*common);
      dirs.common_dir = target.is_absolute() ? target : dirs.head_dir / target;
    }
    return dirs;
  }
  return std::nullopt;
}

std::optional<std::string> packed_ref(const fs::path& common_dir, std::string_view ref) {
  auto packed = read_small_file(common_dir / "packed-refs");
  if (!packed) return std::nullopt;
  std::string_view rest = *packed;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Skips the "#" header and the "^" lines, which give the object an annotated tag above them
    // points to and carry no ref name.
    if (line.empty() || line.front() == '#' || line.front() == '^') continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view name = core::utf8::trim_white_space(line.substr(space + 1));
    if (name == ref && is_object_id(line.substr(0, space))) return std::string(line.substr(0, space));
  }
  return std::nullopt;
}

// Loose files win over packed-refs, and the worktree's own directory is tried before the shared
// one. The first loose file found decides: if it holds neither an id nor another "ref:", the
// result is none, with no look at the packed refs. The depth limit ends a cycle of refs naming
// each other, since a call at depth 6 returns none.
std::optional<std::string> resolve_ref(const GitDirs& dirs, std::string ref, int depth = 0) {
  if (depth > 5 || ref.find("..") != std::string::npos) return std::nullopt;
  for (const fs::path& base : {dirs.head_dir, dirs.common_dir}) {
    if (auto loose = read_small_file(base / ref)) {
      const std::string text = trimmed(*loose);
      if (is_object_id(text)) return text;
      if (text.starts_with("ref:")) return resolve_ref(dirs, trimmed(text.substr(4)), depth + 1);
      return std::nullopt;
    }
  }
  return packed_ref(dirs.common_dir, ref);
}

// Compares component by component, as the Snapshot map orders its keys: "a/b" comes before "a.txt"
// because "a" is less than "a.txt", although a plain string comparison gives the reverse.
bool path_less(const fs::path& a, const fs::path& b) { return a < b; }

}  // namespace audit_session_ops

std::optional<std::string> read_git_head(const std::filesystem::path& dir) {
  using namespace audit_session_ops;
  auto dirs = find_git_dirs(dir);
  if (!dirs) return std::nullopt;
  auto head = read_small_file(dirs->head_dir / "HEAD");
  if (!head) return std::nullopt;
  const std::string text = trimmed(*head);
  // A detached HEAD holds the id itself; otherwise it reads like "ref: refs/heads/main", and a
  // branch with no commit yet resolves to none.
  if (is_object_id(text)) return text;
  if (!text.starts_with("ref:")) return std::nullopt;
  return resolve_ref(*dirs, trimmed(text.substr(4)));
}

DravelResult<Snapshot> snapshot_tree(const std::filesystem::path& root) {
  using namespace audit_session_ops;
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code, so that failing to classify one entry does not end the walk, which
    // stops on `ec`.
    std::error_code kind_ec;
    // `is_regular_file` follows links, so without this test a link to a file would be recorded as
    // a file of the tree.
    if (it->is_symlink(kind_ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(kind_ec)) files.push_back(it->path().lexically_relative(root));
  }
  // Directory iteration has no defined order, so sorting must precede the cut for the same tree to
  // keep the same files. With 10003 files, the last 3 in path order are dropped.
  std::sort(files.begin(), files.end(), path_less);
  if (files.size() > kFileCap) {
    std::fprintf(stderr, "warning: audit session file cap reached (%zu), %zu files excluded\n", kFileCap,
                 files.size() - kFileCap);
    files.resize(kFileCap);
  }
  Snapshot snapshot;
  for (const fs::path& rel : files) {
    if (auto hash = hash_file(root / rel)) snapshot.emplace(rel, SnapshotEntry{EntryKind::File, std::move(*hash)});
  }
  return snapshot;
}

DravelResult<AuditSession> AuditSession::start(const std::filesystem::path& scan_root) {
  using namespace audit_session_ops;
  if (!is_real_directory(scan_root)) {
    return unexpected(session_error(fmt::format("scan root does not exist or is not a directory: {}", scan_root.string())));
  }
  AuditSession session;
  session.id = core::Uuid::new_v4().to_string();
  session.scan_root = scan_root;
  session.started_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  session.git_head = read_git_head(scan_root);
  VERIDED_TRY(baseline, snapshot_tree(scan_root));
  session.baseline = std::move(*baseline);
  return session;
}

// Leaves the session unchanged, so it can be called repeatedly, before or after `end`. From
// baseline {a:1, b:2} and a fresh {a:3, c:4} it reports a Modified, b Deleted and c Added. Only
// content hashes count: a new timestamp alone is no change, and a renamed file shows as Deleted
// plus Added.
DravelResult<std::vector<FileChange>> AuditSession::compute_diff() const {
  using namespace audit_session_ops;
  if (!is_real_directory(scan_root)) {
    return unexpected(session_error(fmt::format("scan root no longer exists: {}", scan_root.string())));
  }
  VERIDED_TRY(fresh, snapshot_tree(scan_root));
  std::vector<FileChange> changes;
  for (const auto& [path, entry] : baseline) {
    auto now = fresh->find(path);
    if (now == fresh->end()) {
      changes.push_back({FileChange::Kind::Deleted, path, entry.kind, {}, {}});
    } else if (now->second.hash != entry.hash) {
      changes.push_back({FileChange::Kind::Modified, path, entry.kind, entry.hash, now->second.hash});
    }
  }
  for (const auto& [path, entry] : *fresh) {
    if (!baseline.contains(path)) changes.push_back({FileChange::Kind::Added, path, entry.kind, {}, {}});
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const FileChange& a, const FileChange& b) { return path_less(a.path, b.path); });
  return changes;
}

DravelResult<void> AuditSession::end() {
  using namespace audit_session_ops;
  // A second call fails and keeps the first end time.
  if (ended_at) return unexpected(session_error("session already ended"));
  ended_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return {};
}

}  // namespace verided::dravel
