/*
 * Compiles patterns for one of two engines and runs searches, replacements and replacement
 * templates on top of them. Compilation rewrites the pattern, checks it with RE2 and then keeps
 * either that RE2 program or, when a word boundary is used, an ICU pattern; the result sits in a
 * shared, constant Impl. Each search operation makes its own Searcher, which holds the mutable
 * matching state and turns both engines' results into byte spans. Finding all matches and
 * replacing share one loop that steps from match to match, and the first engine error ends it and
 * discards the partial result.
 */
#include "regex/regex.hpp"

#include <re2/re2.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "regex/translate.hpp"

namespace verided::regex {

// After a successful compile exactly one of re2 and icu is set, and the other methods choose the
// engine by testing which one it is.
struct Regex::Impl {
  std::string pattern;
  std::unique_ptr<re2::RE2> re2;             // the linear engine, or
  std::unique_ptr<icu::RegexPattern> icu;    // the bounded backtracking engine
  // Passed to ICU as it is; ICU takes 0 to mean no time limit.
  int32_t time_limit = 0;
  // Group 0 is not counted, so match arrays hold groups + 1 entries.
  std::size_t groups = 0;
};

namespace {

// "" for an empty view whose data pointer is null, so that offsets can be taken.
std::string_view anchored(std::string_view text) {
  // With a null base, an empty match would also have a null data pointer. search_re2 would then
  // take group 0 for absent, and Match::span would dereference an empty optional.
  return text.data() == nullptr ? std::string_view("", 0) : text;
}

// Moves to the start of the next UTF-8 character by skipping one byte and then any continuation
// bytes (10xxxxxx). From the start of a two-byte "é" at 0 it returns 2, so a search never resumes
// inside a character.
std::size_t next_char(std::string_view text, std::size_t pos) {
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

// Per-operation matching state: RE2 needs a submatch array, ICU a matcher bound
// to the text. Neither is shared between threads.
class Searcher {
 public:
  // Keeps references to the Impl, the text and the watch, not copies, so all three must outlive
  // the searcher.
  Searcher(const Regex::Impl& impl, std::string_view text, const MatchWatch* watch = nullptr)
      : impl_(impl), text_(anchored(text)), watch_(watch) {}

  ~Searcher() {
    if (ut_ != nullptr) utext_close(ut_);
  }
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  Result<std::optional<Match>, MatchError> search(std::size_t from) {
    // A start equal to the text's length is still searched, because an empty match can lie at the
    // very end.
    if (from > text_.size()) return std::optional<Match>{};
    return impl_.re2 ? search_re2(from) : search_icu(from);
  }

 private:
  Result<std::optional<Match>, MatchError> search_re2(std::size_t from) {
    // One slot more than the capture groups: slot 0 receives the whole match.
    subs_.resize(impl_.groups + 1);
    re2::StringPiece input(text_.data(), text_.size());
    if (!impl_.re2->Match(input, from, text_.size(), re2::RE2::UNANCHORED, subs_.data(),
                          static_cast<int>(subs_.size()))) {
      return std::optional<Match>{};
    }
    Match m;
    m.groups.reserve(subs_.size());
    for (const auto& sub : subs_) {
      // RE2 leaves a null pointer for a group that took no part. A group that matched the empty
      // string points into the text and gets a span of size 0 instead.
      if (sub.data() == nullptr) {
        m.groups.emplace_back(std::nullopt);
      } else {
        auto start = static_cast<std::size_t>(sub.data() - text_.data());
        m.groups.emplace_back(Span{start, start + sub.size()});
      }
    }
    return std::optional<Match>(std::move(m));
  }

  Result<std::optional<Match>, MatchError> search_icu(std::size_t from) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher is built on the first search and reused by later ones, which saves the setup for
    // each step of each_match. After an error here the searcher must be dropped, since matcher_
    // may already be set while its text or limits are not.
    if (matcher_ == nullptr) {
      ut_ = utext_openUTF8(nullptr, text_.data(), static_cast<int64_t>(text_.size()), &status);
      if (U_FAILURE(status)) return unexpected(MatchError::EngineFailure);
      matcher_.reset(impl_.icu->matcher(status));
      if (U_FAILURE(status) || matcher_ == nullptr) return unexpected(MatchError::EngineFailure);
      matcher_->reset(ut_);
      matcher_->setTimeLimit(impl_.time_limit, status);
      if (U_FAILURE(status)) return unexpected(MatchError::EngineFailure);
      // An empty std::function counts as no watch; calling it would throw from inside ICU's
      // callback.
      if (watch_ != nullptr && *watch_) {
        matcher_->setMatchCallback(&Searcher::watched_step, watch_, status);
        if (U_FAILURE(status)) return unexpected(MatchError::EngineFailure);
      }
    }
    // Offsets in a UText opened on UTF-8 are byte offsets, so `from` and the results need no
    // conversion from UTF-16.
    bool found = matcher_->find(static_cast<int64_t>(from), status);
    // These three codes are failures too, so they must be tested before the general U_FAILURE
    // check, which would report them all as EngineFailure.
    if (status == U_REGEX_TIME_OUT) return unexpected(MatchError::TimedOut);
    if (status == U_REGEX_STACK_OVERFLOW) return unexpected(MatchError::StackExhausted);
    if (status == U_REGEX_STOPPED_BY_CALLER) return unexpected(MatchError::Stopped);
    if (U_FAILURE(status)) return unexpected(MatchError::EngineFailure);
    if (!found) return std::optional<Match>{};
    Match m;
    m.groups.reserve(impl_.groups + 1);
    for (std::size_t g = 0; g <= impl_.groups; ++g) {
      int64_t s = matcher_->start64(static_cast<int32_t>(g), status);
      int64_t e = matcher_->end64(static_cast<int32_t>(g), status);
      if (U_FAILURE(status)) return unexpected(MatchError::EngineFailure);
      // ICU reports -1 as the start of a group that took no part in the match.
      if (s < 0) {
        m.groups.emplace_back(std::nullopt);
      } else {
        m.groups.emplace_back(Span{static_cast<std::size_t>(s), static_cast<std::size_t>(e)});
      }
    }
    return std::optional<Match>(std::move(m));
  }

  // ICU takes a plain function pointer with a context pointer, hence a static function that gets
  // the watch back from the context. Returning 0 makes ICU stop with U_REGEX_STOPPED_BY_CALLER,
  // which search_icu reports as Stopped.
  static UBool U_CALLCONV watched_step(const void* context, int32_t /*steps*/) {
    return (*static_cast<const MatchWatch*>(context))() ? 1 : 0;
  }

  const Regex::Impl& impl_;
  std::string_view text_;
  const MatchWatch* watch_;
  std::vector<re2::StringPiece> subs_;
  UText* ut_ = nullptr;
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

// Calls `visit` for every non-overlapping match from left to right.
template <class Visit>
Result<void, MatchError> each_match(const Regex::Impl& impl, std::string_view text, Visit visit) {
  // With "a*" on "baac" the loop visits 0..0, then meets the same empty match again and steps to
  // 1, visits 1..3, skips the empty match at 3, and visits 4..4. Without that forced step an empty
  // match would be found at the same position forever.
  Searcher searcher(impl, text);
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (pos <= text.size()) {
    auto found = searcher.search(pos);
    if (!found) return unexpected(found.error());
    if (!*found) break;
    const Match& m = **found;
    Span s = m.span();
    // last_end is empty until the first visit, so an empty match at position 0 is still visited
    // once.
    if (s.size() == 0 && last_end == s.start) {
      if (s.start >= text.size()) break;
      pos = next_char(text, s.start);
      continue;
    }
    visit(m);
    last_end = s.end;
    pos = s.end;
  }
  return {};
}

// The translated text is compiled, but the error carries the caller's own pattern. RE2's logging
// is off, so the returned error is the only report of a failure.
Result<std::unique_ptr<re2::RE2>, CompileError> compile_re2(std::string_view original,
                                                            const std::string& translated,
                                                            const Options& options) {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  o.set_case_sensitive(!options.case_insensitive);
  o.set_dot_nl(options.dot_matches_new_line);
  // The Unicode classes make programs larger than RE2's default budget expects.
  o.set_max_mem(int64_t{64} << 20);
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(translated.data(), translated.size()), o);
  if (!re->ok()) return unexpected(CompileError{std::string(original), re->error()});
  return re;
}

// As in compile_re2, the error names the original pattern, but the offset in its reason refers to
// the translated text, where a rewritten group or class shifts positions.
Result<std::unique_ptr<icu::RegexPattern>, CompileError> compile_icu(
    std::string_view original, const std::string& translated, const Options& options) {
  uint32_t flags = 0;
  if (options.case_insensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options.dot_matches_new_line) flags |= UREGEX_DOTALL;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(translated);
  std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(text, flags, parse_error, status));
  if (U_FAILURE(status) || re == nullptr) {
    return unexpected(CompileError{std::string(original),
                                   fmt::format("{} at offset {}", u_errorName(status),
                                               parse_error.offset)});
  }
  return re;
}

}  // namespace

std::string CompileError::to_string() const { return fmt::format("invalid regex pattern: {}", reason); }

// EngineFailure leaves the switch for the last return, which also serves a value outside the
// enumeration.
std::string_view message(MatchError error) {
  switch (error) {
    case MatchError::TimedOut:
      return "regex match exceeded its time limit";
    case MatchError::StackExhausted:
      return "regex match exceeded its stack limit";
    case MatchError::Stopped:
      return "regex match was stopped";
    case MatchError::EngineFailure:
      break;
  }
  return "regex engine failure";
}

// `text` must be the text that was searched, since the spans are offsets into it. The result is a
// view into that text, and an absent group looks the same as one that matched nothing.
std::string_view Match::group(std::string_view text, std::size_t i) const {
  if (i >= groups.size() || !groups[i]) return {};
  return text.substr(groups[i]->start, groups[i]->size());
}

// A pattern such as "\d+" is compiled once and keeps its RE2 program. One such as "\bfoo" is
// compiled twice: RE2's program serves only as the syntax check and is dropped, and a refusal by
// either engine fails the call.
Result<Regex, CompileError> Regex::compile(std::string_view pattern, const Options& options) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->time_limit = options.backtrack_time_limit;

  // RE2 checks the syntax of every pattern, also of those that ICU will run.
  auto re2_form = detail::translate(pattern, detail::Dialect::Re2);
  auto re2 = compile_re2(pattern, re2_form.pattern, options);
  if (!re2) return unexpected(re2.error());
  if (!re2_form.uses_word_boundary) {
    impl->groups = static_cast<std::size_t>((*re2)->NumberOfCapturingGroups());
    impl->re2 = std::move(*re2);
    return Regex(std::move(impl));
  }

  auto icu_form = detail::translate(pattern, detail::Dialect::Icu);
  auto icu = compile_icu(pattern, icu_form.pattern, options);
  if (!icu) return unexpected(icu.error());
  UErrorCode status = U_ZERO_ERROR;
  // This throwaway matcher exists only to read the number of groups, which search_icu needs to
  // size its results.
  std::unique_ptr<icu::RegexMatcher> probe((*icu)->matcher(status));
  if (U_FAILURE(status) || probe == nullptr) {
    return unexpected(CompileError{std::string(pattern), u_errorName(status)});
  }
  impl->groups = static_cast<std::size_t>(probe->groupCount());
  impl->icu = std::move(*icu);
  return Regex(std::move(impl));
}

const std::string& Regex::pattern() const { return impl_->pattern; }

std::size_t Regex::group_count() const { return impl_->groups; }

bool Regex::is_backtracking() const { return impl_->icu != nullptr; }

// The name is looked up in whichever engine runs the pattern. ICU signals an unknown name through
// its status, which becomes nullopt here, as a missing map entry does for RE2.
std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  if (impl_->re2) {
    const auto& names = impl_->re2->NamedCapturingGroups();
    auto it = names.find(std::string(name));
    if (it == names.end()) return std::nullopt;
    return static_cast<std::size_t>(it->second);
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = impl_->icu->groupNumberFromName(icu::UnicodeString::fromUTF8(
                                                  icu::StringPiece(name.data(),
                                                                   static_cast<int32_t>(name.size()))),
                                              status);
  if (U_FAILURE(status) || n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

Result<bool, MatchError> Regex::is_match(std::string_view text) const {
  auto found = find(text);
  if (!found) return unexpected(found.error());
  return found->has_value();
}

Result<bool, MatchError> Regex::is_match(std::string_view text, const MatchWatch& watch) const {
  Searcher searcher(*impl_, text, &watch);
  auto found = searcher.search(0);
  if (!found) return unexpected(found.error());
  return found->has_value();
}

// Each call sets up a new Searcher, and for ICU a new matcher, so walking through many matches is
// cheaper with find_all or replace_all.
Result<std::optional<Match>, MatchError> Regex::find(std::string_view text, std::size_t from) const {
  Searcher searcher(*impl_, text);
  return searcher.search(from);
}

Result<std::vector<Match>, MatchError> Regex::find_all(std::string_view text) const {
  std::vector<Match> all;
  auto done = each_match(*impl_, text, [&](const Match& m) { all.push_back(m); });
  if (!done) return unexpected(done.error());
  return all;
}

Result<std::optional<std::string>, MatchError> Regex::replace_all(std::string_view text,
                                                                  const Template& replacement) const {
  return replace_all(text, [&](std::string_view t, const Match& m, std::string& out) {
    replacement.expand(*this, t, m, out);
  });
}

// `copied` marks the end of the text already handled. Replacing "\d+" by "#" in "a1b22" appends
// "a" and "#", then "b" and "#", then the empty tail, giving "a#b#". The output is created at the
// first match, so it stays nullopt when there is none.
Result<std::optional<std::string>, MatchError> Regex::replace_all(
    std::string_view text,
    const std::function<void(std::string_view, const Match&, std::string&)>& write) const {
  std::optional<std::string> out;
  std::size_t copied = 0;
  auto done = each_match(*impl_, text, [&](const Match& m) {
    if (!out) {
      out.emplace();
      out->reserve(text.size());
    }
    Span s = m.span();
    out->append(text.substr(copied, s.start - copied));
    write(text, m, *out);
    copied = s.end;
  });
  if (!done) return unexpected(done.error());
  if (out) out->append(text.substr(copied));
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A digit run names a group by number; one too long for size_t names no group.
std::size_t group_number(std::string_view digits) {
  std::size_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    // No match has this many groups, so Match::group yields an empty view and the reference
    // expands to nothing.
    return std::numeric_limits<std::size_t>::max();
  }
  return n;
}

}  // namespace

// Literal characters collect in `literal` until a reference or the end flushes them, which keeps
// the pieces in text order. "$1a" becomes group 1 followed by "a", because a leading digit takes
// digits only, while "$a1" is one reference named "a1". "$$1" gives the literal "$1".
Template Template::parse(std::string_view text) {
  Template t;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) t.pieces_.push_back(Piece{std::move(literal), std::nullopt, std::nullopt});
    // A moved-from string has an unspecified value, so it is cleared before being filled again.
    literal.clear();
  };
  auto push_ref = [&](std::string_view ref) {
    flush();
    bool numeric = std::all_of(ref.begin(), ref.end(), is_digit);
    if (numeric) {
      t.pieces_.push_back(Piece{{}, group_number(ref), std::nullopt});
    } else {
      t.pieces_.push_back(Piece{{}, std::nullopt, std::string(ref)});
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A "$" as the last character has nothing to refer to and stays literal.
    if (c != '$' || i + 1 >= text.size()) {
      literal += c;
      ++i;
      continue;
    }
    char next = text[i + 1];
    if (next == '$') {
      literal += '$';
      i += 2;
    } else if (next == '{') {
      std::size_t close = text.find('}', i + 2);
      std::string_view inner =
          close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
      // A missing "}", an empty "${}" or a character outside names makes only the "$" literal, and
      // scanning goes on at the "{". In "${a$1}" the inner "$1" is therefore still read as group
      // 1.
      if (!inner.empty() && std::all_of(inner.begin(), inner.end(), is_name_char)) {
        push_ref(inner);
        i = close + 1;
      } else {
        literal += '$';
        ++i;
      }
    } else if (is_digit(next)) {
      std::size_t end = i + 1;
      while (end < text.size() && is_digit(text[end])) ++end;
      push_ref(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (is_name_char(next)) {
      std::size_t end = i + 1;
      while (end < text.size() && is_name_char(text[end])) ++end;
      push_ref(text.substr(i + 1, end - i - 1));
      i = end;
    } else {
      literal += '$';
      ++i;
    }
  }
  flush();
  return t;
}

// `re` must be the regex that produced `m`, because names are resolved to group numbers through it
// at each expansion. An unknown name appends nothing.
void Template::expand(const Regex& re, std::string_view text, const Match& m,
                      std::string& out) const {
  for (const Piece& piece : pieces_) {
    if (piece.group) {
      out += m.group(text, *piece.group);
    } else if (piece.name) {
      if (auto index = re.group_index(*piece.name)) out += m.group(text, *index);
    } else {
      out += piece.literal;
    }
  }
}

}  // namespace verided::regex
