// The wrapper scripts of the embedded script nodes: the fixed protocol between a node and
// its interpreter child. The inputs arrive as one JSON object on standard input, the user's
// code travels inside the script as base64 text (so no code can change the script's
// structure), and the named results come back as one JSON text between two marker lines.
// Pure functions and constant data; safe from any thread.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace verided::nodes::code {

// Modules the Python wrapper refuses, whatever the allowed list says.
inline constexpr std::array<std::string_view, 27> kBlockedModules{
    "os",        "sys",       "subprocess", "socket",  "requests",        "urllib",    "shutil",
    "glob",      "pathlib",   "importlib",  "ctypes",  "signal",          "multiprocessing",
    "threading", "http",      "ftplib",     "smtplib", "telnetlib",       "xmlrpc",    "pickle",
    "shelve",    "marshal",   "code",       "codeop",  "compile",         "compileall", "py_compile"};

// Modules the Python code may import when the node's configuration names none.
inline constexpr std::array<std::string_view, 22> kDefaultAllowedModules{
    "json",     "math",      "datetime",   "time",       "re",       "collections", "itertools", "functools",
    "string",   "typing",    "hashlib",    "base64",     "decimal",  "fractions",   "statistics", "operator",
    "copy",     "enum",      "dataclasses", "textwrap",  "unicodedata", "pprint"};

inline constexpr std::string_view kPythonStartMarker = "__VERIDED_OUTPUT_START__";
inline constexpr std::string_view kPythonEndMarker = "__VERIDED_OUTPUT_END__";
inline constexpr std::string_view kJsStartMarker = "__VERIDED_JS_OUTPUT_START__";
inline constexpr std::string_view kJsEndMarker = "__VERIDED_JS_OUTPUT_END__";

// Whether the module's top-level name (the text before its first ".") is blocked.
bool is_blocked_module(std::string_view module);

// Names as single-quoted literals joined by ", ": a backslash, a quote, a line feed or a
// carriage return inside a name is escaped, so every name stays one literal.
std::string script_name_list(std::span<const std::string> names);

std::string python_wrapper_script(std::string_view code, std::span<const std::string> output_vars,
                                  std::span<const std::string> allowed_modules);

std::string javascript_wrapper_script(std::string_view code, std::span<const std::string> output_vars,
                                      bool console_capture);

}  // namespace verided::nodes::code
