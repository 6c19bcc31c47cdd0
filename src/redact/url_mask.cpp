#include "redact/url_mask.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include <fmt/format.h>

#include "redact/internal/common.hpp"
#include "regex/regex.hpp"
#include "url/url.hpp"

namespace verided::redact::url_mask {
namespace {

using detail::ascii_iends_with;
using detail::ascii_iequals;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}
bool is_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_url_terminator(char c) {
  return is_whitespace(c) || c == '"' || c == '\'' || c == ')' || c == '`';
}
bool is_url_trailing_punct(char c) {
  return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}
bool is_path_trailing_punct(char c) {
  return c == ',' || c == '.' || c == '!' || c == ':' || c == ';' || c == '?';
}

// The token end from `start`, less one trailing punctuation byte.
std::size_t trimmed_token_end(std::string_view text, std::size_t start) {
  std::size_t t = url_token_end(text, start);
  if (t > start && is_url_trailing_punct(text[t - 1])) return t - 1;
  return t;
}

// The last "@" between `from` and the first "/", "?" or "#" after it.
std::size_t credential_separator(std::string_view text, std::size_t from) {
  std::size_t f = text.find_first_of("/?#", from);
  if (f == std::string_view::npos) f = text.size();
  std::size_t k = text.substr(from, f - from).rfind('@');
  return k == std::string_view::npos ? k : from + k;
}

// A password with a raw "/", "?" or "#" after a run of digits parses as a port
// ("postgres://user:12/ab@host" is host "user", port 12, path "/ab@host"): the
// authority then holds a ":" (after any IPv6 brackets) and an "@" follows it in
// the token. Such a URL cannot be shown safely.
bool splits_raw_password(std::string_view text, std::size_t w, std::size_t end, const url::Url& u) {
  if (u.has_credentials()) return false;
  std::size_t f = std::min(text.find_first_of("/?#", w), end);
  std::string_view authority = text.substr(w, f - w);
  std::size_t bracket = authority.rfind(']');
  if (authority.find(':', bracket == std::string_view::npos ? 0 : bracket) == std::string_view::npos) {
    return false;
  }
  return text.substr(f, end - f).find('@') != std::string_view::npos;
}

void append_masked_url(const url::Url& u, std::string& out) {
  out += u.scheme();
  out += "://";
  if (u.has_credentials()) out += CREDENTIAL_MASK;
  out += u.hostname();
  if (u.port()) fmt::format_to(std::back_inserter(out), ":{}", *u.port());
  out += u.path();
}

bool is_dsn_key_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-' || c == '.';
}

bool is_password_key(std::string_view key) {
  return ascii_iends_with(key, "password") || ascii_iends_with(key, "passwd") ||
         ascii_iends_with(key, "pwd");
}

// The end of a quoted value that starts at `vs`: past its closing quote (a backslash
// escapes the next byte; in double quotes "" is an escaped quote), or the text's end.
std::size_t quoted_value_end(std::string_view text, std::size_t vs) {
  const std::size_t n = text.size();
  const char q = text[vs];
  std::size_t i = vs + 1;
  while (i < n) {
    if (text[i] == '\\') {
      i += 2;
    } else if (text[i] == q) {
      if (q == '"' && i + 1 < n && text[i + 1] == '"') {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return n;
}

// The end of the value that starts at `vs`: the first white space, ";" or "&" after its
// closing quote when quoted, else after its start. Text glued to a closing quote still
// belongs to the value: in 'pwd=" password="s3cret"' a stray quote closes early, and what
// follows it is the password.
std::size_t dsn_value_end(std::string_view text, std::size_t vs) {
  const std::size_t n = text.size();
  std::size_t i = (text[vs] == '\'' || text[vs] == '"') ? quoted_value_end(text, vs) : vs;
  while (i < n && !is_whitespace(text[i]) && text[i] != ';' && text[i] != '&') ++i;
  return i;
}

struct PathPatterns {
  regex::Regex cert_subject;
  regex::Regex unc_path;
  regex::Regex unix_path;
  regex::Regex windows_path;
};

constexpr std::string_view kCertSubjectRe = R"re(\b(CN|OU|O|C|ST|L)=("[^"]*"|(?:\\[,\\]|[^,\s/])+))re";
constexpr std::string_view kUncPathRe = R"re(\\\\[^\s"'`,()\[\]\\]+(?:\\[^\s"'`,()\[\]\\]+){1,})re";
constexpr std::string_view kUnixPathRe = R"re((?:/[^\s:"'`,()\[\]]+){2,})re";
constexpr std::string_view kWindowsPathRe =
    R"re((?i)[a-z]:[\\/](?:[^\s:"'`,()\[\]\\/]+[\\/]){1,}[^\s:"'`,()\[\]\\/]+)re";
static_assert(kCertSubjectRe.size() == 49 && kUncPathRe.size() == 50 && kUnixPathRe.size() == 26 &&
              kWindowsPathRe.size() == 68);

regex::Regex compile_or_die(std::string_view pattern, std::string_view failure) {
  auto re = regex::Regex::compile(pattern);
  if (!re) detail::internal_fault(failure);
  return std::move(*re);
}

const PathPatterns& path_patterns() {
  static const PathPatterns patterns{
      compile_or_die(kCertSubjectRe, "static cert-subject regex compiles"),
      compile_or_die(kUncPathRe, "static unc-path regex compiles"),
      compile_or_die(kUnixPathRe, "static unix-path regex compiles"),
      compile_or_die(kWindowsPathRe, "static windows-path regex compiles"),
  };
  return patterns;
}

std::size_t trailing_path_punct_start(std::string_view m) {
  std::size_t core_end = m.size();
  while (core_end > 0 && is_path_trailing_punct(m[core_end - 1])) --core_end;
  return core_end;
}

void append_path_replacement(std::string_view m, char separator, std::string& out) {
  std::size_t core_end = trailing_path_punct_start(m);
  std::string_view core = m.substr(0, core_end);
  std::size_t sep = core.rfind(separator);
  std::string_view name = sep == std::string_view::npos ? core : core.substr(sep + 1);
  out += PATH_MARKER;
  if (!name.empty() && !is_sensitive_file_name(name) && has_retainable_extension(name)) {
    out += '/';
    out += name;
  }
  out += m.substr(core_end);
}

// Runs one replacement pass; the text is returned as it was when nothing matched.
// The path patterns run on RE2, which cannot fail.
std::string replace_pass(
    const regex::Regex& re, std::string text,
    const std::function<void(std::string_view, const regex::Match&, std::string&)>& write) {
  auto replaced = re.replace_all(text, write);
  if (!replaced) detail::internal_fault(regex::message(replaced.error()));
  return *replaced ? std::move(**replaced) : text;
}

}  // namespace

std::size_t url_token_end(std::string_view text, std::size_t start) {
  std::size_t i = std::min(start, text.size());
  while (i < text.size() && !is_url_terminator(text[i])) ++i;
  return i;
}

std::optional<std::string> mask_dsn_passwords(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t eq = text.find('=');
  while (eq != std::string_view::npos) {
    std::size_t ke = eq;
    while (ke > 0 && (text[ke - 1] == ' ' || text[ke - 1] == '\t')) --ke;
    std::size_t ks = ke;
    while (ks > 0 && is_dsn_key_char(text[ks - 1])) --ks;
    std::size_t next_search = eq + 1;
    // The key may lie inside the value just masked: in "pwd= Password = x" the blank after
    // "=" makes "Password" look like the first setting's value, and the second setting's
    // value must go as well.
    if (ks < ke && is_password_key(text.substr(ks, ke - ks))) {
      std::size_t vs = eq + 1;
      while (vs < text.size() && (text[vs] == ' ' || text[vs] == '\t')) ++vs;
      if (vs < text.size()) {
        std::size_t ve = dsn_value_end(text, vs);
        if (ve > vs) {
          if (!out) out.emplace();
          out->append(text.substr(copied, vs - copied));
          out->append("***");
          copied = ve;
          next_search = ve;
        }
      }
    }
    eq = next_search < text.size() ? text.find('=', next_search) : std::string_view::npos;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::string mask_urls_in_text(std::string_view input) {
  std::optional<std::string> dsn_masked = mask_dsn_passwords(input);
  std::string_view text = dsn_masked ? std::string_view(*dsn_masked) : input;
  if (text.find("://") == std::string_view::npos) return std::string(text);

  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  bool unparseable = false;
  for (;;) {
    std::size_t v = text.find("://", p);
    if (v == std::string_view::npos) {
      out.append(text.substr(p));
      if (unparseable) {
        out += ' ';
        out += UNPARSEABLE_URL_MARKER;
      }
      return out;
    }
    std::size_t w = v + 3;
    std::size_t g = v;
    while (g > p && is_scheme_char(text[g - 1])) --g;

    if (g == v || !is_ascii_letter(text[g])) {
      // No scheme: the text stays, but credentials after the "://" do not.
      out.append(text.substr(p, w - p));
      unparseable = true;
      std::size_t k = credential_separator(text, w);
      if (k != std::string_view::npos) {
        out += CREDENTIAL_MASK;
        p = k + 1;
      } else {
        p = w;
      }
      continue;
    }

    std::size_t end = trimmed_token_end(text, w);
    std::size_t skip_start = w;
    std::size_t k = credential_separator(text, w);
    if (k != std::string_view::npos && k >= end) {
      // A terminator inside the credentials (a blank or quote in a password).
      skip_start = k + 1;
      end = trimmed_token_end(text, k + 1);
    }

    out.append(text.substr(p, g - p));
    auto parsed = url::Url::parse(text.substr(g, end - g));
    if (!parsed || splits_raw_password(text, w, end, *parsed)) {
      std::size_t ws = skip_start;
      while (ws < text.size() && !is_whitespace(text[ws])) ++ws;
      out += UNPARSEABLE_URL_MARKER;
      p = ws;
    } else {
      append_masked_url(*parsed, out);
      p = end;
    }
  }
}

std::string mask_paths(std::string_view input) {
  const PathPatterns& patterns = path_patterns();
  std::string text(input);

  // The subject pattern needs a Unicode word boundary and so runs on the bounded
  // backtracking engine. Should it give up, nothing of the text can be vouched for.
  auto subjects = patterns.cert_subject.replace_all(
      text, [](std::string_view t, const regex::Match& m, std::string& out) {
        out += m.group(t, 1);
        out += '=';
        out += MASKED_MARKER;
      });
  if (!subjects) return std::string(MASKED_MARKER);
  if (*subjects) text = std::move(**subjects);

  text = replace_pass(patterns.unc_path, std::move(text),
                      [](std::string_view t, const regex::Match& m, std::string& out) {
                        append_path_replacement(m.group(t, 0), '\\', out);
                      });
  text = replace_pass(patterns.unix_path, std::move(text),
                      [](std::string_view t, const regex::Match& m, std::string& out) {
                        append_path_replacement(m.group(t, 0), '/', out);
                      });
  text = replace_pass(patterns.windows_path, std::move(text),
                      [](std::string_view t, const regex::Match& m, std::string& out) {
                        std::string_view match = m.group(t, 0);
                        out += PATH_MARKER;
                        out += match.substr(trailing_path_punct_start(match));
                      });
  return text;
}

bool is_sensitive_file_name(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kNames = {
      ".env",    "id_rsa",   ".npmrc",   ".netrc",     ".pypirc",     ".pgpass",
      "id_dsa",  "id_ecdsa", "htpasswd", "id_ed25519", "known_hosts", "authorized_keys"};
  static constexpr std::array<std::string_view, 10> kExtensions = {
      ".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".truststore", ".crt", ".cer", ".der"};
  for (auto n : kNames) {
    if (ascii_iequals(name, n)) return true;
  }
  for (auto e : kExtensions) {
    if (ascii_iends_with(name, e)) return true;
  }
  return false;
}

bool has_retainable_extension(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kExtensions = {
      ".toml", ".yaml", ".yml", ".json", ".conf", ".cfg", ".ini", ".log", ".txt"};
  for (auto e : kExtensions) {
    if (ascii_iends_with(name, e)) return true;
  }
  return false;
}

std::string mask_user_info(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  // The last '@' of the authority ends the user information: a password may hold '@'.
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  std::string masked(url.substr(0, authority));
  masked += "***";
  masked += url.substr(at);
  return masked;
}

}  // namespace verided::redact::url_mask
