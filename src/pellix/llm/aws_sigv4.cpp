/*
 * Signs requests with AWS Signature Version 4 and wraps the signer as a credential strategy. apply
 * takes the current credentials and the clock's time, hands the untouched request to sign_sigv4,
 * and adds the returned headers only when signing succeeded. The signer reduces method, path,
 * query, headers and body to one canonical text, hashes it into the string to sign, and tags that
 * with a key derived from the secret. The receiver rebuilds the same text from what arrives, so
 * the small helpers must give byte-exact results, and a signed part must not change after signing.
 */
#include "pellix/llm/aws_sigv4.hpp"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/secure_wipe.hpp"
#include "crypto/hmac.hpp"
#include "http/headers.hpp"
#include "pellix/llm/deployment/bedrock.hpp"
#include "pellix/llm/internal/token_exchange.hpp"
#include "url/percent_encoding.hpp"

namespace verided::pellix::llm {

namespace {

constexpr std::string_view kKind = "aws_sigv4";
constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Headers a proxy or the transport may change on the way: signing them would break the
// signature without protecting anything.
constexpr std::string_view kUnsigned[] = {"authorization", "user-agent", "x-amzn-trace-id", "transfer-encoding"};

// Accepts tab and 0x20 to 0x7E. The signer leaves a header with any other byte out of the signed
// set instead of failing the request.
bool signable_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Changes ASCII letters only and so does not depend on the locale; the signed names have to be the
// same on every machine.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Surrounding blanks dropped and inner runs of blanks made one, as the canonical form wants.
std::string canonical_value(std::string_view value) {
  // Looks first for values that are already canonical, which are copied unchanged. A blank at
  // either end, a tab anywhere or two spaces in a row sends the value through the rewriting loop.
  bool plain = value.empty() || (!is_blank(value.front()) && !is_blank(value.back()));
  for (std::size_t i = 0; plain && i < value.size(); ++i) {
    plain = value[i] != '\t' && !(value[i] == ' ' && i + 1 < value.size() && value[i + 1] == ' ');
  }
  if (plain) return std::string(value);
  std::string out;
  bool pending_blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A blank is only remembered here and written before the next other character. Leading
      // blanks are dropped because out is still empty, trailing ones because nothing follows: "  a
      // \t b " becomes "a b".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += c;
  }
  return out;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Every byte but the RFC 3986 unreserved ones as %XX (and "/" kept when asked).
void uri_encode(std::string& out, std::string_view text, bool keep_slash) {
  // The hex digits must be upper case, since the canonical form is compared byte for byte.
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

// The URL's path is already percent-encoded once; encoding it again is the double encoding
// of every service but S3.
std::string canonical_uri(const url::Url& u) {
  std::string path = u.path();
  // An empty path is signed as "/", the form the canonical request requires.
  if (path.empty()) path = "/";
  std::string out;
  // The "%" of an existing escape is itself encoded: "/model/a%3Ab" becomes "/model/a%253Ab".
  // Slashes stay, because they separate the segments.
  uri_encode(out, path, /*keep_slash=*/true);
  return out;
}

// Rebuilds the query as sorted, uniformly encoded pairs. "b=2&a=x%2Fy&c" gives "a=x%2Fy&b=2&c=": a
// name without "=" still gets one, and empty items between "&" are skipped.
std::string canonical_query(const url::Url& u) {
  if (!u.query() || u.query()->empty()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view rest = *u.query();
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    std::pair<std::string, std::string> pair;
    // Decoding before encoding brings different spellings of one character to a single form, so
    // "%7e" and "~" both end as "~".
    uri_encode(pair.first, url::percent_decode(item.substr(0, eq)), false);
    if (eq != std::string_view::npos) uri_encode(pair.second, url::percent_decode(item.substr(eq + 1)), false);
    pairs.push_back(std::move(pair));
  }
  // The sort runs on the encoded text, as the algorithm asks, and repeated names are ordered by
  // their values.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

// "host" as the client writes it: the host, and the port when the URL gives one.
std::string host_value(const url::Url& u) {
  std::string host = u.hostname();
  if (u.port()) {
    host += ':';
    host += std::to_string(*u.port());
  }
  return host;
}

// A derived key or tag: secret bytes, wiped when dropped.
struct Secret {
  std::string bytes;
  ~Secret() { core::secure_wipe(bytes); }
};

// "YYYYMMDDTHHMMSSZ", written digit by digit: it is made for every request.
std::string amz_date_of(std::chrono::system_clock::time_point at) {
  const core::UtcTime t = core::UtcTime::from(std::chrono::time_point_cast<std::chrono::nanoseconds>(at));
  const std::chrono::year_month_day ymd(t.date);
  const std::uint32_t s = t.second_of_day;
  std::string out(16, '0');
  // Fills a field from its last digit backwards, so a short number keeps its leading zeros: month
  // 3 at position 4 with two digits gives "03".
  auto put = [&out](std::size_t at, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
  put(4, static_cast<unsigned>(ymd.month()), 2);
  put(6, static_cast<unsigned>(ymd.day()), 2);
  out[8] = 'T';
  // Second 45296 of the day gives 12, then 754 % 60 = 34, then 56, written as "123456".
  put(9, s / 3600, 2);
  put(11, s / 60 % 60, 2);
  put(13, s % 60, 2);
  out[15] = 'Z';
  return out;
}

class AwsSigV4Auth final : public AuthStrategy {
 public:
  AwsSigV4Auth(std::string_view region, std::string_view service, AwsCredentials credentials, core::WallClock clock)
      : region_(region),
        service_(service),
        credentials_(std::make_shared<const AwsCredentials>(std::move(credentials))),
        clock_(std::move(clock)) {}

  async::Task<Result<http::Request, CredentialError>> apply(http::Request request) const override {
    auto refused = [](std::string_view detail) {
      return unexpected(CredentialError::rejected(std::string(kKind), std::string(detail)));
    };
    // The payload hash needs the whole body before the headers are sent, which a stream cannot
    // give.
    if (request.body_stream) co_return refused("stream-body");
    // The loaded record stays alive until the signature is complete.
    const std::shared_ptr<const AwsCredentials> credentials = credentials_.load();
    // The clock is read once per request; date, scope and signature all come from that one
    // instant.
    auto signature = sign_sigv4(request, *credentials, region_, service_, clock_());
    if (!signature) {
      co_return refused(signature.error() == SigV4Failure::SignableRequest ? "signable-request" : "sign-failed");
    }
    // The headers are added only now, so a refused request never leaves here half signed. The date
    // sent is the very text that was signed.
    request.headers.add("x-amz-date", std::move(signature->amz_date));
    request.headers.add("authorization", std::move(signature->authorization));
    if (signature->security_token) request.headers.add("x-amz-security-token", std::move(*signature->security_token));
    token::emit(observability::Level::Debug, "llm.auth.sigv4.applied",
                {{"auth_strategy_kind", std::string(kKind)}, {"region", region_}, {"service", service_}});
    co_return request;
  }
  std::string_view auth_strategy_kind() const override { return kKind; }
  // The credentials were handed in from outside and there is no source here to fetch new ones
  // from, so this reports Expired instead of pretending to renew.
  async::Task<Result<void, CredentialError>> invalidate() const override {
    co_return unexpected(CredentialError::expired());
  }

 private:
  std::string region_;
  std::string service_;
  std::atomic<std::shared_ptr<const AwsCredentials>> credentials_;
  core::WallClock clock_;
};

}  // namespace

// Works in four steps: collect and sort the headers, build the canonical request, build the string
// to sign, then derive the key and tag it. The request is only read; the caller adds the result. A
// body_stream is not looked at here, so the caller has to rule it out beforehand.
Result<SigV4Headers, SigV4Failure> sign_sigv4(const http::Request& request, const AwsCredentials& credentials,
                                              std::string_view region, std::string_view service,
                                              std::chrono::system_clock::time_point at) {
  const url::Url& u = request.url;
  if (!u.host() || u.hostname().empty() || !http::is_token(request.method)) {
    return unexpected(SigV4Failure::SignableRequest);
  }
  SigV4Headers out;
  out.amz_date = amz_date_of(at);
  // A view of the first eight characters of out.amz_date, which must stay unchanged while the
  // scope and the first key are made from it.
  const std::string_view date = std::string_view(out.amz_date).substr(0, 8);

  // (lower-case name, canonical value) of every signed header, same names joined by ",".
  std::vector<std::pair<std::string, std::string>> headers;
  // Repeated headers become one entry in the order they appear on the request: "a: 1" and "a: 2"
  // are signed as "a:1,2".
  auto add = [&headers](std::string name, std::string_view value) {
    auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
    if (same == headers.end()) {
      headers.emplace_back(std::move(name), canonical_value(value));
    } else {
      same->second += ',';
      same->second += canonical_value(value);
    }
  };
  bool has_host = false;
  for (const auto& h : request.headers) {
    // A name that is not a token could hold a colon or line break and blur the line structure of
    // the canonical text, so the whole request is refused.
    if (!http::is_token(h.name)) return unexpected(SigV4Failure::SignableRequest);
    std::string name = lower(h.name);
    if (std::find(std::begin(kUnsigned), std::end(kUnsigned), name) != std::end(kUnsigned)) continue;
    if (name == "x-amz-date" || name == "x-amz-security-token") continue;  // the signer's own
    if (!signable_value(h.value)) continue;
    has_host = has_host || name == "host";
    add(std::move(name), h.value);
  }
  // The host must be among the signed headers. When the request carries none yet, the value the
  // client will derive from the URL is signed in its place.
  if (!has_host) add("host", host_value(u));
  add("x-amz-date", out.amz_date);
  if (credentials.session_token) {
    out.security_token = std::string(credentials.session_token->view());
    add("x-amz-security-token", *out.security_token);
  }
  // Must come before the loop below, which writes the canonical lines and the list of signed names
  // in the same order. Names are unique by now, so values never decide the order.
  std::sort(headers.begin(), headers.end());

  std::string signed_names;
  std::string canonical;
  const std::string uri = canonical_uri(u);
  canonical.reserve(256 + uri.size());
  canonical += request.method;
  canonical += '\n';
  canonical += uri;
  canonical += '\n';
  canonical += canonical_query(u);
  canonical += '\n';
  for (const auto& [name, value] : headers) {
    canonical += name;
    canonical += ':';
    canonical += value;
    canonical += '\n';
    if (!signed_names.empty()) signed_names += ';';
    signed_names += name;
  }
  // Each header line already ends with a line break; this extra one makes the empty line that
  // separates the headers from the list of names.
  canonical += '\n';
  canonical += signed_names;
  canonical += '\n';
  canonical += core::sha256_hex(request.body);

  // The scope ties the signature to one day, region and service, for example
  // "20240102/us-east-1/bedrock/aws4_request". The key derivation below must use the same four
  // parts in the same order.
  std::string scope(date);
  scope += '/';
  scope += region;
  scope += '/';
  scope += service;
  scope += "/aws4_request";
  std::string to_sign(kAlgorithm);
  to_sign += '\n';
  to_sign += out.amz_date;
  to_sign += '\n';
  to_sign += scope;
  to_sign += '\n';
  to_sign += core::sha256_hex(canonical);
  // Each HMAC result is the key of the next step, starting from "AWS4" followed by the secret key.
  // The Secret wrapper wipes every intermediate key on each way out of the function.
  Secret seed{"AWS4"};
  seed.bytes += credentials.secret_access_key.view();
  using crypto::HmacHash;
  Secret k_date{crypto::hmac(HmacHash::Sha256, seed.bytes, date)};
  Secret k_region{crypto::hmac(HmacHash::Sha256, k_date.bytes, region)};
  Secret k_service{crypto::hmac(HmacHash::Sha256, k_region.bytes, service)};
  Secret k_signing{crypto::hmac(HmacHash::Sha256, k_service.bytes, "aws4_request")};
  const std::string tag = crypto::hmac(HmacHash::Sha256, k_signing.bytes, to_sign);
  // An HMAC-SHA256 tag is 32 bytes long; any other length is taken as a failed computation. Those
  // 32 bytes become 64 hex digits in the header.
  if (tag.size() != 32) return unexpected(SigV4Failure::SignFailed);
  const std::string signature = core::hex_lower(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()));
  out.authorization.reserve(64 + credentials.access_key_id.size() + scope.size() + signed_names.size() + signature.size());
  out.authorization += kAlgorithm;
  out.authorization += " Credential=";
  out.authorization += credentials.access_key_id.view();
  out.authorization += '/';
  out.authorization += scope;
  out.authorization += ", SignedHeaders=";
  out.authorization += signed_names;
  out.authorization += ", Signature=";
  out.authorization += signature;
  return out;
}

std::shared_ptr<const AuthStrategy> aws_sigv4_auth(std::string_view region, std::string_view service,
                                                   AwsCredentials credentials, core::WallClock clock) {
  return std::make_shared<const AwsSigV4Auth>(region, service, std::move(credentials), std::move(clock));
}

Result<std::shared_ptr<const AuthStrategy>, CredentialError> bedrock_sigv4_auth(std::string_view region,
                                                                              AwsCredentials credentials,
                                                                              core::WallClock clock) {
  // The region is checked before a strategy exists, so an unsupported one is reported at
  // construction and not on the first request.
  if (auto allowed = bedrock::is_supported_region(region); !allowed) return unexpected(std::move(allowed.error()));
  return aws_sigv4_auth(region, "bedrock", std::move(credentials), std::move(clock));
}

}  // namespace verided::pellix::llm
