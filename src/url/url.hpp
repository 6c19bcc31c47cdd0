// A parsed URL following the WHATWG URL Standard: special schemes (http, https,
// ws, wss, ftp, file) and any other scheme, browser IPv4 forms, IDNA hosts, path
// normalisation and the standard's percent-encoding. A Url is an immutable value:
// copies may be read from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "url/host.hpp"
#include "url/parse_error.hpp"

namespace verided::url {

// The default port of a special scheme (http 80, https 443, ws 80, wss 443,
// ftp 21); nullopt for file and every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

class Url {
 public:
  // Parses `input`, resolving it against `base` when it is relative.
  static Result<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url, ParseError> parse(std::string_view input, const Url& base) {
    return parse(input, &base);
  }

  // The serialised URL; parsing it again gives an equal Url.
  const std::string& href() const { return f_->href_; }

  // Lower-case, without the ":".
  const std::string& scheme() const { return f_->scheme_; }
  bool is_special() const { return is_special_scheme(f_->scheme_); }

  // Percent-encoded as they appear in href; empty when absent.
  const std::string& username() const { return f_->username_; }
  const std::string& password() const { return f_->password_; }
  bool has_credentials() const { return f_->has_credentials(); }

  const std::optional<Host>& host() const { return f_->host_; }
  // The serialised host ("[::1]" for IPv6), or empty when there is none.
  std::string hostname() const;
  // The explicit port; a port equal to the scheme's default is not kept.
  std::optional<std::uint16_t> port() const { return f_->port_; }
  // The explicit port, else the scheme's default.
  std::optional<std::uint16_t> port_or_default() const;

  // A URL such as "mailto:a@b" has one opaque path string instead of segments.
  bool has_opaque_path() const { return f_->opaque_path_; }
  // The serialised path ("/a/b", or the opaque path).
  std::string path() const;
  // The segments of a hierarchical path (empty for an opaque path).
  const std::vector<std::string>& path_segments() const { return f_->segments_; }

  // Without the "?" and "#"; nullopt when the URL has none (distinct from empty).
  const std::optional<std::string>& query() const { return f_->query_; }
  const std::optional<std::string>& fragment() const { return f_->fragment_; }

  // The path and query as an HTTP request target ("/a/b?x=1").
  std::string path_and_query() const;
  // href without the fragment.
  std::string_view href_without_fragment() const;

  friend bool operator==(const Url& a, const Url& b) { return a.f_->href_ == b.f_->href_; }

 private:
  friend class Parser;

  // The parts of a URL. Built once by the parser, then shared, never changed: copying a
  // Url copies a handle, and moving one moves a pointer.
  struct Fields {
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::string opaque_path_text_;
    std::vector<std::string> segments_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string href_;
    std::size_t fragment_start_ = std::string::npos;  // index of "#" in href_

    bool has_credentials() const { return !username_.empty() || !password_.empty(); }
    std::string path() const;
    // Sets href_ (and fragment_start_) from the other fields.
    void serialize();
  };

  explicit Url(std::shared_ptr<const Fields> fields) : f_(std::move(fields)) {}

  std::shared_ptr<const Fields> f_;  // never null
};

}  // namespace verided::url
