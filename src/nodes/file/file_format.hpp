// The file family's vocabularies: `FileFormat`, the content format a file is read or
// written in, and `WriteMode`, how the file writer treats an existing file, with the
// readers of their names and the detection of a format from a path's extension. Pure
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace verided::nodes::file {

enum class FileFormat : std::uint8_t { Auto = 0, Text = 1, Binary = 2, Json = 3, Csv = 4, Toml = 5 };

// Lower-cased (full Unicode mapping) then: "text", "txt", "plain" -> Text; "binary", "bin"
// -> Binary; "json", "csv", "toml" -> their format; "auto" and anything else -> Auto.
FileFormat format_from_name(std::string_view name);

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

// Lower-cased then: "append" -> Append; "fail", "errorifexists", "error_if_exists" -> Fail;
// anything else -> Overwrite.
WriteMode write_mode_from_name(std::string_view name);

}  // namespace verided::nodes::file
