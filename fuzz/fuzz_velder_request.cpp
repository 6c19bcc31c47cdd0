// Fuzzes what the server makes of a request once the HTTP parser is done with it: the
// percent- and form-decoding, the query pairs, the cookie pairs, the header name of a
// parameter, route patterns and the captures the router fills in. Any text must be taken
// or refused, never crash, and:
//  - decoding what was encoded gives the text back, and decoding never lengthens a text;
//  - the query pairs carry each name once, and the request's own lookup of a (non-empty)
//    name finds the same first value;
//  - a cookie name is never empty and holds no "=", ";" or surrounding blanks;
//  - every path is routed (the router has a catch-all), and a route capture is the
//    percent-decoded segment (or, for a catch-all, the rest of the path) at the capture's
//    place in the pattern, whether or not the path begins with "/";
//  - a pattern that passes the check is accepted by a router, and its own text, taken as
//    a path, is routed to it.
//
// Input: cut at NUL bytes into the request target, the query, two cookie header values
// and a route pattern; every piece also goes through the decoders.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "url/percent_encoding.hpp"
#include "velder/http_types.hpp"
#include "velder/router.hpp"
#include "velder/routing/extract_responses.hpp"

using namespace verided;
using velder::Request;
using velder::Response;

namespace {

[[noreturn]] void fail() { std::abort(); }

std::string_view take_part(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

async::Runtime& runtime() {
  static const std::shared_ptr<async::Runtime> rt =
      async::Runtime::create({async::RuntimeFlavour::SingleThread, 1, "fuzz-rt", true}).value();
  return *rt;
}

// Answers with the matched pattern, then one line per capture: "name=value".
velder::Handler echo() {
  return [](Request r) -> async::Task<Response> {
    std::string out = r.matched_route;
    for (const auto& c : r.captures) out += "\n" + c.name + "=" + c.value;
    co_return Response::text(200, std::move(out));
  };
}

Response call(const velder::Router& router, std::string path) {
  Request request;
  request.method = "GET";
  request.target = path;
  request.path = std::move(path);
  return runtime().block_on(router.call(std::move(request)));
}

// The path's segments as the router sees them: the leading "/" dropped, split at "/".
std::vector<std::string_view> segments(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

void check_decoding(std::string_view text) {
  if (url::percent_decode(text).size() > text.size()) fail();
  if (url::form_decode(text).size() > text.size()) fail();
  if (url::percent_decode(url::percent_encode(text, url::EncodeSet::Component)) != text) fail();
  if (url::form_decode(url::percent_encode(text, url::EncodeSet::FormUrlencoded)) != text) fail();
}

void check_query(std::string_view query) {
  const auto pairs = velder::extract::query_pairs(query);
  const Request request = Request::make("GET", "/p?" + std::string(query));
  if (request.query != query) fail();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j)
      if (pairs[j].first == pairs[i].first) fail();
    if (pairs[i].first.empty()) continue;
    if (request.query_param(pairs[i].first) != pairs[i].second) fail();
  }
}

bool blank(char c) { return c == ' ' || c == '\t'; }

void check_cookies(std::string_view first, std::string_view second) {
  const http::Headers headers{{"Cookie", std::string(first)}, {"cookie", std::string(second)}};
  const auto pairs = velder::extract::cookie_pairs(headers);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string& name = pairs[i].first;
    if (name.empty() || blank(name.front()) || blank(name.back())) fail();
    if (name.find_first_of("=;") != std::string::npos) fail();
    if (pairs[i].second.find(';') != std::string::npos) fail();
    for (std::size_t j = 0; j < i; ++j)
      if (pairs[j].first == name) fail();
  }
}

void check_header_name(std::string_view parameter) {
  const auto name = velder::extract::header_name_for(parameter);
  if (name && (name->size() != parameter.size() || name->find('_') != std::string::npos)) fail();
}

// The routes of the fixed router, captures of every kind; the last catches every path the
// others leave.
constexpr std::string_view kPatterns[] = {"/",
                                          "/users/me",
                                          "/users/{id}",
                                          "/files/{*rest}",
                                          "/a/{x}/b/{y}",
                                          "/a/{x}/{*tail}",
                                          "/{first}/tail",
                                          "/static/lit/",
                                          "/{*all}"};

const velder::Router& fixed_router() {
  static const velder::Router router = [] {
    velder::Router r;
    for (std::string_view pattern : kPatterns)
      if (!r.route(pattern, velder::MethodRouter::get(echo()))) fail();
    return r;
  }();
  return router;
}

// Each capture of the pattern against the segment at its place in the path.
std::string expected_answer(std::string_view pattern, std::string_view path) {
  const auto pattern_segments = segments(pattern);
  const auto path_segments = segments(path);
  std::string out(pattern);
  for (std::size_t i = 0; i < pattern_segments.size(); ++i) {
    const std::string_view seg = pattern_segments[i];
    if (!seg.starts_with('{')) continue;
    if (seg.starts_with("{*")) {
      std::string rest;
      for (std::size_t k = i; k < path_segments.size(); ++k) {
        if (k > i) rest += '/';
        rest += path_segments[k];
      }
      out += "\n" + std::string(seg.substr(2, seg.size() - 3)) + "=" + url::percent_decode(rest);
      break;
    }
    out += "\n" + std::string(seg.substr(1, seg.size() - 2)) + "=" +
           url::percent_decode(path_segments.at(i));
  }
  return out;
}

void check_routing(std::string_view target) {
  const Request request = Request::make("GET", std::string(target));
  const Response answer = call(fixed_router(), request.path);
  if (answer.status != 200) fail();  // the catch-all takes every path
  const std::string_view pattern = std::string_view(answer.body).substr(0, answer.body.find('\n'));
  if (answer.body != expected_answer(pattern, request.path)) fail();
}

void check_pattern(std::string_view pattern) {
  (void)velder::foreign_capture_mark(pattern);
  if (!velder::check_route_pattern(pattern)) return;
  velder::Router router;
  if (!router.route(pattern, velder::MethodRouter::get(echo()))) fail();
  const Response answer = call(router, std::string(pattern));
  if (answer.status != 200 || !answer.body.starts_with(pattern)) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view target = take_part(rest);
  const std::string_view query = take_part(rest);
  const std::string_view cookie = take_part(rest);
  const std::string_view other_cookie = take_part(rest);
  const std::string_view pattern = rest;
  for (std::string_view piece : {target, query, cookie, other_cookie, pattern})
    check_decoding(piece);
  check_query(query);
  check_cookies(cookie, other_cookie);
  check_header_name(query);
  check_routing(target);
  check_pattern(pattern);
  return 0;
}
