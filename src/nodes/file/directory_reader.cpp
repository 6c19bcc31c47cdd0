// DirectoryReaderNode: lists a directory tree depth first, within a depth limit, filtered
// by extension and by glob patterns on the names, one entry object per file or directory,
// sorted by name. Symbolic links are listed, never followed, so a link loop ends nowhere.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <memory>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/file/file_format.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/internal/file_io.hpp"
#include "nodes/file/internal/path_input.hpp"
#include "nodes/file/internal/file_task.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::file {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// Scans one directory per execution and returns a sorted list of entries with their count and
// total size. The factory checks the filter settings and builds the node with them; only the path
// comes from the inputs of each execution. execute hands a job to run_file_task: it checks that
// the path is a directory, then scan starts a Walker, which gathers Found records as it recurses.
// scan sorts them and execute turns them into outputs. The filters decide which files are listed,
// not which directories are entered, and the first error ends the whole scan.
constexpr std::string_view kDirectoryNode = "DirectoryReaderNode";

using settings::SettingKind;
using settings::SettingRead;

// A negative depth would read as a huge unsigned one (no limit at all), and a filter list of
// another kind, or holding a non-text, would be dropped and list every file: each is refused.
const workflow::NodeSettings& directory_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "path", .kind = SettingKind::Text, .description = "Path to the directory to scan", .required = true},
      {.key = "recursive",
       .kind = SettingKind::Bool,
       .read = SettingRead::Construction,
       .description = "Scan the directories below the scanned one",
       .default_value = Value(true)},
      {.key = "max_depth",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Levels below the scanned directory; 0 for no limit",
       .default_value = Value(0),
       .max_integer = std::numeric_limits<std::int64_t>::max()},
      {.key = "extensions",
       .kind = SettingKind::Texts,
       .read = SettingRead::Construction,
       .description = "File extensions listed (any case); none: every extension"},
      {.key = "glob_patterns",
       .kind = SettingKind::Texts,
       .read = SettingRead::Construction,
       .description = "Glob patterns a listed file name matches; none: every name"},
  }};
  return declared;
}

// The total covers listed entries only: directories count as 0, and a symbolic link counts with
// its own size, not its target's.
std::vector<workflow::ParamDef> directory_outputs() {
  return builtin::make_params(
      {{"entries", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Array of entry objects with metadata"},
       {"count", K::Integer, false, std::nullopt, "Number of entries"},
       {"total_size_bytes", K::Integer, false, std::nullopt, "Total size of all files in bytes"}},
      builtin::Describe::Yes);
}

struct ScanSettings {
  bool recursive = true;
  std::uint64_t max_depth = 0;  // levels below the scanned directory; 0 for no limit
  std::vector<std::string> extensions;
  std::vector<std::string> glob_patterns;
};

// Why a glob pattern cannot be used, in the terms of the common glob syntax: a character
// class left open, or "**" that is not a whole path component.
std::optional<std::string> glob_error(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '[') {
      // A '!' or '^' after the bracket negates the class, and a ']' next is a member of it, not
      // its end. For "[!]a]" the search starts at j = 3 and finds the close at 4; for "[]" it
      // starts past the end, finds nothing and reports position 0.
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;
      const std::size_t close = pattern.find(']', j);
      if (close == std::string_view::npos)
        return fmt::format("Pattern syntax error near position {}: invalid range pattern", i);
      i = close;
    } else if (pattern.substr(i).starts_with("**")) {
      const bool starts_component = i == 0 || pattern[i - 1] == '/';
      const std::size_t after = i + 2;
      const bool ends_component = after == pattern.size() || pattern[after] == '/';
      if (!starts_component || !ends_component)
        return fmt::format("Pattern syntax error near position {}: wildcards are either regular `*` or recursive `**`",
                           i);
      i = after - 1;
    }
  }
  return std::nullopt;
}

struct Filters {
  std::vector<std::string> extensions;  // lower-cased
  std::vector<std::string> patterns;    // those that compiled

  // A file must pass both kinds of filter, but within each list one match is enough. Directories
  // pass whatever their name, so they are listed even when no file below them is.
  bool admits(std::string_view name, bool is_dir) const {
    if (is_dir) return true;
    if (!extensions.empty()) {
      const auto extension = name_extension(name);
      // With an extension list set, a file without an extension is left out.
      if (!extension) return false;
      const std::string lower = lower_case(*extension);
      if (std::find(extensions.begin(), extensions.end(), lower) == extensions.end()) return false;
    }
    if (!patterns.empty()) {
      // fnmatch needs text that ends in a null, which a string_view does not promise.
      const std::string text(name);
      // No flags: a star matches a leading dot, and names never hold a slash.
      return std::any_of(patterns.begin(), patterns.end(),
                         [&](const std::string& p) { return ::fnmatch(p.c_str(), text.c_str(), 0) == 0; });
    }
    return true;
  }
};

// REQUIRES: every pattern compiles (the factory refuses one that does not).
Filters filters_of(const ScanSettings& settings) {
  Filters filters;
  // Lower-cased once here, since admits lower-cases the name's extension and then compares the two
  // exactly.
  for (const std::string& extension : settings.extensions) filters.extensions.push_back(lower_case(extension));
  filters.patterns = settings.glob_patterns;
  return filters;
}

// A pattern left out would widen the listing, to every entry when it was the only one, so
// a pattern that does not compile refuses the node.
Result<void, NodeError> check_glob_patterns(const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns)
    if (auto error = glob_error(pattern))
      return std::unexpected(
          NodeError::invalid_input("glob_patterns", "glob patterns that compile",
                                   fmt::format("invalid glob pattern '{}': {}", pattern, *error)));
  return {};
}

// name and size are kept beside the entry for the sort and the total: the entry's own name is
// empty when the bytes are not valid UTF-8.
struct Found {
  std::string name;
  Value entry;
  std::int64_t size;
};

std::string join_path(std::string_view directory, std::string_view name) {
  // Scanning "/" gives "/etc" and not "//etc".
  if (!directory.empty() && directory.back() == '/') return fmt::format("{}{}", directory, name);
  return fmt::format("{}/{}", directory, name);
}

Value entry_value(const std::string& path, std::string_view name, const struct stat& st) {
  const bool is_dir = S_ISDIR(st.st_mode);
  // A name that is not valid UTF-8 is given as an empty text, and so is such an extension or a
  // missing one; the path still carries the name, with the invalid parts replaced.
  const bool valid_name = core::utf8::is_valid(name);
  const auto extension = name_extension(name);
  const bool valid_extension = extension && core::utf8::is_valid(*extension);
  const std::int64_t size = is_dir ? 0 : static_cast<std::int64_t>(st.st_size);
  // Seconds since the Unix epoch, put out as text; a time before 1970, such as -5, becomes "0".
  const std::int64_t modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return Value(ValueMap{{"path", Value::from_string(core::utf8::replace_invalid(path))},
                        {"name", valid_name ? Value::from_str(name) : Value::from_str("")},
                        {"extension", valid_extension ? Value::from_str(*extension) : Value::from_str("")},
                        {"size_bytes", Value(size)},
                        {"is_dir", Value(is_dir)},
                        {"modified", Value::from_string(std::to_string(modified))}});
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class Walker {
 public:
  Walker(Filters filters, std::uint64_t depth_limit) : filters_(std::move(filters)), limit_(depth_limit) {}

  // Visits the directory's entries, each before its own contents: depth 1 is the scanned
  // directory's children. A directory's names are read and its handle closed before any
  // of them is visited, so a deep tree never holds more than one handle open.
  Result<void, NodeError> walk(const std::string& directory, std::uint64_t depth) {
    VERIDED_TRY(names, entry_names(directory));
    for (const std::string& name : *names) {
      const std::string path = join_path(directory, name);
      struct stat st {};
      // lstat describes a link itself, so a link to a directory is not S_ISDIR and is not entered.
      // An entry removed since its name was read fails here and ends the scan.
      if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(NodeError::execution_failed(
            fmt::format("failed to read metadata for '{}': {}", path, io::os_error_text(errno))));
      const bool is_dir = S_ISDIR(st.st_mode);
      if (filters_.admits(name, is_dir))
        found_.push_back(Found{name, entry_value(path, name, st), is_dir ? 0 : static_cast<std::int64_t>(st.st_size)});
      // With a limit of 2, the first call has depth 1, and 1 < 2 enters the subdirectories; there
      // 2 < 2 fails, so the directories they hold are listed but not entered.
      if (is_dir && (limit_ == 0 || depth < limit_)) {
        VERIDED_TRY(inner, walk(path, depth + 1));
      }
    }
    return {};
  }

  std::vector<Found> take() { return std::move(found_); }

 private:
  // The directory's entry names in the order the platform gives them, "." and ".." left out.
  static Result<std::vector<std::string>, NodeError> entry_names(const std::string& directory) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir) return std::unexpected(scan_error(directory, errno));
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart. It
      // is cleared before each call because storing a name may have changed it.
      errno = 0;
      const dirent* item = ::readdir(dir.get());
      if (item == nullptr) break;
      const std::string_view name = item->d_name;
      // The name is copied, as the next readdir may overwrite the entry. Leaving out "." and ".."
      // keeps the walk from entering the same directory again or climbing to its parent.
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // This is still the value readdir left, as nothing runs between the break and this test. When
    // it is not zero, the names read so far are dropped.
    if (errno != 0) return std::unexpected(scan_error(directory, errno));
    return names;
  }

  // The error number comes as an argument so that it is read before the formatting can change
  // errno.
  static NodeError scan_error(const std::string& directory, int error) {
    return NodeError::execution_failed(
        fmt::format("error scanning directory: IO error for operation on {}: {}", directory, io::os_error_text(error)));
  }

  Filters filters_;
  std::uint64_t limit_;
  std::vector<Found> found_;
};

Result<std::vector<Found>, NodeError> scan(const std::string& root, const ScanSettings& settings) {
  // Without recursive the limit is 1, whatever max_depth says, so only the children of root are
  // listed. With it, a max_depth of 0 passes through as no limit.
  const std::uint64_t limit = settings.recursive ? settings.max_depth : 1;
  Walker walker(filters_of(settings), limit);
  VERIDED_TRY(walked, walker.walk(root, 1));
  std::vector<Found> found = walker.take();
  // The sort runs over the whole tree by name, not by path, and compares bytes, so "B" comes
  // before "a". Being stable, it leaves equal names from different directories in the order the
  // walk found them.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  return found;
}

class DirectoryReaderNode final : public builtin::BuiltinNode {
 public:
  explicit DirectoryReaderNode(ScanSettings settings)
      : BuiltinNode(kDirectoryNode, workflow::declared_inputs(directory_settings(), true), directory_outputs()),
        settings_(std::move(settings)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(directory_settings(), inputs));
    const core::SharedText& path = now->text("path");
    if (auto usable = check_path_input("path", path.view()); !usable) co_return std::unexpected(std::move(usable.error()));
    auto job = [root = path.str(), settings = settings_]() -> Result<std::vector<Found>, NodeError> {
      // Checked first so that a path that cannot be reached and a path to a file get their own
      // errors instead of a scan error.
      auto status = io::status(root);
      if (!status)
        return std::unexpected(
            NodeError::execution_failed(fmt::format("cannot access directory '{}': {}", root, status.error())));
      if (!status->is_directory) return std::unexpected(NodeError::invalid_input("path", "directory", "file"));
      return scan(root, settings);
    };
    auto task = run_file_task<std::vector<Found>>("directory scan", std::move(job));
    VERIDED_CO_TRY(found, co_await std::move(task));
    core::Array entries;
    entries.reserve(found->size());
    std::int64_t total = 0;
    for (Found& item : *found) {
      total += item.size;
      entries.push_back(std::move(item.entry));
    }
    const auto count = static_cast<std::int64_t>(entries.size());
    ValueMap outputs;
    outputs.insert("entries", Value(std::move(entries)));
    outputs.insert("count", Value(count));
    outputs.insert("total_size_bytes", Value(total));
    co_return outputs;
  }

 private:
  ScanSettings settings_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> create_directory_reader_node(const ValueMap& config) {
  VERIDED_TRY(made, settings::read_when_made(kDirectoryNode, directory_settings(), config));
  ScanSettings settings{.recursive = made->flag("recursive"),
                        .max_depth = made->count("max_depth"),
                        .extensions = made->texts_or_none("extensions"),
                        .glob_patterns = made->texts_or_none("glob_patterns")};
  // filters_of relies on this check. It runs before the node exists, so execute never meets a
  // pattern that glob_error refuses.
  if (auto compiled = check_glob_patterns(settings.glob_patterns); !compiled)
    return std::unexpected(std::move(compiled.error()));
  return std::make_unique<DirectoryReaderNode>(std::move(settings));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> directory_reader_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kDirectoryNode, "file"), {}, directory_outputs()),
                         directory_settings()),
      [](ValueMap config) { return create_directory_reader_node(config); });
}

void register_directory_reader_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(directory_reader_factory());
}

}  // namespace verided::nodes::file
