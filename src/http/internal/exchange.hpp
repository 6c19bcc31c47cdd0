// Internal to the HTTP client: one hop of a request and the writing of it onto a
// connection. Writing lives in request_writer.cpp, apart from reading the answer, so
// that each source compiles only the Beast operations it uses.
#pragma once

#include <memory>
#include <string>

#include "async/task.hpp"
#include "core/result.hpp"
#include "http/headers.hpp"
#include "http/http_error.hpp"
#include "http/internal/connection.hpp"
#include "http/message.hpp"
#include "url/url.hpp"

namespace verided::http::detail {

// One hop of a request: what is sent to one URL.
struct Hop {
  std::string method;
  url::Url url;
  Headers headers;
  std::string body;
  std::shared_ptr<BodySource> body_stream;
};

// A failed exchange, and whether it failed before the server could have acted on the
// request (a reused connection that the server had already closed).
struct ExchangeError {
  HttpError error;
  bool stale;
};

// Sends the hop's head and body: `Host`, the defaults the hop does not set itself,
// Basic credentials from the URL unless the hop carries its own `Authorization`, then
// the hop's headers. A streamed body of unknown size goes out chunked.
async::Task<Result<void, ExchangeError>> write_request(Connection& conn, const Hop& hop,
                                                       const Headers& default_headers,
                                                       const Deadline& d);

}  // namespace verided::http::detail
