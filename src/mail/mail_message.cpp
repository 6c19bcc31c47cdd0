/*
 * Reads mailbox texts strictly and builds the text of an alert message. parse_mailbox splits its
 * input into display name and address and hands each to its own checker; the first failed check
 * becomes the error. compose_message goes the other way: it normalises the body's line ends, picks
 * the transfer encoding from the result, and writes each header text plain, quoted or as encoded
 * words, depending on its characters and length. The functions share no state beyond the constants
 * below.
 */
#include "mail/mail_message.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/format.h>

#include "core/value.hpp"

namespace verided::mail {

namespace {

// A header line may hold 998 octets; texts longer than this are encoded and folded.
constexpr std::size_t kMaxPlainHeaderText = 900;
// UTF-8 bytes per encoded word: 60 base64 characters, a word of 72 with its frame.
constexpr std::size_t kEncodedWordBytes = 45;
// Octets a body line may hold, its CRLF not counted.
constexpr std::size_t kMaxBodyLine = 998;
constexpr std::size_t kBase64LineLength = 76;

constexpr std::string_view kSpace = " \t";

// Strips spaces and tabs only. For "  ab " first is 2 and last is 3, which gives substr(2, 2); a
// blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 5322 atext.
bool is_atext(char c) {
  return is_alnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// The casts matter where char is signed: a byte of a UTF-8 sequence would be negative there and
// pass for a control character.
std::string character_error(char c, std::string_view where) {
  if (static_cast<unsigned char>(c) >= 0x80)
    return fmt::format("a non-ASCII character in the {}", where);
  if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
    return fmt::format("a control character in the {}", where);
  return fmt::format("invalid character '{}' in the {}", c, where);
}

// A dot-atom: atext runs joined by single dots.
Result<void, std::string> check_local_part(std::string_view local) {
  if (local.empty()) return unexpected(std::string("an empty local part"));
  if (local.size() > 64) return unexpected(std::string("a local part longer than 64 characters"));
  for (char c : local)
    if (!is_atext(c) && c != '.') return unexpected(character_error(c, "local part"));
  // "a.b" passes, while ".a", "a." and "a..b" do not.
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
    return unexpected(std::string("a misplaced dot in the local part"));
  return {};
}

bool is_label(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(), [](char c) { return is_alnum(c) || c == '-'; });
}

// Labels of letters, digits and inner hyphens, or an address literal in brackets.
Result<void, std::string> check_domain(std::string_view domain) {
  if (domain.empty()) return unexpected(std::string("an empty domain"));
  // An address literal is checked for its characters only. "[]" is too short for this branch and
  // fails below on its bracket.
  if (domain.front() == '[' && domain.back() == ']' && domain.size() > 2) {
    const std::string_view inner = domain.substr(1, domain.size() - 2);
    for (char c : inner)
      if (!is_alnum(c) && c != ':' && c != '.') return unexpected(character_error(c, "domain"));
    return {};
  }
  for (char c : domain)
    if (!is_alnum(c) && c != '-' && c != '.') return unexpected(character_error(c, "domain"));
  std::string_view rest = domain;
  // Each turn checks the text up to the next dot; the label without a dot after it is the last.
  // "a.b" checks "a", then "b". "a." leaves an empty rest, which is no label, so a trailing dot is
  // refused. A single label passes.
  for (;;) {
    const std::size_t dot = rest.find('.');
    if (!is_label(rest.substr(0, dot)))
      return unexpected(fmt::format("invalid domain '{}'", domain));
    if (dot == std::string_view::npos) return {};
    rest.remove_prefix(dot + 1);
  }
}

constexpr std::string_view kListError = "a list of addresses, not one mailbox";

Result<std::string, std::string> checked_address(std::string_view address) {
  if (address.empty()) return unexpected(std::string("an empty address"));
  // Ahead of the other checks, so that a list is reported as a list and not as a stray character
  // or an overlong address.
  if (address.find(',') != std::string_view::npos) return unexpected(std::string(kListError));
  if (address.size() > 254) return unexpected(std::string("an address longer than 254 characters"));
  // The last '@' splits the address; an earlier one lands in the local part, where it is no atext
  // and is refused.
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return unexpected(std::string("no '@' in the address"));
  if (auto local = check_local_part(address.substr(0, at)); !local)
    return unexpected(std::move(local).error());
  if (auto domain = check_domain(address.substr(at + 1)); !domain)
    return unexpected(std::move(domain).error());
  return std::string(address);
}

// A display name as written: quotes removed and quoted pairs resolved.
Result<std::string, std::string> display_name_of(std::string_view written) {
  // The length test keeps a lone quote mark from serving as both the opening and the closing one.
  if (written.size() < 2 || written.front() != '"' || written.back() != '"') {
    if (written.find('"') != std::string_view::npos)
      return unexpected(std::string("an unbalanced quote in the display name"));
    // Unquoted, a comma separates mailboxes.
    if (written.find(',') != std::string_view::npos) return unexpected(std::string(kListError));
    return std::string(written);
  }
  std::string name;
  const std::string_view inner = written.substr(1, written.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // A backslash takes the next character literally. One at the very end has escaped the closing
    // quote, so it falls to the error branch, as does a bare quote inside.
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      name.push_back(inner[++i]);
    } else if (inner[i] == '"' || inner[i] == '\\') {
      return unexpected(std::string("an unbalanced quote in the display name"));
    } else {
      name.push_back(inner[i]);
    }
  }
  return name;
}

bool is_plain_phrase(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return is_atext(c) || c == ' '; });
}

bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
}

// Where the next encoded word ends: at most `limit` bytes on, never inside a UTF-8
// sequence.
std::size_t word_end(std::string_view text, std::size_t start, std::size_t limit) {
  std::size_t end = std::min(text.size(), start + limit);
  // Steps back while the byte at the cut continues a UTF-8 sequence. With a limit of 45 and a
  // three-byte character at bytes 44 to 46, end goes from 45 to 44 and the character opens the
  // next word. The bound of start + 1 leaves at least one byte per word, so the caller's loop
  // advances even on invalid UTF-8.
  while (end < text.size() && end > start + 1 &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return end;
}

// Atext and spaces go out as they are, other printable ASCII in quotes, and the rest as encoded
// words. The address is written as it stands, so its checks belong before this call.
std::string mailbox_text(const Mailbox& mailbox) {
  if (mailbox.display_name.empty()) return mailbox.address;
  std::string name;
  if (is_plain_phrase(mailbox.display_name) && mailbox.display_name.size() <= kMaxPlainHeaderText) {
    name = mailbox.display_name;
  } else if (is_printable_ascii(mailbox.display_name) &&
             mailbox.display_name.size() <= kMaxPlainHeaderText) {
    name.push_back('"');
    for (char c : mailbox.display_name) {
      if (c == '"' || c == '\\') name.push_back('\\');
      name.push_back(c);
    }
    name.push_back('"');
  } else {
    // Reached only when the name is too long or not printable ASCII; either makes
    // encode_header_text choose encoded words, so no unquoted special character comes back.
    name = encode_header_text(mailbox.display_name);
  }
  return fmt::format("{} <{}>", name, mailbox.address);
}

// Each line ends in CRLF, whichever of CRLF, LF or CR it ended with.
std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      // A CRLF pair is one line end; without this skip its LF would add an empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Expects CRLF line ends. A line of 998 characters and its CR count 999, which passes; with 999
// characters the CR brings the count to 1000 and the body goes to base64.
bool fits_seven_bit(std::string_view crlf_text) {
  std::size_t line = 0;
  for (char c : crlf_text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte >= 0x80) return false;
    line = c == '\n' ? 0 : line + 1;
    if (line > kMaxBodyLine + 1) return false;  // the CR before the LF counts here
  }
  return true;
}

// 100 bytes become 136 base64 characters, written as a line of 76 and one of 60. Empty input gives
// no line.
std::string base64_lines(std::string_view bytes) {
  const std::string encoded = core::base64_encode(bytes);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += kBase64LineLength) {
    out += encoded.substr(i, kBase64LineLength);
    out += "\r\n";
  }
  return out;
}

}  // namespace

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

Result<Mailbox, std::string> parse_mailbox(std::string_view text) {
  // The one check that stops a line break in the display name, as display_name_of lets it through.
  if (has_line_break(text)) return unexpected(std::string("a line break in the address"));
  const std::string_view whole = trimmed(text);
  const std::size_t open = whole.find('<');
  const std::size_t close = whole.find('>');
  if (open == std::string_view::npos && close == std::string_view::npos) {
    auto address = checked_address(whole);
    if (!address) return unexpected(std::move(address).error());
    return Mailbox{"", std::move(*address)};
  }
  // Quotes are not looked at here, so a bracket inside a quoted display name counts as well and is
  // refused.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      whole.find('<', open + 1) != std::string_view::npos ||
      whole.find('>', close + 1) != std::string_view::npos)
    return unexpected(std::string("unbalanced angle brackets"));
  if (close != whole.size() - 1)
    return unexpected(std::string("text after the closing angle bracket"));
  auto name = display_name_of(trimmed(whole.substr(0, open)));
  if (!name) return unexpected(std::move(name).error());
  auto address = checked_address(trimmed(whole.substr(open + 1, close - open - 1)));
  if (!address) return unexpected(std::move(address).error());
  return Mailbox{std::move(*name), std::move(*address)};
}

std::string encode_header_text(std::string_view text) {
  // A text holding "=?" is encoded even when it is plain ASCII, since a mail reader could take it
  // for an encoded word.
  if (is_printable_ascii(text) && text.size() <= kMaxPlainHeaderText &&
      text.find("=?") == std::string_view::npos)
    return std::string(text);
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    // Fifty two-byte characters are cut into words of 44, 44 and 12 bytes. Readers drop the white
    // space between adjacent encoded words, so the fold leaves no gap in the text.
    const std::size_t end = word_end(text, start, kEncodedWordBytes);
    if (!out.empty()) out += "\r\n ";
    out += fmt::format("=?utf-8?b?{}?=", core::base64_encode(text.substr(start, end - start)));
    start = end;
  }
  return out;
}

std::string rfc5322_date(std::chrono::system_clock::time_point when) {
  // Fixed English names, indexed from Sunday and January as 0, so the process locale has no effect
  // on the header.
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // UTC, to match the constant +0000 below. The reentrant form fills a local tm, so calls from
  // several threads do not clash.
  gmtime_r(&seconds, &utc);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000",
                     kDays[static_cast<std::size_t>(utc.tm_wday)], utc.tm_mday,
                     kMonths[static_cast<std::size_t>(utc.tm_mon)], utc.tm_year + 1900, utc.tm_hour,
                     utc.tm_min, utc.tm_sec);
}

std::string compose_message(const MailMessage& message,
                            std::chrono::system_clock::time_point date) {
  // Line ends come first: fits_seven_bit measures lines by CRLF, and base64 has to encode that
  // same text.
  const std::string body = crlf_lines(message.body);
  const bool seven_bit = fits_seven_bit(body);
  std::string out;
  out += fmt::format("Date: {}\r\n", rfc5322_date(date));
  out += fmt::format("From: {}\r\n", mailbox_text(message.from));
  out += fmt::format("To: {}\r\n", mailbox_text(message.to));
  out += fmt::format("Subject: {}\r\n", encode_header_text(message.subject));
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  // The second CRLF is the empty line that ends the headers, so a further header has to go above
  // this one.
  out += fmt::format("Content-Transfer-Encoding: {}\r\n\r\n", seven_bit ? "7bit" : "base64");
  out += seven_bit ? body : base64_lines(body);
  return out;
}

}  // namespace verided::mail
