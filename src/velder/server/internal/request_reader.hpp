// Reading one HTTP/1.1 request off a connection within the server's limits and time limits,
// with the framing checks of RFC 9112 on its head.
//
// Limits: the head (request line and header fields) and the trailer fields of a chunked
// body together stay within the header limit (431), the chunk extensions of a request
// within their own limit (400), the body within the body limit (413). Bytes are read only
// while the parser needs them, so nothing outgrows these limits by more than one read.
// Trailer fields are checked and dropped: they never join the request's headers.
//
// Time: a connection's first request must have its head in by the header time-out after
// the accept; a later one may wait the idle time-out for its first byte and then has the
// header time-out for the rest of its head; a body may fall silent for the idle time-out
// at most. A silent connection is closed quietly; a started request that runs out of time
// is answered 408.
//
// Framing: an HTTP/1.1 request without Host, or any with two Host fields or an invalid Host
// value, is answered 400; a Transfer-Encoding whose final coding is not chunked (or any
// in an HTTP/1.0 request) 400, another coding before chunked 501. `Expect: 100-continue`
// is answered `100 Continue` before the body is read (a declared body over the limit gets
// its 413 at once instead).
//
// Every refusal closes the connection after its answer.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "async/task.hpp"
#include "velder/http_types.hpp"
#include "velder/server/internal/connection.hpp"

namespace verided::velder::server::internal {

struct ReadLimits {
  std::size_t max_body = 0;
  std::size_t max_header = 8 * 1024;
  std::size_t max_chunk_extensions = 4 * 1024;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(75)};
};

struct ReadOutcome {
  enum class Kind : std::uint8_t { Request, Closed, Refused };
  Kind kind = Kind::Closed;
  // Kind::Request: the request (without its peer address) and how to answer it.
  Request request;
  unsigned version = 11;
  bool keep_alive = false;
  bool head = false;
  // Kind::Refused: the answer, after which the connection closes; `unread_input` when the
  // client may still be sending the part of the request that was not read.
  Response refusal;
  bool unread_input = false;
};

// Reads the next request into `out` (a fresh one). `accepted` is the accept time for a
// connection's first request and empty for the later ones.
async::Task<void> read_request(Connection& conn, boost::beast::flat_buffer& buffer,
                               const ReadLimits& limits, std::optional<Clock::time_point> accepted,
                               ReadOutcome& out);

}  // namespace verided::velder::server::internal
