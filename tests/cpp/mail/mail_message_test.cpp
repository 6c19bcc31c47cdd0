// The alert e-mail's composer: which texts are one mailbox, how header texts stay 7-bit
// and single-line, and which body transfer encoding is chosen.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/utf8.hpp"
#include "core/value.hpp"
#include "mail/mail_message.hpp"
#include "support/smtp_test_server.hpp"

namespace verided::mail {
namespace {

struct MailboxCase {
  std::string text;
  std::string display_name;  // expected, when accepted
  std::string address;       // expected; empty: refused
};

TEST(MailboxParse, AcceptsOneMailboxAndRefusesEverythingElse) {
  const MailboxCase cases[] = {
      {"ops@example.com", "", "ops@example.com"},
      {"  ops@example.com\t", "", "ops@example.com"},
      {"Ops Team <ops@example.com>", "Ops Team", "ops@example.com"},
      {"\"Ops, \\\"Night\\\" Shift\" <ops@example.com>", "Ops, \"Night\" Shift", "ops@example.com"},
      {"<first.last+tag@mail.example.co.uk>", "", "first.last+tag@mail.example.co.uk"},
      {"root@[127.0.0.1]", "", "root@[127.0.0.1]"},
      {"Équipe <ops@example.com>", "Équipe", "ops@example.com"},
      // Refused: lists, injections, broken brackets and malformed addresses.
      {"a@example.com, b@example.com", "", ""},
      {"Doe, Jane <jane@example.com>", "", ""},
      {"a@example.com\r\nBcc: victim@example.com", "", ""},
      {"a@example.com\n", "", ""},
      {"Ops <ops@example.com", "", ""},
      {"Ops <ops@example.com> trailing", "", ""},
      {"Ops <<ops@example.com>>", "", ""},
      {"opsexample.com", "", ""},
      {"@example.com", "", ""},
      {"ops@", "", ""},
      {"ops..team@example.com", "", ""},
      {"ops@-example.com", "", ""},
      {"ops@exa_mple.com", "", ""},
      {"öps@example.com", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_mailbox(c.text);
    if (c.address.empty()) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_FALSE(parsed.error().empty());
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->display_name, c.display_name);
    EXPECT_EQ(parsed->address, c.address);
  }
}

TEST(MailboxParse, ErrorTextsSayWhatIsWrong) {
  EXPECT_EQ(parse_mailbox("a@x.com, b@y.com").error(), "a list of addresses, not one mailbox");
  EXPECT_EQ(parse_mailbox("a@x.com\r\nBcc: c@z.com").error(), "a line break in the address");
  EXPECT_EQ(parse_mailbox("Ops <ops@x.com").error(), "unbalanced angle brackets");
  EXPECT_EQ(parse_mailbox("ops").error(), "no '@' in the address");
}

TEST(HeaderText, PrintableAsciiStaysAndEverythingElseBecomesFoldedUtf8Words) {
  EXPECT_EQ(encode_header_text("Disk 91% full on db-1"), "Disk 91% full on db-1");
  EXPECT_EQ(encode_header_text(""), "");
  EXPECT_EQ(encode_header_text("Störung"), "=?utf-8?b?" + core::base64_encode("Störung") + "?=");
  // A text that looks like an encoded word is encoded, so that it reads back as written.
  EXPECT_EQ(encode_header_text("=?x?"), "=?utf-8?b?" + core::base64_encode("=?x?") + "?=");

  // Long non-ASCII text: several words, each under 76 characters, none splitting a
  // character, folded onto continuation lines.
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "äöü€";
  const std::string encoded = encode_header_text(long_text);
  std::string decoded;
  std::size_t words = 0;
  for (std::size_t start = 0; start < encoded.size(); ++words) {
    const std::size_t end = std::min(encoded.find("\r\n ", start), encoded.size());
    const std::string word = encoded.substr(start, end - start);
    ASSERT_LE(word.size(), 75u);
    ASSERT_TRUE(word.starts_with("=?utf-8?b?") && word.ends_with("?=")) << word;
    const std::string bytes = verided::testing::base64_decode(word.substr(10, word.size() - 12));
    ASSERT_TRUE(core::utf8::is_valid(bytes)) << word;
    decoded += bytes;
    start = end + 3;
  }
  EXPECT_GT(words, 1u);
  EXPECT_EQ(decoded, long_text);
}

TEST(ComposeMessage, HeadersInOrderAndSevenBitBodyWithCrlfLines) {
  const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'571'704));
  MailMessage m{{"Ops", "ops@example.com"},
                {"", "oncall@example.com"},
                "",
                "line one\nline two\rline three\r\n"};
  EXPECT_EQ(compose_message(m, date),
            "Date: Fri, 18 Dec 2026 05:28:24 +0000\r\n"
            "From: Ops <ops@example.com>\r\n"
            "To: oncall@example.com\r\n"
            "Subject: \r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "line one\r\nline two\r\nline three\r\n");
}

TEST(ComposeMessage, NonAsciiOrLongLinedBodyGoesBase64) {
  const auto now = std::chrono::system_clock::now();
  for (const std::string& body : {std::string("Température: 91°C"), std::string(1200, 'x')}) {
    MailMessage m{{"", "a@example.com"}, {"", "b@example.com"}, "s", body};
    const std::string text = compose_message(m, now);
    EXPECT_NE(text.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
    const std::string encoded = core::base64_encode(body);
    EXPECT_NE(text.find(encoded.substr(0, 76) + "\r\n"), std::string::npos);
    for (std::size_t at = 0, next; at < text.size(); at = next + 2) {
      next = text.find("\r\n", at);
      ASSERT_NE(next, std::string::npos);
      EXPECT_LE(next - at, 998u);
    }
  }
}

}  // namespace
}  // namespace verided::mail
