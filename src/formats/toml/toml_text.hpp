// TOML text: the one reader of TOML that comes from outside the process
// (file contents, code under validation) and the writer of documents. toml++ reads,
// compiled into this component alone; before it parses, the reader surveys the text so that
// no input can take the parser into a crash or undefined behaviour, whatever its bytes. The
// writer is this component's own.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::formats::toml {

// Why a text is not a TOML document: the parser's description and the position where the
// fault begins (line and column from 1; 0 when there is none).
struct TomlFault {
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// Tables, arrays and the dotted keys that open tables together nest no deeper than this
// (counted from above, never below the true depth): the parser, the value built from its
// tree and their destructors recurse once per level, so deeper text would exhaust a
// thread's stack. The parser's own limit for nested arrays and inline tables is the same.
inline constexpr std::size_t kTomlMaxNesting = 256;

// A TOML 1.0 document as an Object: strings, integers, floats and booleans as themselves,
// date-times, dates and times as their TOML text, arrays and tables element by element.
// Every input gives either the value or a fault; text nesting deeper than kTomlMaxNesting
// is refused with a fault at the place where it does.
Result<core::Value, TomlFault> read_toml(std::string_view text);

// Why a value has no TOML form.
struct TomlRefusal {
  std::string description;
};

// An Object as a TOML document (Bytes as base64, NaN and the infinities as nan, inf and
// -inf), in plain basic strings and without indentation, arrays and the tables inside them
// on one line, ending with a line break unless empty. TOML has no null: a null anywhere is
// refused with "unsupported null value".
Result<std::string, TomlRefusal> write_toml(const core::ValueMap& document);

}  // namespace verided::formats::toml
