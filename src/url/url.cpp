/*
 * Turns text into an immutable URL value and builds the normalised text back from its parts.
 * Url::parse passes the input through preprocess to a Parser, whose run feeds step one byte at a
 * time and then an end marker. step acts on the current state, gathers bytes in buffer_, writes
 * finished parts to url_ and may move p_ so that the next state reads a byte again. Once the end
 * marker is handled, run calls serialize to fill href_ and freezes the fields behind a shared
 * pointer to const, which the Url accessors read.
 */
#include "url/url.hpp"

#include <cstdint>
#include <limits>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "url/internal/ascii.hpp"
#include "url/percent_encoding.hpp"

namespace verided::url {

namespace {

constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

// The Path encode set leaves "%" alone, so an escaped dot arrives here still escaped, and "%2E"
// counts as "." too.
bool is_single_dot(std::string_view s) { return s == "." || core::ascii_iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  using core::ascii_iequals;
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// Takes "C|" as well as "C:". The Path state rewrites the first form to the second, which is the
// one the normalized test below accepts.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The pair must end the text or be followed by a delimiter: "C|" and "C:/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  if (!core::utf8::is_valid(out)) out = core::utf8::replace_invalid(out);
  return out;
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

std::string_view message(ParseError error) {
  switch (error) {
    case ParseError::EmptyHost:
      return "empty host";
    case ParseError::IdnaError:
      return "invalid international domain name";
    case ParseError::InvalidPort:
      return "invalid port number";
    case ParseError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case ParseError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case ParseError::InvalidDomainCharacter:
      return "invalid domain character";
    case ParseError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case ParseError::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case ParseError::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

// Also serves as the list of special schemes other than file, through is_special_scheme. A scheme
// added here therefore also gets "\" as a slash and a mandatory host in the parser. The match is
// exact, so the scheme must already be lower-case.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// The basic URL parser's state machine over the bytes of the preprocessed
// input. Multi-byte UTF-8 sequences never match the ASCII delimiters, so walking
// bytes gives the same result as walking code points.
class Parser {
 public:
  // base_ borrows the base URL's fields without sharing ownership, so the base must outlive run.
  // The class stands outside the unnamed namespace because Url befriends Parser by name.
  Parser(std::string input, const Url* base)
      : input_(std::move(input)), base_(base != nullptr ? base->f_.get() : nullptr) {}

  // The loop includes n, so that the state in force at the end gets kEof and can finish its part.
  // p_ is signed because a step may leave it at -1, which the increment turns into 0. Each step
  // that moves p_ back also changes state_, so the loop can't spin on one byte. Call it once, as
  // it moves url_ out.
  Result<Url, ParseError> run() {
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    for (p_ = 0; p_ <= n; ++p_) {
      const int c = p_ < n ? static_cast<unsigned char>(input_[p_]) : kEof;
      if (auto failed = step(c)) return unexpected(*failed);
    }
    url_.serialize();
    return Url(std::make_shared<const Url::Fields>(std::move(url_)));
  }

 private:
  // The bytes after the current one. At the end marker p_ + 1 is past the size, where substr would
  // throw, hence the empty view.
  std::string_view remaining() const {
    std::size_t next = static_cast<std::size_t>(p_) + 1;
    return next <= input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    return std::string_view(input_).substr(static_cast<std::size_t>(p_));
  }
  bool special() const { return is_special_scheme(url_.scheme_); }

  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 &&
        is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::optional<ParseError> step(int c);

  std::string input_;
  const Url::Fields* base_;
  Url::Fields url_;
  State state_ = State::SchemeStart;
  std::ptrdiff_t p_ = 0;
  // Bytes of the part being read. A state leaves it empty for the next one, except that
  // SchemeStart hands over the first scheme letter and FileHost a drive letter.
  std::string buffer_;
  bool at_sign_seen_ = false;
  // True between "[" and "]", where ":" belongs to the address: in "[::1]:80" just the last colon
  // starts the port.
  bool inside_brackets_ = false;
  // Set by the first ":" of the credentials and kept across later "@" signs, so any further colon
  // is part of the password.
  bool password_token_seen_ = false;
};

// Handles one byte, or kEof, in the current state; a returned error ends the parse. run increments
// p_ afterwards, so "--p_" hands the same byte to the next state, "++p_" skips one more, and
// leaving p_ alone consumes the byte.
std::optional<ParseError> Parser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      if (is_ascii_alpha(c)) {
        buffer_ += detail::ascii_lower(static_cast<char>(c));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        --p_;
      }
      return std::nullopt;

    case State::Scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += detail::ascii_lower(static_cast<char>(c));
      } else if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::File;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (!remaining().empty() && remaining()[0] == '/') {
          state_ = State::PathOrAuthority;
          ++p_;
        } else {
          url_.opaque_path_ = true;
          state_ = State::OpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::NoScheme;
        // The text so far was no scheme, as in "path/x" at its "/", so reading restarts at byte 0
        // after run's increment.
        p_ = -1;
      }
      return std::nullopt;

    case State::NoScheme:
      if (base_ == nullptr) return ParseError::RelativeUrlWithoutBase;
      if (base_->opaque_path_ && c != '#') return ParseError::RelativeUrlWithCannotBeABaseBase;
      // An opaque path has no segments to resolve against, so a fragment is all that can be
      // applied: "#x" on "mailto:a@b" gives "mailto:a@b#x".
      if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = true;
        url_.opaque_path_text_ = base_->opaque_path_text_;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::Fragment;
      } else if (base_->scheme_ != "file") {
        state_ = State::Relative;
        --p_;
      } else {
        state_ = State::File;
        --p_;
      }
      return std::nullopt;

    case State::SpecialRelativeOrAuthority:
      if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::Relative;
        --p_;
      }
      return std::nullopt;

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --p_;
      }
      return std::nullopt;

    case State::Relative:
      url_.scheme_ = base_->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::RelativeSlash;
      } else {
        copy_authority_from_base();
        url_.segments_ = base_->segments_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query_.reset();
          shorten_path();
          state_ = State::Path;
          --p_;
        }
      }
      return std::nullopt;

    case State::RelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::Authority;
      } else {
        copy_authority_from_base();
        state_ = State::Path;
        --p_;
      }
      return std::nullopt;

    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
        ++p_;
      } else {
        --p_;
      }
      return std::nullopt;

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --p_;
      }
      return std::nullopt;

    case State::Authority:
      if (c == '@') {
        // An "@" proves to be part of the credentials only when another follows. In "u:p@q@h" the
        // first yields "u" and "p"; at the second, "q" becomes "%40q" and the password "p%40q".
        // The Userinfo set omits "%", so the inserted escape isn't escaped again.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
          percent_encode_append(target, std::string_view(&b, 1), EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return ParseError::EmptyHost;
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::Host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return ParseError::EmptyHost;
        auto host = parse_host(buffer_, !special());
        if (!host) return host.error();
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::Port;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --p_;
        if (special() && buffer_.empty()) return ParseError::EmptyHost;
        if (buffer_.empty()) {
          url_.host_ = url::Host::empty();
        } else {
          auto host = parse_host(buffer_, !special());
          if (!host) return host.error();
          url_.host_ = std::move(*host);
        }
        buffer_.clear();
        state_ = State::PathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::Port:
      if (is_ascii_digit(c)) {
        buffer_ += static_cast<char>(c);
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            // Checked after each digit, so a long run of digits can't overflow port: "65536"
            // reaches 6553 * 10 + 6 and fails, while "0080" passes as 80.
            if (port > 65535) return ParseError::InvalidPort;
          }
          if (default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::PathStart;
        --p_;
      } else {
        return ParseError::InvalidPort;
      }
      return std::nullopt;

    case State::File:
      url_.scheme_ = "file";
      url_.host_ = url::Host::empty();
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.segments_ = base_->segments_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(from_pointer())) {
            shorten_path();
          } else {
            url_.segments_.clear();
          }
          state_ = State::Path;
          --p_;
        }
      } else {
        state_ = State::Path;
        --p_;
      }
      return std::nullopt;

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->segments_.empty() &&
              is_normalized_windows_drive_letter(base_->segments_[0])) {
            url_.segments_.push_back(base_->segments_[0]);
          }
        }
        state_ = State::Path;
        --p_;
      }
      return std::nullopt;

    case State::FileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // The drive letter stays in the buffer and becomes the first path segment.
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host_ = url::Host::empty();
          state_ = State::PathStart;
        } else {
          auto host = parse_host(buffer_, false);
          if (!host) return host.error();
          if (host->kind() == HostKind::Domain && host->text() == "localhost") {
            *host = url::Host::empty();
          }
          url_.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        url_.query_ = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::Fragment;
      } else if (c != kEof) {
        state_ = State::Path;
        if (c != '/') --p_;
      }
      return std::nullopt;

    case State::Path: {
      const bool slash = c == '/' || (special() && c == '\\');
      if (c == kEof || slash || c == '?' || c == '#') {
        if (is_double_dot(buffer_)) {
          shorten_path();
          // A dot segment at the end leaves a trailing slash: "/a/b/.." shortens [a, b] to [a] and
          // adds an empty segment, giving "/a/". "/a/b/../c" adds none and gives "/a/c".
          if (!slash) url_.segments_.emplace_back();
        } else if (is_single_dot(buffer_) && !slash) {
          url_.segments_.emplace_back();
        } else if (!is_single_dot(buffer_)) {
          if (url_.scheme_ == "file" && url_.segments_.empty() &&
              is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.segments_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        }
      } else {
        char b = static_cast<char>(c);
        // Encoding byte by byte works because the sets classify single bytes: the two bytes C3 A9
        // of one character become "%C3%A9".
        percent_encode_append(buffer_, std::string_view(&b, 1), EncodeSet::Path);
      }
      return std::nullopt;
    }

    case State::OpaquePath:
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::Fragment;
      } else if (c == ' ') {
        // A space just before the query or fragment is encoded so that it
        // survives as part of the path.
        std::string_view rest = remaining();
        bool before_delimiter = !rest.empty() && (rest[0] == '?' || rest[0] == '#');
        url_.opaque_path_text_ += before_delimiter ? "%20" : " ";
      } else if (c != kEof) {
        char b = static_cast<char>(c);
        percent_encode_append(url_.opaque_path_text_, std::string_view(&b, 1),
                              EncodeSet::C0Control);
      }
      return std::nullopt;

    case State::Query:
      if (c == '#' || c == kEof) {
        percent_encode_append(*url_.query_, buffer_,
                              special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        buffer_.clear();
        if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::Fragment:
      if (c != kEof) {
        char b = static_cast<char>(c);
        percent_encode_append(*url_.fragment_, std::string_view(&b, 1), EncodeSet::Fragment);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

Result<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
    return unexpected(ParseError::Overflow);
  }
  return Parser(preprocess(input), base).run();
}

void Url::Fields::serialize() {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_->serialize();
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  // "/." keeps a path that starts with an empty segment from reading as an authority.
  if (!host_ && !opaque_path_ && segments_.size() > 1 && segments_[0].empty()) out += "/.";
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    // Taken before "#" is appended, so it is that character's index. The npos in the other branch
    // makes href_without_fragment return the whole href.
    fragment_start_ = out.size();
    out += '#';
    out += *fragment_;
  } else {
    fragment_start_ = std::string::npos;
  }
  href_ = std::move(out);
}

std::string Url::hostname() const { return f_->host_ ? f_->host_->serialize() : std::string(); }

std::optional<std::uint16_t> Url::port_or_default() const {
  return f_->port_ ? f_->port_ : default_port(f_->scheme_);
}

std::string Url::path() const { return f_->path(); }

// A "/" precedes each segment: none give "", one empty segment gives "/", and [a, ""] gives "/a/".
// The "/." that serialize may insert is not included.
std::string Url::Fields::path() const {
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  for (const auto& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::path_and_query() const {
  std::string out = f_->path();
  if (f_->query_) {
    out += '?';
    out += *f_->query_;
  }
  return out;
}

// The view points into href_, so it lasts only as long as some Url shares these fields.
std::string_view Url::href_without_fragment() const {
  return std::string_view(f_->href_).substr(0, f_->fragment_start_);
}

}  // namespace verided::url
