/*
 * Computes AWS Signature Version 4 with OpenSSL primitives and uses it to judge a request as it
 * was received. The check takes the Authorization header apart, compares the credential scope with
 * the expected secret, gathers the headers named as signed and rebuilds the canonical request from
 * them. It then has the signature computed and compares it with the one sent. The first check that
 * fails ends the work with its reason; no value means that the signature matched. Nothing is kept
 * between calls.
 */
#include "support/sigv4_reference.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace verided::testing {

namespace {

// Two lower-case digits per byte, zero-padded, so 0x0a gives "0a". Signatures and hashes are
// compared and signed as this text, so the case matters.
std::string hex(const unsigned char* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", data[i]);
  return out;
}

std::string sha256_hex_of(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex(digest, sizeof digest);
}

// Returns the raw tag, not hex, because key derivation feeds each result in as the next key.
std::string hmac_of(std::string_view key, std::string_view message) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), tag, &size);
  // The size is passed explicitly since the tag may contain zero bytes, which would otherwise end
  // the string early.
  return std::string(reinterpret_cast<const char*>(tag), size);
}

// RFC 3986 encoding of everything but the unreserved characters (and "/" when asked).
std::string uri_encode(std::string_view text, bool keep_slash) {
  std::string out;
  // Bytes are taken as unsigned: std::isalnum is undefined for negative values, and bytes from
  // 0x80 up must format as two digits.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      // SigV4 wants upper-case digits here, unlike in its hashes. A space becomes "%20", not "+".
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A "%" without two hex digits after it is kept literally, so "%4" and "%zz" pass through
// unchanged. A "+" stays a plus and is not read as a space.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's own step skips the "%".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Leading and trailing blanks removed, inner runs of blanks made one.
std::string trimmed_value(std::string_view value) {
  std::string out;
  bool blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A blank is only remembered here and is written when a further character follows. Leading
      // blanks are forgotten because the output is still empty, trailing ones because nothing
      // follows: "  a \t b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Puts a query into the one form both sides must sign, whatever the order and escaping it was sent
// with. "b=2&&a" gives "a=&b=2": the empty item is dropped, and a name without "=" gets an empty
// value.
std::string canonical_query_of(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    // Decoding first keeps existing escapes from being encoded twice, and brings "%7e" and "~" to
    // the same text.
    pairs.emplace_back(uri_encode(percent_decoded(name), false), uri_encode(percent_decoded(value), false));
  }
  // The sort runs on the encoded pairs, by name and then by value, as SigV4 prescribes; sorting
  // before encoding could give another order.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) out += fmt::format("{}{}={}", out.empty() ? "" : "&", name, value);
  return out;
}

// A missing start gives an empty string, and a missing end takes the rest of the text, which is
// how a last field with no comma after it is read.
std::string between(std::string_view text, std::string_view start, std::string_view end) {
  const std::size_t at = text.find(start);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + start.size();
  const std::size_t to = text.find(end, from);
  return std::string(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
}

}  // namespace

// Expects its parts already canonical: header names in lower case, values trimmed, the list
// sorted, path and query encoded. It uses them in the order given and checks none of this.
std::string sigv4_reference_signature(std::string_view method, std::string_view canonical_uri,
                                      std::string_view canonical_query,
                                      const std::vector<std::pair<std::string, std::string>>& signed_headers,
                                      std::string_view body, std::string_view amz_date, const SigV4Secret& secret) {
  std::string canonical = fmt::format("{}\n{}\n{}\n", method, canonical_uri, canonical_query);
  std::string names;
  for (const auto& [name, value] : signed_headers) {
    canonical += fmt::format("{}:{}\n", name, value);
    names += (names.empty() ? "" : ";") + name;
  }
  // Each header line already ends in a newline, so the leading one here makes the blank line that
  // closes the header block.
  canonical += fmt::format("\n{}\n{}", names, sha256_hex_of(body));
  // For "20240101T000000Z" this is "20240101"; the scope and the first key step use the day, the
  // string to sign the full time.
  const std::string_view date = amz_date.substr(0, 8);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, secret.region, secret.service);
  const std::string to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, sha256_hex_of(canonical));
  // The key is narrowed step by step to day, region, service and the fixed terminator, so changing
  // the order changes the signature.
  std::string key = hmac_of("AWS4" + secret.secret_access_key, date);
  key = hmac_of(key, secret.region);
  key = hmac_of(key, secret.service);
  key = hmac_of(key, "aws4_request");
  const std::string signature = hmac_of(key, to_sign);
  return hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

std::optional<std::string> sigv4_refusal(const SigV4Received& request, const SigV4Secret& secret) {
  // Only the received name is lowered, so callers must pass lower-case names. Every match is
  // returned, which lets the checks tell a repeated header from a single one.
  auto header = [&](std::string_view name) {
    std::vector<std::string> values;
    for (const auto& [n, v] : request.headers)
      if (lower(n) == name) values.push_back(trimmed_value(v));
    return values;
  };
  const auto authorization = header("authorization");
  if (authorization.size() != 1) return "not exactly one authorization header";
  const std::string& auth = authorization.front();
  if (!auth.starts_with("AWS4-HMAC-SHA256 ")) return "not an AWS4-HMAC-SHA256 authorization";
  const std::string credential = between(auth, "Credential=", ",");
  const std::string signed_list = between(auth, "SignedHeaders=", ",");
  const std::string signature = between(auth, "Signature=", ",");
  const auto dates = header("x-amz-date");
  // The length of a time such as "20240101T000000Z"; it also ensures that the day can be cut from
  // its first eight characters.
  if (dates.size() != 1 || dates.front().size() != 16) return "no x-amz-date";
  const std::string& amz_date = dates.front();
  const std::string scope = fmt::format("{}/{}/{}/{}/aws4_request", secret.access_key_id, amz_date.substr(0, 8),
                                        secret.region, secret.service);
  if (credential != scope) return "credential scope differs";
  std::vector<std::pair<std::string, std::string>> signed_headers;
  std::string_view rest = signed_list;
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    const std::string name(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    // An upper-case name in SignedHeaders finds nothing here and is refused as not sent.
    const auto values = header(name);
    if (values.empty()) return fmt::format("signed header {} was not sent", name);
    std::string joined;
    // A header sent more than once is signed as one line, its values joined by commas in the order
    // they arrived.
    for (const auto& v : values) joined += (joined.empty() ? "" : ",") + v;
    signed_headers.emplace_back(name, joined);
  }
  if (!std::is_sorted(signed_headers.begin(), signed_headers.end())) return "signed headers out of order";
  const std::size_t q = request.target.find('?');
  // The path keeps its escapes, so "/a%20b" is signed as "/a%2520b". Without a "?" the whole
  // target is the path.
  const std::string path = request.target.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : request.target.substr(q + 1);
  // Services other than S3 encode the path once more: the path as sent is encoded again.
  const std::string expected = sigv4_reference_signature(request.method, uri_encode(path, true),
                                                         canonical_query_of(query), signed_headers, request.body,
                                                         amz_date, secret);
  if (expected != signature) return "signature mismatch";
  return std::nullopt;
}

}  // namespace verided::testing
