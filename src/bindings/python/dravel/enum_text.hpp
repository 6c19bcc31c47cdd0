// How the trust project's Python methods read an enumeration named by a Python text: the
// text is placed between two double quotes exactly as given (nothing escaped) and read as
// one JSON document holding one string, so escapes inside it are decoded before the name
// is matched, letter case counts, blanks around a name make it no name and an unescaped
// double quote always ends the document early (the trailing-characters failure). A failure
// is the JSON reader's error, rendered "{message} at line L column C".
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "dravel/records.hpp"

namespace verided::py::dravel {

// `text` between two double quotes, unchanged.
std::string quoted_unchanged(std::string_view text);

// One value of the enumeration E whose JSON names the record reader knows.
template <class E>
Result<E, core::json::Error> enum_from_python_text(std::string_view text) {
  return core::json::read<E>(quoted_unchanged(text));
}

// The text exactly as given, mapped to a named or custom decision type: a decision type
// is free text, so nothing in it is read as an escape ("C:\\new" stays as written).
// Never fails.
::verided::dravel::DecisionType decision_type_from_python_text(std::string_view text);

// The lower-case names ("public" ... "top_secret") or, read as above, the record's own
// capitalised names.
Result<::verided::dravel::ConfidentialityLevel, core::json::Error> confidentiality_from_python_text(
    std::string_view text);

}  // namespace verided::py::dravel
