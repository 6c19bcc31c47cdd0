// Fuzzes the regex component: the translation of \s, \w, \d into their Unicode classes and
// the compiled patterns on RE2 and, for word boundaries, ICU. Any pattern must compile or be
// refused, any text be searched, never crash, and:
//  - a pattern without escapes (or, for ICU, without "(?P<") is translated as it is, and a
//    word boundary is reported only for a pattern that writes one;
//  - the matches lie in the text, in order and without overlap, each with one span per
//    group (and, in UTF-8 text, on character boundaries); the first of them is what `find`
//    finds, and there are some exactly when `is_match` says so;
//  - replacing every match by itself ("$0") gives the text back, and replacing gives
//    nothing exactly when there is no match.
//
// Input: the first byte sets the flags (bit 0 case-insensitive, bit 1 dot matches a line
// break); the rest is cut at the first NUL into the pattern and the text searched.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "regex/regex.hpp"
#include "regex/translate.hpp"

namespace regex = verided::regex;

namespace {

[[noreturn]] void fail() { std::abort(); }

bool on_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

void check_translation(std::string_view pattern) {
  for (const auto dialect : {regex::detail::Dialect::Re2, regex::detail::Dialect::Icu}) {
    const auto t = regex::detail::translate(pattern, dialect);
    const bool escapes = pattern.find('\\') != std::string_view::npos;
    const bool named =
        dialect == regex::detail::Dialect::Icu && pattern.find("(?P<") != std::string_view::npos;
    if (!escapes && !named && t.pattern != pattern) fail();
    if (t.uses_word_boundary && pattern.find("\\b") == std::string_view::npos &&
        pattern.find("\\B") == std::string_view::npos)
      fail();
  }
}

void check_match(const regex::Match& m, const regex::Regex& re, std::string_view text, bool utf8) {
  if (m.groups.size() != re.group_count() + 1 || !m.groups[0]) fail();
  for (const auto& group : m.groups) {
    if (!group) continue;
    if (group->start > group->end || group->end > text.size()) fail();
    if (utf8 && (!on_boundary(text, group->start) || !on_boundary(text, group->end))) fail();
  }
}

void check_search(const regex::Regex& re, std::string_view text) {
  auto all = re.find_all(text);
  if (!all) return;
  const bool utf8 = verided::core::utf8::is_valid(text);
  std::size_t previous_end = 0;
  for (const regex::Match& m : *all) {
    check_match(m, re, text, utf8);
    if (m.span().start < previous_end) fail();
    previous_end = m.span().end;
  }
  auto first = re.find(text);
  if (first &&
      (first->has_value() == all->empty() || (*first && (*first)->span() != all->front().span())))
    fail();
  auto matched = re.is_match(text);
  if (matched && *matched == all->empty()) fail();

  auto same = re.replace_all(text, regex::Template::parse("$0"));
  if (!same) return;
  if (same->has_value() == all->empty()) fail();
  if (*same && **same != text) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view pattern = rest.substr(0, nul);
  const std::string_view text =
      nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  check_translation(pattern);

  regex::Options options;
  options.case_insensitive = (data[0] & 0x01) != 0;
  options.dot_matches_new_line = (data[0] & 0x02) != 0;
  // The backtracking engine's work limit, low so that a slow pattern ends its run soon.
  options.backtrack_time_limit = 20;
  auto re = regex::Regex::compile(pattern, options);
  if (!re) return 0;
  check_search(*re, text);
  return 0;
}
