// The event-stream decoder on hand-built frames: well-formed bodies, and each way a body
// can be cut short, damaged or carry something other than an event.
#include "pellix/llm/deployment/eventstream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/event_stream_frames.hpp"

namespace verided::pellix::llm::eventstream {
namespace {

using testing::event_stream::crc;
using testing::event_stream::event_payload;
using testing::event_stream::frame;
using testing::event_stream::header;
// Named here because the overrun row must pass the headers explicitly to reach the declared-length
// argument that follows them.
const std::string& kEventHeaders = testing::event_stream::event_headers();

// An empty body is a valid stream of no events, not a truncated one.
TEST(EventStream, DecodesEveryFrameInOrder) {
  EXPECT_EQ(decode_frames(""), std::vector<std::string>{});
  // The accented letter makes the payload more than ASCII, so it must survive both the base64 step
  // and the UTF-8 check unchanged.
  const std::string first = R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Hé"}})";
  // The middle frame has no headers, which shows that the decoder finds an event by its payload
  // and accepts a headers length of zero.
  const std::string body = frame(event_payload(first)) + frame(event_payload("{}"), "") +
                           frame(event_payload(R"({"type":"message_stop"})"));
  auto events = decode_frames(body);
  ASSERT_TRUE(events) << events.error();
  EXPECT_EQ(*events, (std::vector<std::string>{first, "{}", R"({"type":"message_stop"})"}));
}

// Frames are checked from the outside in: size, declared lengths, prelude checksum, message
// checksum, then payload. Damage must be reported at the first of these it touches, with the
// offset where that frame starts.
TEST(EventStream, RefusesBrokenBodiesWithTheFrameOffset) {
  const std::string good = frame(event_payload("{}"));
  // The length of one good frame is also the offset of a second frame placed after it.
  const std::string at = std::to_string(good.size());
  std::string bad_prelude = good;
  // Bytes 8 to 11 hold the prelude's checksum, so this flip leaves both declared lengths intact
  // and the decoder gets as far as comparing checksums.
  bad_prelude[9] ^= 0x01;
  std::string bad_message = good;
  bad_message[bad_message.size() - 20] ^= 0x01;  // inside the payload
  std::string bad_message_crc = good;
  // The last four bytes are the message checksum, so the content is sound and the stored sum is
  // what disagrees.
  bad_message_crc.back() ^= 0x01;

  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // In the underlength row 16 + 8 = 24 is more than the declared 20. In the row near 2^32, 16 +
  // 4294967288 would wrap to 8 in 32 bits and slip past the comparison with 16, so the sum needs a
  // wider type. In the overrun row the first frame is good and the second claims 4096 bytes.
  const Case cases[] = {
      {"ten bytes", std::string(10, '\0'),
       "bedrock event-stream: truncated frame at offset 0: 10 bytes remain, need at least 16 for prelude + "
       "message-crc"},
      {"tail after a frame", good + std::string(15, 'x'),
       "bedrock event-stream: truncated frame at offset " + at +
           ": 15 bytes remain, need at least 16 for prelude + message-crc"},
      {"underlength", frame("{}", "", 20, 8),
       "bedrock event-stream: frame at offset 0 declares total_len=20 < 16 + headers_len=8 (underlength)"},
      {"headers length near 2^32", frame("{}", "", 16, 0xfffffff8u),
       "bedrock event-stream: frame at offset 0 declares total_len=16 < 16 + headers_len=4294967288 (underlength)"},
      {"second frame overruns", good + frame(event_payload("{}"), kEventHeaders, 4096),
       "bedrock event-stream: frame at offset " + at + " declares total_len=4096 but only " +
           std::to_string(good.size()) + " bytes remain (overrun)"},
      {"cut inside a frame", good.substr(0, good.size() - 1),
       "bedrock event-stream: frame at offset 0 declares total_len=" + at + " but only " +
           std::to_string(good.size() - 1) + " bytes remain (overrun)"},
      {"prelude damaged", bad_prelude, "bedrock event-stream: frame at offset 0 prelude CRC mismatch"},
      {"payload damaged", bad_message, "bedrock event-stream: frame at offset 0 message CRC mismatch"},
      {"message CRC damaged", good + bad_message_crc,
       "bedrock event-stream: frame at offset " + at + " message CRC mismatch"},
      {"payload not JSON", frame("{\"bytes\":"),
       "bedrock event-stream: frame at offset 0 payload is not valid JSON: EOF while parsing a value"},
      {"bytes not a string", frame(R"({"bytes":5})"),
       "bedrock event-stream: frame at offset 0 payload JSON lacks a string `bytes` field (got {\"bytes\":5})"},
      {"exception frame", frame(R"({"message":"Too many tokens, please wait"})", header(":message-type", "exception")),
       "bedrock event-stream: frame at offset 0 payload JSON lacks a string `bytes` field (got "
       "{\"message\":\"Too many tokens, please wait\"})"},
      {"payload an array", frame("[1]"),
       "bedrock event-stream: frame at offset 0 payload JSON lacks a string `bytes` field (got [1])"},
      {"bad base64 length", frame(R"({"bytes":"e30"})"),
       "bedrock event-stream: frame at offset 0 `bytes` base64-decode failed: length 3 is not a multiple of 4"},
      {"bad base64 character", frame(R"({"bytes":"e3!="})"),
       "bedrock event-stream: frame at offset 0 `bytes` base64-decode failed: invalid character at index 2"},
      {"inner bytes not UTF-8", frame(event_payload("{\xff}")),
       "bedrock event-stream: frame at offset 0 decoded `bytes` is not UTF-8: invalid utf-8 sequence of 1 bytes "
       "from index 1"},
      {"inner bytes cut in a sequence", frame(event_payload("ok\xe2\x82")),
       "bedrock event-stream: frame at offset 0 decoded `bytes` is not UTF-8: incomplete utf-8 byte sequence from "
       "index 2"},
  };
  for (const auto& c : cases) {
    auto r = decode_frames(c.body);
    // A bad frame fails the whole body: rows that begin with a good frame also expect an error and
    // not a partial list.
    ASSERT_FALSE(r) << c.name;
    // Compared as a prefix because the messages can go on with details, such as the computed
    // checksum tested below.
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
  }
}

TEST(EventStream, ChecksumIsTheStandardCrc32) {
  // The frame checksums are the IEEE CRC-32 (the one zlib and the service compute).
  EXPECT_EQ(crc("123456789"), 0xcbf43926u);
  std::string damaged = frame(event_payload("{}"));
  // The checksum covers the frame up to its last four bytes, which hold the sum itself. It is
  // taken before the damage, which touches just the stored sum, so the decoder must compute the
  // same value.
  const std::uint32_t computed = crc(damaged.substr(0, damaged.size() - 4));
  damaged.back() ^= 0x01;
  auto r = decode_frames(damaged);
  ASSERT_FALSE(r);
  char expected[32];
  // `%08x` keeps leading zeros. The text needs 9 + 8 + 1 characters and a terminator, 19 bytes of
  // the 32.
  std::snprintf(expected, sizeof expected, "computed %08x)", computed);
  EXPECT_TRUE(r.error().ends_with(expected)) << r.error();
}

}  // namespace
}  // namespace verided::pellix::llm::eventstream
