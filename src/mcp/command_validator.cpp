/*
 * Judges a command string before it is used to start a local server, and reports a refusal as a
 * transport error. The checks run in a fixed order: first the shape of the string, then its file
 * name against the curated list, and last whether a listed name was given as a path. Paths are
 * classified by their text alone, without touching the file system, so Windows and POSIX spellings
 * are judged the same way on either platform. The flag set by allow_arbitrary is the only state,
 * and it is consulted after the shape checks, which therefore bind both kinds of validator.
 */
#include "mcp/command_validator.hpp"

#include <cctype>

#include <algorithm>

#include <fmt/format.h>

#include "observability/diag.hpp"

namespace verided::mcp {

namespace {

// Each entry must be four characters long, because validate cuts exactly four from the file name
// when one matches.
constexpr std::array<std::string_view, 5> kSuffixes{".exe", ".cmd", ".bat", ".com", ".ps1"};
// No system directory is vetted: an absolute path never passes the strict validator.
constexpr std::string_view kVettedDirectories = "";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool iends_with(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix, [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

// "C:" and "C:tool.exe" depend on the current directory of drive C. They hold no separator, so
// without this test validate would take them for bare names.
bool drive_relative(std::string_view command) {
  if (command.size() < 2 || !is_ascii_letter(command[0]) || command[1] != ':') return false;
  return command.size() == 2 || (command[2] != '\\' && command[2] != '/');
}

McpError relative_path(std::string_view command) {
  return McpError::transport(fmt::format(
      "command '{}' is a relative/CWD-relative path and was rejected (fail-closed MCP local-server spawn safety); pass "
      "a bare command name (resolved via the system PATH) or an absolute path",
      command));
}

std::string allowlist_text() {
  std::string out;
  for (std::string_view name : kCuratedCommands) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// A path from the root: a POSIX path, or a Windows drive path ("C:\\...") or network share
// ("\\\\server\\share\\..."), so that a configuration written for either is judged alike.
bool is_absolute_command(std::string_view command) {
  // front() needs a non-empty view; validate has refused the empty command before it gets here.
  if (command.front() == '/') return true;
  if (command.size() >= 3 && std::isalpha(static_cast<unsigned char>(command[0])) && command[1] == ':' &&
      (command[2] == '\\' || command[2] == '/'))
    return true;
  if (!command.starts_with("\\\\")) return false;
  // The share prefix needs a server and a share name before the rest of the path.
  const std::size_t server_end = command.find_first_of("\\/", 2);
  return server_end != std::string_view::npos && server_end > 2 && server_end + 1 < command.size() &&
         command[server_end + 1] != '\\' && command[server_end + 1] != '/';
}

}  // namespace

CommandValidator CommandValidator::allow_arbitrary() {
  CommandValidator v;
  v.allow_arbitrary_ = true;
  return v;
}

Result<void, McpError> CommandValidator::validate(std::string_view command) const {
  if (command.empty()) return std::unexpected(McpError::transport("command must not be empty"));
  if (command.find("..") != std::string_view::npos)
    return std::unexpected(McpError::transport("command contains path traversal sequence '..'"));
  if (drive_relative(command)) return std::unexpected(relative_path(command));
  const std::size_t last_separator = command.find_last_of("/\\");
  const bool is_path = last_separator != std::string_view::npos;
  if (is_path && !is_absolute_command(command)) return std::unexpected(relative_path(command));
  const std::string_view file_name = is_path ? command.substr(last_separator + 1) : command;
  std::string_view stem = file_name;
  // The length test keeps a file name that is only ".exe" whole, so cutting never leaves an empty
  // stem.
  if (file_name.size() > 4) {
    for (std::string_view suffix : kSuffixes) {
      if (iends_with(file_name, suffix)) {
        stem = file_name.substr(0, file_name.size() - 4);
        break;
      }
    }
  }
  // The suffix is matched in any case but the name is not: "node.EXE" gives the stem "node" and is
  // listed, while "NODE.exe" is not.
  const bool listed = std::ranges::any_of(kCuratedCommands, [&](std::string_view entry) {
    return entry == file_name || entry == stem;
  });
  // Listed commands return here without an event, absolute paths included.
  if (allow_arbitrary_) {
    if (!listed)
      observability::emit(observability::Level::Warn, "verided_mcp::transport::command_validator",
                          "stdio transport: spawning a command outside the curated allowlist because "
                          "the validator was explicitly built to allow arbitrary commands",
                          {{"command", std::string(file_name)}});
    return {};
  }
  // Tested before the path rule, so /opt/tool is answered with the allowlist and /usr/bin/node
  // with the directory message.
  if (!listed)
    return std::unexpected(McpError::transport(fmt::format(
        "command '{}' is not in the allowlist and was rejected (fail-closed MCP local-server spawn safety); allowed "
        "commands: {}",
        file_name, allowlist_text())));
  if (is_path)
    return std::unexpected(McpError::transport(fmt::format(
        "command '{}' is an absolute path outside the vetted system directories and was rejected (fail-closed MCP "
        "local-server spawn safety); vetted directories: {}",
        command, kVettedDirectories)));
  return {};
}

}  // namespace verided::mcp
