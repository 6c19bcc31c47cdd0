// The command validator's decisions and the line-delimited framing over a scripted stream.
#include <gtest/gtest.h>

#include <deque>

#include "mcp/command_validator.hpp"
#include "mcp/framing.hpp"
#include "support/mcp_scripted_stream.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::mcp {
namespace {

using async::testing::run_task;
using testing_streams::ScriptedSource;
using testing_streams::StringSink;

// Fragments looked up inside the full refusal text, so each case states which rule refused the
// command without repeating the whole message.
constexpr std::string_view kRelative = "is a relative/CWD-relative path";
constexpr std::string_view kNotListed = "is not in the allowlist";
constexpr std::string_view kAbsolute = "is an absolute path outside the vetted system directories";

TEST(CommandValidatorTest, StrictValidatorDecisions) {
  struct Case {
    std::string command;
    std::string_view refusal;  // empty: passes
  };
  // The cases also fix which check wins. Traversal comes before the relative path rule
  // ("node/../x"), and that rule before the allowlist ("\\\\server" is unlisted but reported as
  // relative). For absolute paths the allowlist comes first: "C:\\tools\\ruby.exe" is reported as
  // not listed, "C:\\tools\\node.exe" as absolute. Names are case sensitive, so "npx.cmd" passes
  // and "NPX.CMD" does not.
  const std::vector<Case> cases{
      {"npx", ""},
      {"npx.cmd", ""},
      {"python3.exe", ""},
      {"python3", ""},
      {"NPX.CMD", kNotListed},
      {"ruby", kNotListed},
      {".exe", kNotListed},
      {"", "command must not be empty"},
      {"..", "command contains path traversal sequence '..'"},
      {"node/../x", "command contains path traversal sequence '..'"},
      {"./npx", kRelative},
      {"bin\\npx", kRelative},
      {"C:node", kRelative},
      {"/usr/bin/node", kAbsolute},
      {"C:\\tools\\node.exe", kAbsolute},
      {"C:/tools/node.exe", kAbsolute},
      {"C:\\tools\\ruby.exe", kNotListed},
      {"\\\\server\\share\\npx", kAbsolute},
      {"\\npx", kRelative},
      {"\\\\server", kRelative},
      {"/usr/bin/ruby", kNotListed},
      {"sh", kNotListed},
  };
  const CommandValidator strict;
  for (const Case& c : cases) {
    auto verdict = strict.validate(c.command);
    if (c.refusal.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a verdict that holds none.
      EXPECT_TRUE(verdict.has_value()) << c.command << ": " << verdict.error().to_string();
      continue;
    }
    ASSERT_FALSE(verdict.has_value()) << c.command;
    EXPECT_EQ(verdict.error().kind(), McpError::Kind::Transport);
    EXPECT_NE(verdict.error().text().find(c.refusal), std::string::npos) << verdict.error().text();
  }
  // Compares the whole message, so adding, removing or reordering an allowed command has to be
  // matched here.
  EXPECT_EQ(strict.validate("ruby").error().text(),
            "command 'ruby' is not in the allowlist and was rejected (fail-closed MCP local-server spawn safety); "
            "allowed commands: python, python3, uv, uvx, node, npx, deno, bun, docker");
}

TEST(CommandValidatorTest, ArbitraryCommandsPassWithOneWarningButPathsStayChecked) {
  // Has to exist before the first validate call, or the warning would be emitted with nothing
  // recording it.
  testing::DiagCapture capture;
  const CommandValidator open = CommandValidator::allow_arbitrary();
  EXPECT_TRUE(open.validate("ruby").has_value());
  EXPECT_TRUE(open.validate("/usr/bin/node").has_value());
  EXPECT_FALSE(open.validate("node/../x").has_value());
  EXPECT_FALSE(open.validate("./ruby").has_value());
  auto warnings = capture.events_for("verided_mcp::transport::command_validator");
  // Four calls leave one warning, the one for "ruby". The accepted absolute path and the two
  // refused commands add none.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("command"), "ruby");
}

// Returns only the first message of the stream. The source is declared before the input that
// points to it, and run_task finishes the read while both are still alive.
Result<std::string, McpError> read_one(std::deque<std::string> chunks) {
  ScriptedSource source(std::move(chunks));
  BufferedInput input(&source);
  return run_task(read_line_message(&input));
}

// Only the line feed is removed, so a "\r\n" ending leaves the "\r" in the message. End of input
// also completes a line that has text, whereas spaces alone count as blank and lead to the
// end-of-file error, as an empty stream does.
TEST(LineFramingTest, ReadsSkipBlankLinesAndKeepCarriageReturns) {
  EXPECT_EQ(read_one({"\n \n{\"a\":1}\n"}).value(), "{\"a\":1}");
  EXPECT_EQ(read_one({"{\"a\"", ":1}\r\n"}).value(), "{\"a\":1}\r");
  EXPECT_EQ(read_one({"{\"a\":1}"}).value(), "{\"a\":1}");
  for (auto input : {std::deque<std::string>{"   "}, std::deque<std::string>{}}) {
    auto eof = read_one(input);
    ASSERT_FALSE(eof.has_value());
    EXPECT_EQ(eof.error().to_string(), "MCP connection error: EOF while awaiting a line-delimited response");
  }
  auto invalid = read_one({"\xff\xfe\n"});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().to_string(), "MCP protocol error: message body is not valid UTF-8");
}

TEST(LineFramingTest, LinesAtTheCeilingPassAndOneByteMoreFails) {
  // The ceiling applies to the message without its line feed: kMaxMessageBytes bytes plus "\n"
  // still pass, and one more "x" is refused.
  std::string exact(kMaxMessageBytes, 'x');
  EXPECT_EQ(read_one({exact + "\n"}).value().size(), kMaxMessageBytes);
  auto over = read_one({exact + "x\n"});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "inbound message exceeds maximum allowed size (67108864 bytes)");
}

TEST(LineFramingTest, ConsecutiveMessagesComeOutInOrder) {
  ScriptedSource source({"{\"a\":1}\n{\"b\"", ":2}\n"});
  // Both reads must share one BufferedInput. The first chunk already holds the start of the second
  // message, and those bytes would be lost with a new buffer.
  BufferedInput input(&source);
  EXPECT_EQ(run_task(read_line_message(&input)).value(), "{\"a\":1}");
  EXPECT_EQ(run_task(read_line_message(&input)).value(), "{\"b\":2}");
}

Result<std::string, McpError> read_framed(std::string input) {
  ScriptedSource source({std::move(input)});
  BufferedInput in(&source);
  return run_task(read_message(&in, StdioFraming::ContentLength));
}

// Turns success into a fixed marker, so a read that unexpectedly succeeds shows up as a plain
// string mismatch instead of an access to a missing error.
std::string error_text(const Result<std::string, McpError>& r) { return r ? "<ok>" : r.error().text(); }

TEST(ContentLengthFramingTest, HeaderBlocksAndBodies) {
  EXPECT_EQ(read_framed("Content-Length: 2\r\n\r\n{}").value(), "{}");
  // Lines may end in a bare line feed, other headers are skipped, and a leading plus sign is
  // accepted in the number.
  EXPECT_EQ(read_framed("Content-Type: x\nContent-Length: +2\n\n{}").value(), "{}");
  EXPECT_EQ(read_framed("Content-Length: 0\r\n\r\n").value(), "");
  struct Case {
    std::string input;
    std::string error;
  };
  // Exactly one space after the colon is dropped, so with two the value is ' 2' and fails to
  // parse. The oversized length is refused from the header alone: no body follows, yet the error
  // is not an early end of file. In the UTF-8 cases, 0xc3 is followed by a byte that can't
  // continue it, while 0xe2 simply runs out of input, hence the two different messages.
  const std::vector<Case> cases{
      {"content-length: 2\r\n\r\n{}", "missing Content-Length header"},
      {"Content-Length:  2\r\n\r\n{}", "invalid Content-Length value ' 2': invalid digit found in string"},
      {"Content-Length: \r\n\r\n", "invalid Content-Length value '': cannot parse integer from empty string"},
      {"Content-Length: 99999999999999999999\r\n\r\n",
       "invalid Content-Length value '99999999999999999999': number too large to fit in target type"},
      {"Content-Length: 67108865\r\n\r\n", "Content-Length 67108865 exceeds maximum allowed size (67108864 bytes)"},
      {"Content-Length: 5\r\n\r\nabc", "failed to read message body (5 bytes): early eof"},
      {"Content-Length: 2\r\n", "EOF while reading headers"},
      {"Content-Length: 2\r\n\r\n\xc3(", "message body is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"Content-Length: 1\r\n\r\n\xe2", "message body is not valid UTF-8: incomplete utf-8 byte sequence from index 0"},
      {std::string(8191, 'x') + "\r\n", "a header line exceeded the 8192 byte ceiling this reader will buffer; the "
                                          "only header this framing consumes is `Content-Length`"},
  };
  // Labels a failure with the first 40 bytes only, since one of the inputs is over 8000 bytes
  // long.
  for (const Case& c : cases) EXPECT_EQ(error_text(read_framed(c.input)), c.error) << c.input.substr(0, 40);
  // The ceiling counts the line ending: 8190 + 2 = 8192 bytes pass, while the 8191 bytes plus
  // "\r\n" in the table make 8193 and fail.
  EXPECT_EQ(error_text(read_framed(std::string(8190, 'x') + "\r\nContent-Length: 2\r\n\r\n{}")), "<ok>");
  std::string block;
  for (int i = 0; i < 62; ++i) block += "X-Other: 1\r\n";
  EXPECT_EQ(error_text(read_framed(block + "Content-Length: 2\r\n\r\n{}")), "<ok>");
  EXPECT_EQ(error_text(read_framed(block + "X-Other: 1\r\nX-Other: 1\r\n\r\n{}")),
            "the header block exceeded the 64 lines this reader will consume without a blank line ending it");
}

TEST(ContentLengthFramingTest, WritersAnnounceBytesNotCharacters) {
  StringSink lines;
  ASSERT_TRUE(run_task(write_message(&lines, "{}", StdioFraming::LineDelimited)).has_value());
  EXPECT_EQ(lines.written, "{}\n");
  StringSink framed;
  // The accented letter takes two bytes in UTF-8, so three characters are announced as 4 bytes. A
  // count of characters would make the reader stop one byte short.
  ASSERT_TRUE(run_task(write_message(&framed, "a\u00e9b", StdioFraming::ContentLength)).has_value());
  EXPECT_EQ(framed.written, "Content-Length: 4\r\n\r\na\u00e9b");
}

}  // namespace
}  // namespace verided::mcp
