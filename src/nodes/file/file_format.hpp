// The file family's vocabularies: `FileFormat`, the content format a file is read or
// written in, and `WriteMode`, how the file writer treats an existing file, with the
// readers of their names and the detection of a format from a path's extension. Pure
// functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verided::nodes::file {

enum class FileFormat : std::uint8_t { Auto = 0, Text = 1, Binary = 2, Json = 3, Csv = 4, Toml = 5 };

// The format a word names, read as setting words are (core::setting_words: case and the
// separators folded): "auto"; "text", "txt", "plain"; "binary", "bin"; "json", "csv",
// "toml". None for any other text: a misspelt format must never write another one.
std::optional<FileFormat> format_from_name(std::string_view name);

// The words a format setting takes, in the order `format_of_word` reads their positions.
const std::vector<std::string>& format_words();
FileFormat format_of_word(std::size_t position);

// "auto", "text", "binary", "json", "csv", "toml".
std::string_view format_name(FileFormat format);

// The format that the extension of the path's final component names; never Auto. No final
// component, "..", no extension, an empty or non-UTF-8 extension: Binary.
FileFormat format_from_extension(std::string_view path);

// The extension of a file name: the text after its last dot, none when the name has no dot
// or its only dot is its first character (".bashrc"), or the name is "..". A name ending
// in a dot has the empty extension.
std::optional<std::string_view> name_extension(std::string_view name);

// The final component of a path, trailing slashes ignored; empty for "/" or "".
std::string_view final_component(std::string_view path);

// The parent directory of a path as written ("" when the path has none).
std::string_view parent_directory(std::string_view path);

// The third mode refuses a target that exists.
enum class WriteMode : std::uint8_t { Overwrite = 0, Append = 1, Fail = 2 };

// The mode a word names, read as setting words are: "overwrite", "replace"; "append";
// "fail", "error_if_exists" (also "ErrorIfExists", "errorifexists"). None for any other
// text: an unknown mode must never overwrite the file it was meant to keep.
std::optional<WriteMode> write_mode_from_name(std::string_view name);

// The words a mode setting takes, in the order `mode_of_word` reads their positions.
const std::vector<std::string>& mode_words();
WriteMode mode_of_word(std::size_t position);

}  // namespace verided::nodes::file
