// Fuzzes the mailbox reader of the alert mail (one address, bare or with a display name)
// and the header texts a mailbox is written into. Any text must be read or refused with a
// reason, never crash, and a mailbox that reads:
//  - has an ASCII address with one local part and a domain, and no line break anywhere;
//  - is written into a message's From header as 7-bit text that starts no header of its own
//    (every line break inside it folds onto a space);
//  - written there as a plain or quoted display name, reads back as the same mailbox.
// The input is also given to the header encoder as a subject: the encoded text is 7-bit and
// starts no header either.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/mail_message.hpp"

using namespace verided::mail;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

bool seven_bit(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return false;
  return true;
}

// Every CR is the start of CRLF followed by a space or a tab: a folded line, never a new one.
bool folds_only(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') return false;
    if (text[i] != '\r') continue;
    if (i + 2 >= text.size() || text[i + 1] != '\n' || (text[i + 2] != ' ' && text[i + 2] != '\t')) return false;
    ++i;
  }
  return true;
}

// The value of the header `name` in a composed message, folds included.
std::string_view header_value(std::string_view message, std::string_view name) {
  const std::string start = "\r\n" + std::string(name) + ": ";
  const std::size_t at = message.find(start);
  if (at == std::string_view::npos) fail();
  const std::size_t from = at + start.size();
  std::size_t end = message.find("\r\n", from);
  while (end != std::string_view::npos && end + 2 < message.size() && (message[end + 2] == ' ' || message[end + 2] == '\t'))
    end = message.find("\r\n", end + 2);
  if (end == std::string_view::npos) fail();
  return message.substr(from, end - from);
}

bool printable_ascii(std::string_view text) {
  for (const char c : text)
    if (!((c >= 0x20 && c < 0x7f) || c == '\t')) return false;
  return true;
}

void check_mailbox(const Mailbox& box) {
  const std::string& a = box.address;
  if (a.empty() || !seven_bit(a) || has_line_break(a) || has_line_break(box.display_name)) fail();
  if (a.find('@') == std::string::npos || a.front() == '@' || a.back() == '@') fail();
  MailMessage message{box, box, "s", "b"};
  const std::string text = compose_message(message, std::chrono::system_clock::time_point{});
  const std::string_view from = header_value(text, "From");
  if (!seven_bit(from) || !folds_only(from)) fail();
  // Names that need no encoded words come back as they were; a name of surrounding blanks
  // only is trimmed away by the reader.
  if (!printable_ascii(box.display_name) || box.display_name.size() > 900) return;
  auto again = parse_mailbox(from);
  if (!again || again->address != box.address) fail();
  const std::string_view name = box.display_name;
  const std::size_t first = name.find_first_not_of(" \t");
  const std::string_view trimmed =
      first == std::string_view::npos ? std::string_view{} : name.substr(first, name.find_last_not_of(" \t") - first + 1);
  if (again->display_name != box.display_name && again->display_name != trimmed) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto box = parse_mailbox(text);
  if (box) check_mailbox(*box);
  else if (box.error().empty()) fail();
  if (!has_line_break(text)) {
    const std::string subject = encode_header_text(text);
    if (!seven_bit(subject) || !folds_only(subject)) fail();
  }
  return 0;
}
