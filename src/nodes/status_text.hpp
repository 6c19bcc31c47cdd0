// The text of an HTTP status as node messages show it: the HTTP client's own status texts,
// under the name the node families use. Pure functions; safe from any thread.
#pragma once

#include "http/status_text.hpp"

namespace verided::nodes::node_egress {

// The standard reason phrase of a status code; empty for a code without one.
using http::reason_phrase;

// "404 Not Found"; the number alone for a code without a standard phrase.
using http::status_text;

}  // namespace verided::nodes::node_egress
