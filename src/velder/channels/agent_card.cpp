/*
 * Answers a card request by comparing the client's If-None-Match with the tag of a snapshot taken
 * for that request. conditional_card_answer turns the snapshot into a status, an optional body and
 * a header list, and a2a_http_response turns those into the response. Body, tag and time all come
 * from the one snapshot.
 */
#include "velder/channels/agent_card.hpp"

#include <ctime>

#include "core/json/writer.hpp"
#include "observability/diag.hpp"

namespace verided::velder {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comparison is exact text, quotes included. For the list "a", "b" and the tag "b", the first
// entry fails and is cut off with its comma, then the second is trimmed and matches.
bool matches_tag(std::string_view if_none_match, std::string_view etag) {
  while (true) {
    std::size_t comma = if_none_match.find(',');
    // Without a further comma, comma is npos and substr takes the whole rest, so the last entry is
    // still tested before the loop gives up.
    std::string_view entry = trim_blanks(if_none_match.substr(0, comma));
    if (entry == "*" || entry == etag) return true;
    if (comma == std::string_view::npos) return false;
    if_none_match.remove_prefix(comma + 1);
  }
}

// Rejects CR and LF among other control characters, since they could end the header line early.
// The loop variable is unsigned so that bytes from 0x80 up pass instead of comparing as negative.
bool sendable_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
  }
  return true;
}

}  // namespace

std::string http_date(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // gmtime_r fills the local tm, so concurrent requests share no static buffer.
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

A2aHttpAnswer conditional_card_answer(const AgentCardSnapshot& snapshot, std::optional<std::string_view> if_none_match) {
  A2aHttpAnswer answer;
  const bool fresh = if_none_match && matches_tag(*if_none_match, snapshot.etag);
  answer.status = fresh ? 304 : 200;
  if (!fresh) {
    answer.body = snapshot.card;
    answer.headers.emplace_back("Content-Type", "application/json");
  }
  answer.headers.emplace_back("Cache-Control", "public, max-age=300");
  answer.headers.emplace_back("ETag", snapshot.etag);
  answer.headers.emplace_back("Last-Modified", http_date(snapshot.last_modified));
  return answer;
}

Response a2a_http_response(A2aHttpAnswer answer) {
  Response r;
  r.status = answer.status >= 100 && answer.status <= 999 ? answer.status : 500;
  if (answer.body) r.body = core::json::to_text(*answer.body);
  for (auto& [name, value] : answer.headers) {
    if (!http::is_token(name) || !sendable_header_value(value)) {
      observability::emit(observability::Level::Warn, "verided_velder::a2a", "velder.a2a.card_header_unencodable",
                          {{"header", name}});
      continue;
    }
    r.headers.add(std::move(name), std::move(value));
  }
  return r;
}

Handler agent_card_route(std::shared_ptr<const AgentCardSource> source) {
  return [source](Request request) -> async::Task<Response> {
    auto if_none_match = request.header_text("if-none-match");
    co_return a2a_http_response(conditional_card_answer(source->card_snapshot(), if_none_match));
  };
}

}  // namespace verided::velder
