// The plain-text e-mail of an alert: one mailbox per address field, the header texts
// encoded so that the message stays 7-bit (RFC 2047 words for non-ASCII text), and the
// body's transfer encoding chosen from its content. Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::mail {

// One mailbox: a bare address, or a display name with the address in angle brackets.
struct Mailbox {
  std::string display_name;  // empty when none was given
  std::string address;       // local-part@domain, ASCII
};

// Reads `text` as exactly one mailbox; the error is a text saying what is wrong. Line
// breaks, a list of addresses, quoted local parts and non-ASCII addresses are refused.
Result<Mailbox, std::string> parse_mailbox(std::string_view text);

// Whether a header text holds a CR or an LF, which would start a header of its own.
bool has_line_break(std::string_view text);

// The text as a header value: as it is when it is printable ASCII of a sensible length,
// otherwise as RFC 2047 "B" words of UTF-8, folded between words.
std::string encode_header_text(std::string_view text);

// "Fri, 18 Dec 2026 05:35:04 +0000".
std::string rfc5322_date(std::chrono::system_clock::time_point when);

struct MailMessage {
  Mailbox from;
  Mailbox to;
  std::string subject;  // REQUIRES: no line break
  std::string body;
};

// The message text: Date, From, To, Subject, MIME-Version, Content-Type (text/plain,
// UTF-8) and Content-Transfer-Encoding (7bit, or base64 when the body is not short-lined
// ASCII), then the body with CRLF line ends.
std::string compose_message(const MailMessage& message, std::chrono::system_clock::time_point date);

}  // namespace verided::mail
