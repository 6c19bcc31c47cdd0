// The event-stream parser fed in chunks: field rules, line ends split across chunks, the last
// unterminated event, the remembered id and retry, and the per-event ceiling.
#include <gtest/gtest.h>

#include "mcp/sse_frame.hpp"

namespace verided::mcp {
namespace {

// Feeds every chunk, then reads the stream to its end.
std::vector<SseEvent> read_all(SseFrameParser& parser, const std::vector<std::string>& chunks) {
  // Feeding goes on even after a refused chunk: a non-void function can't use the ASSERT macros,
  // so a refusal is recorded as a failure and the remaining chunks still run.
  std::vector<SseEvent> out;
  for (const auto& chunk : chunks) {
    auto events = parser.feed(chunk);
    EXPECT_TRUE(events.has_value());
    if (events) out.insert(out.end(), events->begin(), events->end());
  }
  // The order matters here. Draining with true tells the parser that no more bytes will come, so a
  // final "\r" need not wait for a possible "\n" and can end its line. Only then is the pending
  // event taken, which catches one that no blank line closed, such as "data: two".
  auto rest = parser.drain_lines(true);
  out.insert(out.end(), rest.begin(), rest.end());
  if (auto last = parser.take_event()) out.push_back(std::move(*last));
  return out;
}

// One stream and the events it must yield. The chunk boundaries are part of the input, and an
// empty event list means that nothing may come out.
struct FrameCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::pair<std::string, std::string>> events;  // type, data
};

TEST(SseFrameParserTest, FieldsAndLineEndsYieldTheEvents) {
  // The byte order mark literal is split in two because a hex escape takes every hex digit that
  // follows, so "\xBF" would swallow the "da" of "data". With the mark in front, the field name is
  // no longer "data" and that block yields no event.
  const std::vector<FrameCase> cases = {
      {"crlf data lines join with lf", {"data: a\r\ndata: b\r\n\r\n"}, {{"message", "a\nb"}}},
      {"no space after colon", {"data:x\n\n"}, {{"message", "x"}}},
      {"two spaces keep one", {"data:  x\n\n"}, {{"message", " x"}}},
      {"bare name appends an empty line", {"data\ndata: y\n\n"}, {{"message", "\ny"}}},
      {"comments produce nothing", {": hello\n\n: again\n\n"}, {}},
      {"event type", {"event: ping\ndata: 1\n\n"}, {{"ping", "1"}}},
      {"empty event type reads as message", {"event:\ndata: 1\n\n"}, {{"message", "1"}}},
      {"cr then lf across chunks is one line end", {"data: a\r", "\ndata: b\n\n"}, {{"message", "a\nb"}}},
      {"lone cr ends a line", {"data: a\rdata: b\r\r"}, {{"message", "a\nb"}}},
      {"cr at the very end ends the last line", {"data: z\r"}, {{"message", "z"}}},
      {"unterminated last event still counts", {"data: one\n\ndata: two"}, {{"message", "one"}, {"message", "two"}}},
      {"byte order mark is not removed", {"\xEF\xBB\xBF" "data: hidden\n\ndata: seen\n\n"}, {{"message", "seen"}}},
      {"names are case sensitive", {"Data: no\n\n"}, {}},
      {"a line split byte by byte", {"d", "a", "t", "a", ":", " ", "q", "\n", "\n"}, {{"message", "q"}}},
  };
  for (const auto& c : cases) {
    // A fresh parser for each case keeps ids, retries and half-read lines from leaking into the
    // next, and the ceiling of 1048576 bytes is far above these inputs.
    SseFrameParser parser(1 << 20);
    auto events = read_all(parser, c.chunks);
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(events.size(), c.events.size()) << c.name;
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].event_type, c.events[i].first) << c.name;
      EXPECT_EQ(events[i].data, c.events[i].second) << c.name;
    }
  }
}

TEST(SseFrameParserTest, IdAndRetryOutliveTheirEvents) {
  SseFrameParser parser(1 << 20);
  // Two blocks but one event: the second has no data line, so it only moves the remembered id to
  // 42, while the event already produced keeps the 7 it was built with.
  auto events = read_all(parser, {"id: 7\ndata: a\n\n", "id: 42\n\n"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, "7");
  EXPECT_EQ(parser.last_event_id(), "42");  // an id alone sets it without an event

  SseFrameParser nul(1 << 20);
  // The length 9 is given explicitly because building the string from a plain literal would stop
  // at the NUL. An id containing a NUL is ignored as a whole rather than cut to "x", so the
  // earlier 5 stays.
  read_all(nul, {"id: 5\n\n", std::string("id: x\0y\n\n", 9)});
  EXPECT_EQ(nul.last_event_id(), "5");

  struct RetryCase {
    const char* line;
    std::optional<std::uint64_t> retry;
  };
  // Only plain digits that fit 64 bits count. 18446744073709551615 is the largest such value and
  // is kept, while the twenty nines overflow and leave the retry unset, just as a sign, a unit
  // suffix or an empty value does.
  const std::vector<RetryCase> retries = {{"retry: 2500\n", 2500},          {"retry: 2500ms\n", std::nullopt},
                                          {"retry: -1\n", std::nullopt},     {"retry: +5\n", std::nullopt},
                                          {"retry:\n", std::nullopt},        {"retry: 99999999999999999999\n", std::nullopt},
                                          {"retry: 18446744073709551615\n", 18446744073709551615ull}};
  for (const auto& r : retries) {
    SseFrameParser p(1 << 20);
    // The data line shares the block with the retry line, so there is an event to carry the value
    // even when the retry itself is rejected.
    auto got = read_all(p, {std::string(r.line) + "data: d\n\n"});
    ASSERT_EQ(got.size(), 1u) << r.line;
    EXPECT_EQ(p.last_retry(), r.retry) << r.line;
    EXPECT_EQ(got[0].retry, r.retry) << r.line;
  }
}

TEST(SseFrameParserTest, OnePendingEventAboveTheCeilingRefusesTheStream) {
  SseFrameParser parser(64);
  ASSERT_TRUE(parser.feed("data: " + std::string(40, 'a') + "\n").has_value());
  // The raw input is 47 + 46 = 93 bytes, but the expected count is 87. That fits 41 for the
  // finished first line (its 40 data bytes and a line feed, without the "data: " prefix) plus 46
  // for the whole unfinished second line.
  auto over = parser.feed("data: " + std::string(40, 'b'));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), McpError::Kind::Protocol);
  EXPECT_EQ(over.error().text(),
            "the SSE stream buffered 87 bytes for a single event without completing it, above the 64 byte ceiling "
            "this client will hold; the stream was refused");
  // These two line feeds would normally complete the event, yet the parser must keep refusing
  // after the first refusal instead of delivering it.
  auto again = parser.feed("\n\n");
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().text().find("buffered 66 bytes"), std::string::npos) << again.error().text();

  // Completed events release what they held, so a long stream of small events stays under it.
  SseFrameParser steady(64);
  for (int i = 0; i < 1000; ++i) {
    // Each event takes 6 + 30 + 2 = 38 bytes of input, so already the second would bring the total
    // to 76, above 64, if finished events still counted.
    auto events = steady.feed("data: " + std::string(30, 'x') + "\n\n");
    ASSERT_TRUE(events.has_value()) << i;
    ASSERT_EQ(events->size(), 1u);
  }
}

}  // namespace
}  // namespace verided::mcp
