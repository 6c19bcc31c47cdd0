// The text of an HTTP status as messages show it. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::http {

// The standard reason phrase of a status code; empty for a code without one.
std::string_view reason_phrase(int status);

// "404 Not Found"; the number alone for a code without a standard phrase.
std::string status_text(int status);

}  // namespace verided::http
