/*
 * Matches a command against a list of allowed names, first as plain text and then, when it carries
 * a slash or backslash, by file identity. The second route resolves both the command and the
 * allowed name to files and compares device and inode, so differing spellings of one path still
 * match. Nothing is cached: PATH and the file system are read again on every call that gets that
 * far.
 */
#include "nodes/code/command_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/utf8.hpp"

namespace verided::nodes::code {

namespace {

struct FileId {
  dev_t device;
  ino_t inode;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// stat follows symbolic links, so a link gets the identity of its target. A missing file and
// anything other than a regular file have none.
std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The file name: the text after the last slash or backslash; none when there is neither.
std::optional<std::string_view> file_name_of(std::string_view command) {
  const std::size_t at = command.find_last_of("/\\");
  if (at == std::string_view::npos) return std::nullopt;
  return command.substr(at + 1);
}

// The file the child would run for the command.
std::optional<std::string> command_file(std::string_view command, const std::optional<std::string>& working_dir) {
  if (command.find('/') == std::string_view::npos) return find_on_path(command);
  // With working directory "/srv", "bin/ls" becomes "/srv/bin/ls"; without one it stays relative
  // to this process's own directory. front() is valid here because a slash was found.
  if (command.front() != '/' && working_dir) return fmt::format("{}/{}", *working_dir, command);
  return std::string(command);
}

// If /bin links to /usr/bin, "/bin/ls" matches an allowed "ls" found as /usr/bin/ls. Either side
// failing to resolve means no match.
bool same_file_as_allowed(std::string_view command, std::string_view allowed,
                          const std::optional<std::string>& working_dir) {
  const std::optional<std::string> allowed_file = find_on_path(allowed);
  const std::optional<std::string> given_file = command_file(command, working_dir);
  if (!allowed_file || !given_file) return false;
  const std::optional<FileId> a = file_id(*allowed_file);
  const std::optional<FileId> b = file_id(*given_file);
  return a && b && *a == *b;
}

}  // namespace

std::optional<std::string> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* env = std::getenv("PATH");
  // The search path posix_spawnp uses when PATH is unset.
  const std::string_view path = env != nullptr ? env : "/bin:/usr/bin";
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path.find(':', begin);
    std::string_view dir = path.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // An empty PATH segment, as in "/bin::/usr/bin", means the current directory.
    if (dir.empty()) dir = ".";
    std::string candidate = fmt::format("{}/{}", dir, name);
    // access also succeeds on a directory that may be searched, so file_id has to confirm a
    // regular file.
    if (::access(candidate.c_str(), X_OK) == 0 && file_id(candidate)) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    begin = end + 1;
  }
}

Result<void, workflow::NodeError> check_command_allowed(std::string_view command, std::span<const std::string> allowed,
                                                        const std::optional<std::string>& working_dir) {
  for (const std::string& entry : allowed)
    if (command == entry) return {};
  if (const std::optional<std::string_view> name = file_name_of(command); name && core::utf8::is_valid(*name)) {
    for (const std::string& entry : allowed)
      if (*name == entry && same_file_as_allowed(command, entry, working_dir)) return {};
  }
  return std::unexpected(workflow::NodeError::execution_failed(fmt::format(
      "command '{}' is not in the allowed commands list: [{}]", command, fmt::join(allowed, ", "))));
}

}  // namespace verided::nodes::code
