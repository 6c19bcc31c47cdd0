/*
 * Estimates element depth in one forward pass over the raw text, keeping a count rather than a
 * tree. The scan loop finds each '<' and hands it to the tag step, which skips markup that is no
 * element, reads a lowercased name and moves past the attributes before opening or closing. All
 * steps share one cursor that never moves back, so each must leave it where the next search may
 * start.
 */
#include "formats/html/internal/nesting_scan.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace verided::formats::html::internal {

namespace {

// Void elements and elements whose end tag is implied by what follows: neither makes
// the tree deeper however many of them stand in a row.
constexpr std::array<std::string_view, 36> kFlat = {
    "area", "base",   "br",    "col", "embed", "hr",     "img",      "input",    "link",
    "meta", "source", "track", "wbr", "param", "keygen", "basefont", "bgsound",  "frame",
    "p",    "li",     "dt",    "dd",  "tr",    "td",     "th",       "option",   "optgroup",
    "rb",   "rt",     "rtc",   "rp",  "thead", "tbody",  "tfoot",    "colgroup", "caption"};
// Elements whose content is text up to their own end tag.
constexpr std::array<std::string_view, 9> kRawText = {
    "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"};

bool listed(std::string_view name, auto const& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ends_name(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>';
}

class Scanner {
 public:
  Scanner(std::string_view html, std::size_t limit) : html_(html), limit_(limit) {}

  std::size_t run() {
    // Stops once the limit is passed, since the rest of the page cannot change the answer: with
    // limit 2, the third nested div ends the scan and gives 3.
    while (pos_ < html_.size() && deepest_ <= limit_) {
      const std::size_t open = html_.find('<', pos_);
      if (open == std::string_view::npos) break;
      pos_ = open + 1;
      tag();
    }
    return std::min(deepest_, limit_ + 1);
  }

 private:
  void tag() {
    if (html_.substr(pos_, 3) == "!--") return skip_past("-->", pos_ + 3);
    if (pos_ < html_.size() && (html_[pos_] == '!' || html_[pos_] == '?'))
      return skip_past(">", pos_);
    const bool closing = pos_ < html_.size() && html_[pos_] == '/';
    const std::size_t name_at = pos_ + (closing ? 1 : 0);
    // A '<' with no letter after it, as in "a < b", is text; the cursor is already past it, so the
    // search goes on.
    if (name_at >= html_.size() || !is_alpha(html_[name_at])) return;
    std::string name;
    std::size_t at = name_at;
    while (at < html_.size() && !ends_name(html_[at])) name.push_back(lower(html_[at++]));
    const bool self_closing = skip_attributes(at);
    if (closing) return close(name);
    open(name, self_closing);
  }

  // Moves past the tag's attributes and its '>'; whether it ended with "/>".
  bool skip_attributes(std::size_t at) {
    char quote = 0;
    // The last character outside quotes that is not a space. Quoted characters never reach it, so
    // d="a/"> leaves the opening quote here and is not taken for "/>".
    char last = 0;
    for (; at < html_.size(); ++at) {
      const char c = html_[at];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') quote = c;
      if (c == '>') {
        pos_ = at + 1;
        return last == '/';
      }
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') last = c;
    }
    pos_ = html_.size();
    return false;
  }

  void open(const std::string& name, bool self_closing) {
    // Nothing ends a plaintext element, so the rest of the page is text.
    if (name == "plaintext") {
      pos_ = html_.size();
      return;
    }
    if (listed(name, kRawText)) return skip_raw_text(name);
    if (listed(name, kFlat)) return;
    // HTML ignores the slash on its own elements, so <div/> still opens one; only inside svg or
    // math does it close the element.
    if (self_closing && foreign_below_ != kNone) return;
    // Must run before the depth grows: an svg inside one div stores 1, and the close that brings
    // the depth back to 1 leaves foreign content.
    if (foreign_below_ == kNone && (name == "svg" || name == "math")) foreign_below_ = depth_;
    ++depth_;
    deepest_ = std::max(deepest_, depth_);
  }

  void close(const std::string& name) {
    if (listed(name, kFlat) || depth_ == 0) return;
    --depth_;
    if (foreign_below_ != kNone && depth_ <= foreign_below_) foreign_below_ = kNone;
  }

  void skip_raw_text(const std::string& name) {
    const std::string end = "</" + name;
    // The bound keeps every comparison inside the text; without an end tag the rest of the page is
    // skipped.
    for (std::size_t at = pos_; at + end.size() <= html_.size(); ++at) {
      std::size_t i = 0;
      while (i < end.size() && lower(html_[at + i]) == end[i]) ++i;
      if (i == end.size()) {
        pos_ = at;
        return;
      }
    }
    pos_ = html_.size();
  }

  void skip_past(std::string_view end, std::size_t from) {
    const std::size_t found = html_.find(end, from);
    pos_ = found == std::string_view::npos ? html_.size() : found + end.size();
  }

  // Zero cannot mean "none", because an svg at the top level stores depth 0.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::string_view html_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t deepest_ = 0;
  std::size_t foreign_below_ = kNone;
};

}  // namespace

std::size_t nesting_depth(std::string_view html, std::size_t limit) {
  return Scanner(html, limit).run();
}

}  // namespace verided::formats::html::internal
