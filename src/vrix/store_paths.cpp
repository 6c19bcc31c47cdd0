/*
 * Turns a key identifier into a file path and refuses a path that leads out of the base directory.
 * key_path checks the identifier first, then safe_path joins the parts, resolves both the joined
 * path and the base, and compares the two. The resolved form serves only that comparison: the
 * caller receives the joined path.
 */
#include "vrix/store_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/result_try.hpp"
#include "core/siphash.hpp"

namespace verided::vrix::store::filesystem {

namespace {

namespace fs = std::filesystem;

VrixError store_refusal(std::string text) { return errors::StoreError{std::move(text)}; }

// Leaves out '.', '/' and '\\', so an accepted identifier can form neither a separator nor "..".
// The unsigned parameter puts bytes from 0x80 up above every range, so non-ASCII text is refused.
bool id_char_allowed(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Keeps the low 16 bits of the hash, padded to four digits: 0x2b becomes "002b". Different
// identifiers can share a fingerprint. The appended byte is part of the hashed input, so dropping
// it would change the values.
std::string id_fingerprint(std::string_view id) {
  std::string bytes(id);
  bytes += '\xff';
  return fmt::format("{:04x}", core::siphash13(bytes) & 0xffffu);
}

// A dangling symbolic link does not resolve, yet writing through it creates its target:
// follow such links by hand so the target's place is what gets judged.
fs::path follow_dangling_links(fs::path path) {
  std::error_code ec;
  // The hop limit ends a cycle of links, which would otherwise loop forever.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative target counts from the directory that holds the link, not from the working
    // directory.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// The resolved form of `joined`; a path that does not resolve (a file not written yet) is
// resolved through its parent.
Result<fs::path, VrixError> resolve_target(const fs::path& start) {
  std::error_code ec;
  fs::path resolved = fs::canonical(start, ec);
  if (!ec) return resolved;
  const fs::path joined = follow_dangling_links(start);
  const fs::path parent = joined.parent_path();
  if (parent.empty()) return unexpected(store_refusal("path has no parent"));
  // The parent directory must already exist, even when the file does not; otherwise this fails.
  fs::path parent_resolved = fs::canonical(parent, ec);
  if (ec) return unexpected(store_refusal(fmt::format("failed to canonicalize {}: {}", parent.string(), ec.message())));
  const fs::path name = joined.filename();
  if (name.empty() || name == "." || name == "..") return unexpected(store_refusal("path has no filename"));
  return parent_resolved / name;
}

// Compares whole components, not characters: /data/store2 is not within /data/store, though the
// text begins alike. Equal paths count as within.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

Result<void, VrixError> validate_id(std::string_view id) {
  if (id.empty() || id.size() > 255) return unexpected(store_refusal("ID length must be 1-255 chars"));
  if (!std::all_of(id.begin(), id.end(), [](char c) { return id_char_allowed(static_cast<unsigned char>(c)); })) {
    return unexpected(store_refusal("Invalid ID characters (fingerprint=" + id_fingerprint(id) + ")"));
  }
  return {};
}

Result<fs::path, VrixError> safe_path(const fs::path& base, std::string_view dir, std::string_view file) {
  // Joining an absolute part replaces what stands before it, so the containment check below, not
  // the join, keeps the result under base.
  const fs::path joined = base / fs::path(dir) / fs::path(file);
  VERIDED_TRY(resolved, resolve_target(joined));
  std::error_code ec;
  const fs::path base_resolved = fs::canonical(base, ec);
  if (ec) {
    return unexpected(store_refusal(fmt::format("failed to canonicalize base dir {}: {}", base.string(), ec.message())));
  }
  if (!within(*resolved, base_resolved)) {
    return unexpected(store_refusal("path traversal detected: resolved path escapes base directory"));
  }
  return joined;
}

Result<fs::path, VrixError> key_path(const fs::path& base, std::string_view id) {
  if (auto ok = validate_id(id); !ok) return unexpected(ok.error());
  return safe_path(base, "keys", std::string(id) + ".key.age");
}

}  // namespace verided::vrix::store::filesystem
