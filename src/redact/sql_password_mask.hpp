// Password literals in SQL text: a literal after PASSWORD, IDENTIFIED BY or IDENTIFIED WITH
// <plugin> BY is replaced by a fixed marker; everything else is kept as written. Applied to
// statements before they are logged and to driver error texts, which may echo a statement;
// the statement sent to the database is never changed. The patterns are compiled once per
// process and shared; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verided::redact {

// The text that stands in for a masked literal, quotes included.
inline constexpr std::string_view kPasswordMarker = "'<redacted-by-mask_password_literals>'";

// The masked text, or nullopt when the text has nothing to mask (a text without
// "password" and "identified" costs one byte scan and no allocation).
std::optional<std::string> mask_password_literals_if_any(std::string_view sql);

// The text with every password literal replaced by the marker.
std::string mask_password_literals(std::string_view sql);

}  // namespace verided::redact
