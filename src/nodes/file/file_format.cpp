/*
 * Translates setting words into formats and write modes, and works out a format from a path's
 * extension. The words sit in fixed tables beside tables of enum values, so one position serves
 * both: a lookup by name finds it here, while callers that already hold a position use the
 * position readers. Extension detection takes the path's last component, then its extension, and
 * compares that in lower case. Nothing here opens a file; the only state is the word lists, built
 * on first use.
 */
#include "nodes/file/file_format.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/setting_words.hpp"
#include "core/utf8.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::file {

namespace {

// Each word a format setting takes, beside the format it names.
constexpr std::array<std::string_view, 9> kFormatWords{"auto", "text", "txt",  "plain", "binary",
                                                       "bin",  "json", "csv", "toml"};
// Matched to kFormatWords by position: "plain" at 3 gives Text, "bin" at 5 gives Binary. A new
// word and its format must go in at the same index; a format list left short still compiles, and
// its tail reads as Auto.
constexpr std::array<FileFormat, 9> kFormatOfWord{FileFormat::Auto,   FileFormat::Text,   FileFormat::Text,
                                                  FileFormat::Text,   FileFormat::Binary, FileFormat::Binary,
                                                  FileFormat::Json,   FileFormat::Csv,    FileFormat::Toml};

// Paired by position like the formats: "replace" at 1 gives Overwrite, "error_if_exists" at 4
// gives Fail.
constexpr std::array<std::string_view, 5> kModeWords{"overwrite", "replace", "append", "fail", "error_if_exists"};
constexpr std::array<WriteMode, 5> kModeOfWord{WriteMode::Overwrite, WriteMode::Overwrite, WriteMode::Append,
                                               WriteMode::Fail, WriteMode::Fail};

}  // namespace

std::optional<FileFormat> format_from_name(std::string_view name) {
  if (auto at = core::setting_words::find(name, kFormatWords)) return kFormatOfWord[*at];
  return std::nullopt;
}

const std::vector<std::string>& format_words() {
  static const std::vector<std::string> words(kFormatWords.begin(), kFormatWords.end());
  return words;
}

FileFormat format_of_word(std::size_t position) { return kFormatOfWord.at(position); }

std::string_view format_name(FileFormat format) {
  switch (format) {
    case FileFormat::Text:
      return "text";
    case FileFormat::Binary:
      return "binary";
    case FileFormat::Json:
      return "json";
    case FileFormat::Csv:
      return "csv";
    case FileFormat::Toml:
      return "toml";
    case FileFormat::Auto:
      // Leaves the switch so that a value outside the enumerators also reads as "auto".
      break;
  }
  return "auto";
}

std::string_view final_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop stops at one character, so "///" arrives here as "/" and has no final component,
  // while "a/b/" yields "b".
  if (path == "/") return {};
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_directory(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // The slash is the root itself: "/etc" has the parent "/", where an empty view would say it has
  // none.
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::optional<std::string_view> name_extension(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

FileFormat format_from_extension(std::string_view path) {
  const auto extension = name_extension(final_component(path));
  if (!extension || extension->empty() || !core::utf8::is_valid(*extension)) return FileFormat::Binary;
  const std::string lower = lower_case(*extension);
  static constexpr std::array<std::string_view, 16> kText{"txt", "md",   "log", "yaml", "yml", "xml",
                                                          "html", "htm", "cfg", "ini",  "conf", "rs",
                                                          "py",  "js",   "ts",  "sh"};
  if (lower == "json") return FileFormat::Json;
  if (lower == "toml") return FileFormat::Toml;
  if (lower == "csv" || lower == "tsv") return FileFormat::Csv;
  for (std::string_view text : kText)
    if (lower == text) return FileFormat::Text;
  // An unlisted extension is not guessed to be text: "photo.PNG" is lowered to "png", matches
  // nothing and ends here.
  return FileFormat::Binary;
}

std::optional<WriteMode> write_mode_from_name(std::string_view name) {
  if (auto at = core::setting_words::find(name, kModeWords)) return kModeOfWord[*at];
  return std::nullopt;
}

const std::vector<std::string>& mode_words() {
  static const std::vector<std::string> words(kModeWords.begin(), kModeWords.end());
  return words;
}

WriteMode mode_of_word(std::size_t position) { return kModeOfWord.at(position); }

}  // namespace verided::nodes::file
