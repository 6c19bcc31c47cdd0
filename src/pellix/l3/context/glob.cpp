/*
 * Turns pattern text into a nondeterministic automaton and runs keys through it one character at a
 * time. The compiler is a recursive descent over the pattern: run calls sequence, which calls
 * item, which calls back into sequence for braces. The states live in one vector and refer to each
 * other by index. Pattern and key are decoded by the same function, so a literal compares equal to
 * the same character in a key. Matching keeps the set of states still possible instead of trying
 * one path and going back.
 */
#include "pellix/l3/context/glob.hpp"

namespace verided::pellix::l3 {

namespace {

// Decodes one character at `i` (advancing it); a byte that starts no valid UTF-8 sequence
// is taken alone.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Checks the bounds as well as the continuation bits, so it has to succeed for `k` before
  // byte(k) may read there.
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which
  // take one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1);
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    // Refuses values that fit in fewer bytes and the surrogates. Control then falls to the end,
    // where the lead byte alone is consumed.
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      i += 3;
      return c;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      i += 4;
      return c;
    }
  }
  ++i;
  // Invalid bytes map above the Unicode range so that they never equal a real character.
  return b0 < 0x80 ? b0 : 0x110000 + b0;
}

}  // namespace

// Thompson construction: each fragment has a start state and an open end (a Split state
// with no edges yet) that the next fragment is linked to.
class GlobCompiler {
 public:
  explicit GlobCompiler(std::string_view p) : p_(p) {}

  // Call once per compiler, since the result is moved out of glob_. Pattern "a" gives Split 0,
  // Split 1, Char 2 and Match 3, linked 0 to 2 to 1 to 3.
  Result<Glob, std::string> run() {
    auto frag = sequence(0);
    if (!frag) return unexpected(frag.error());
    if (i_ < p_.size()) return unexpected(std::string("unopened alternate group; missing '{'"));
    const std::uint32_t match = add({Glob::State::Kind::Match});
    link(frag->end, match);
    glob_.pattern_.assign(p_);
    glob_.start_ = frag->start;
    return std::move(glob_);
  }

 private:
  struct Fragment {
    std::uint32_t start;
    std::uint32_t end;
  };

  // Returns an index, not a reference: the vector may reallocate on the next add, while indices
  // stay valid.
  std::uint32_t add(Glob::State s) {
    glob_.states_.push_back(std::move(s));
    return static_cast<std::uint32_t>(glob_.states_.size() - 1);
  }
  std::uint32_t split() { return add({Glob::State::Kind::Split}); }
  // `from` must be a Split. A consuming state gets its one edge when it is built, and matches()
  // follows only the first.
  void link(std::uint32_t from, std::uint32_t to) { glob_.states_[from].next.push_back(to); }

  // A consuming state followed by an open end.
  Fragment consuming(Glob::State s) {
    const std::uint32_t end = split();
    s.next.push_back(end);
    return {add(std::move(s)), end};
  }

  // Items up to the end, or (inside braces, depth > 0) up to a ',' or '}'.
  Result<Fragment, std::string> sequence(int depth) {
    // With no items the start is also the open end, so an empty pattern matches just the empty key
    // and "{a,}" accepts nothing as its second alternative.
    const std::uint32_t start = split();
    std::uint32_t end = start;
    while (i_ < p_.size()) {
      const char c = p_[i_];
      // The delimiter is left unread for alternatives(), which uses it to tell another alternative
      // from the end of the group. At depth 0 a ',' is an ordinary literal.
      if (depth > 0 && (c == ',' || c == '}')) break;
      if (depth == 0 && c == '}') return unexpected(std::string("unopened alternate group; missing '{'"));
      auto item = this->item(depth);
      if (!item) return unexpected(item.error());
      link(end, item->start);
      end = item->end;
    }
    return Fragment{start, end};
  }

  Result<Fragment, std::string> item(int depth) {
    const char c = p_[i_];
    if (c == '*') {
      ++i_;
      // The loop state leads either into Any, which returns to it after one character, or straight
      // to the end, which covers the empty run.
      const std::uint32_t loop = split();
      Glob::State any{Glob::State::Kind::Any};
      any.next.push_back(loop);
      const std::uint32_t a = add(std::move(any));
      const std::uint32_t end = split();
      link(loop, a);
      link(loop, end);
      return Fragment{loop, end};
    }
    if (c == '?') {
      ++i_;
      return consuming({Glob::State::Kind::Any});
    }
    if (c == '[') return char_class();
    if (c == '{') return alternatives(depth);
    Glob::State lit{Glob::State::Kind::Char};
    lit.c = next_char(p_, i_);
    return consuming(std::move(lit));
  }

  Result<Fragment, std::string> char_class() {
    ++i_;  // '['
    Glob::State cls{Glob::State::Kind::Class};
    if (i_ < p_.size() && p_[i_] == '!') {
      cls.negated = true;
      ++i_;
    }
    // Stays true after a '!', so "[!]a]" excludes both ']' and 'a', while "[]" is reported as
    // unclosed.
    bool first = true;
    while (true) {
      if (i_ >= p_.size()) return unexpected(std::string("unclosed character class; missing ']'"));
      // A ']' right after the opening is a member, not the end.
      if (p_[i_] == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      const char32_t lo = next_char(p_, i_);
      char32_t hi = lo;
      // A '-' directly before the closing ']' is a member itself: "[a-]" holds 'a' and '-',
      // whereas "[a-z]" is one range.
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        hi = next_char(p_, i_);
        if (hi < lo) return unexpected(std::string("invalid range in character class"));
      }
      // A single character is stored as a range with equal bounds, so matching needs one test for
      // both forms.
      cls.ranges.push_back({lo, hi});
    }
    return consuming(std::move(cls));
  }

  Result<Fragment, std::string> alternatives(int depth) {
    ++i_;  // '{'
    // Every alternative hangs between these two shared states. Their edges are added as the
    // alternatives are parsed.
    const std::uint32_t start = split();
    const std::uint32_t end = split();
    while (true) {
      auto alt = sequence(depth + 1);
      if (!alt) return unexpected(alt.error());
      link(start, alt->start);
      link(alt->end, end);
      if (i_ >= p_.size()) return unexpected(std::string("unclosed alternate group; missing '}'"));
      // Inside braces sequence() stops only at ',', '}' or the end of the pattern, and the end was
      // ruled out above, so this is one of the two delimiters.
      const char c = p_[i_++];
      if (c == '}') break;  // else ','
    }
    return Fragment{start, end};
  }

  std::string_view p_;
  std::size_t i_ = 0;
  Glob glob_;
};

Result<Glob, std::string> Glob::compile(std::string_view pattern) { return GlobCompiler(pattern).run(); }

// For "a*" and key "ab", the set starts as the Char state, becomes Any and Match after 'a', and
// stays so after 'b', so the key matches.
bool Glob::matches(std::string_view key) const {
  using Kind = State::Kind;
  const std::size_t n = states_.size();
  std::vector<std::uint32_t> current;
  std::vector<std::uint32_t> next;
  std::vector<std::uint32_t> stack;
  // Holds the generation in which a state was last added. Raising the counter empties the set
  // without clearing the vector for each character.
  std::vector<std::size_t> seen(n, 0);
  std::size_t generation = 0;
  // Adds `s` and every state reachable from it by epsilon edges to `set`, once each.
  auto close = [&](std::uint32_t s, std::vector<std::uint32_t>& set) {
    stack.push_back(s);
    while (!stack.empty()) {
      const std::uint32_t t = stack.back();
      stack.pop_back();
      if (seen[t] == generation) continue;
      seen[t] = generation;
      if (states_[t].kind == Kind::Split) {
        for (auto it = states_[t].next.rbegin(); it != states_[t].next.rend(); ++it) stack.push_back(*it);
      } else {
        set.push_back(t);
      }
    }
  };
  // Must come before the first close(): with the counter still 0, every state would count as
  // already seen.
  ++generation;
  close(start_, current);
  std::size_t i = 0;
  while (i < key.size() && !current.empty()) {
    const char32_t c = next_char(key, i);
    ++generation;
    next.clear();
    for (std::uint32_t s : current) {
      const State& st = states_[s];
      bool ok = false;
      switch (st.kind) {
        case Kind::Char: ok = st.c == c; break;
        case Kind::Any: ok = true; break;
        case Kind::Class: {
          bool in = false;
          for (const Range& r : st.ranges) in = in || (r.lo <= c && c <= r.hi);
          // An invalid byte lies above any valid character, so a negated class of ordinary
          // characters accepts it.
          ok = in != st.negated;
          break;
        }
        case Kind::Split:
        // A Match state has no way onward, so reaching it before the key ends does not count: the
        // whole key must be consumed.
        case Kind::Match: break;
      }
      if (ok) close(st.next.front(), next);
    }
    current.swap(next);
  }
  // Characters are left over because no state survived, so no continuation could match.
  if (i < key.size()) return false;
  for (std::uint32_t s : current) {
    if (states_[s].kind == Kind::Match) return true;
  }
  return false;
}

// An empty set matches nothing, so an empty allow list permits no key and an empty deny list
// denies none.
bool GlobSet::matches(std::string_view key) const {
  for (const Glob& g : globs_) {
    if (g.matches(key)) return true;
  }
  return false;
}

}  // namespace verided::pellix::l3
