// The one reader of TOML text that comes from outside the process: file contents and code
// under validation. toml++ parses it; this reader first surveys the text so that no input
// can take the parser into a crash or undefined behaviour, whatever its bytes. Pure
// function; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::nodes {

// Why a text is not a TOML document: the parser's description and the position where the
// fault begins (line and column from 1; 0 when there is none).
struct TomlFault {
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// Tables, arrays and the dotted keys that open tables together nest no deeper than this
// (counted from above, never below the true depth): the parser and the value built from
// its tree recurse once per level, so deeper text would exhaust the stack.
inline constexpr std::size_t kTomlMaxNesting = 1024;

// A TOML 1.0 document as an Object: strings, integers, floats and booleans as themselves,
// date-times, dates and times as their TOML text, arrays and tables element by element.
// Every input gives either the value or a fault; text nesting deeper than kTomlMaxNesting
// is refused with a fault at the place where it does.
Result<core::Value, TomlFault> read_toml(std::string_view text);

}  // namespace verided::nodes
