// RFC 3161 requests, replies and token verification against a real time-stamping authority:
// `openssl ts -reply` answering our own requests with RSA, P-256 and P-384 signer
// certificates issued by `openssl x509`, plus tokens taken apart and rebuilt by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "core/time_io.hpp"
#include "core/digest.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"
#include "vrix/der.hpp"
#include "vrix/rfc3161.hpp"

namespace fs = std::filesystem;
namespace v = verided::vrix;
namespace ts = verided::vrix::rfc3161;
namespace der = verided::vrix::der;

namespace {

// A file that can't be opened gives an empty string, not an error. Binary mode keeps the DER bytes
// unchanged.
std::string tsa_read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held before. The stream closes on return, so an openssl command started
// next sees the full content.
void tsa_write_file(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Two digits per byte put byte n at position 2n, which the offsets in the request test depend on.
std::string tsa_hex(std::string_view der_bytes) {
  std::string out;
  for (char c : der_bytes) {
    char buf[4];
    // Without the cast a signed char of 0x80 would widen to ffffff80 and be cut to "fff" by the
    // small buffer.
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

// A throwaway authority: a CA and signer certificates of each kind, and `openssl ts -reply`.
class Tsa {
 public:
  // The order matters: the CA has to exist before it can sign, the extension files before `issue`
  // names them, and `rsa.csr` before the two reissues at the end. The process id keeps test
  // processes running side by side out of each other's directory, and the initial `remove_all`
  // clears what an earlier process with the same id may have left.
  Tsa() {
    dir_ = fs::temp_directory_path() / ("vrix-tsa-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=TestCA -days 30");
    // Besides the critical timestamping usage, this asks for a subject key identifier, which
    // `EmbeddedCertificateChoice` later reads out of the rsa certificate.
    tsa_write_file(dir_ / "critical.ext", "extendedKeyUsage=critical,timeStamping\nsubjectKeyIdentifier=hash\n");
    tsa_write_file(dir_ / "noncritical.ext", "extendedKeyUsage=timeStamping\n");
    tsa_write_file(dir_ / "two.ext", "extendedKeyUsage=critical,serverAuth,timeStamping\n");
    // All three signers share one issuer, so their serials are what tells them apart when a token
    // names its signer by issuer and serial.
    issue("rsa", "-newkey rsa:2048", "critical.ext", "0x1001");
    issue("p256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "critical.ext", "0x1002");
    issue("p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384", "critical.ext", "0x1003");
    // The rsa signer's key, issuer and serial under other key usages: as pins they match
    // the rsa signer's tokens.
    reissue("rsa", "weak", "noncritical.ext", "0x1001");
    reissue("rsa", "rsa_two", "two.ext", "0x1001");
    // `openssl ts` takes the next token's serial number from this file and writes the raised
    // number back.
    tsa_write_file(dir_ / "serial", "01\n");
  }
  ~Tsa() { fs::remove_all(dir_); }

  // The reply body for `request` signed by the named signer.
  std::string reply(std::string_view request, std::string_view signer, std::string_view digest = "sha256") {
    // The configuration is rewritten on each call, because signer and digest are chosen per reply.
    // Request, configuration and answer have fixed file names, so calls must not overlap.
    tsa_write_file(dir_ / "ts.cnf", config(signer, digest));
    tsa_write_file(dir_ / "req.tsq", request);
    run("openssl ts -reply -queryfile req.tsq -config ts.cnf -out resp.tsr");
    return tsa_read_file(dir_ / "resp.tsr");
  }
  // A request made by openssl itself (e.g. a SHA-384 imprint, which our builder never makes).
  std::string openssl_query(std::string_view args) {
    // The data is "payload", not the "block payload" behind `payload_digest`, so such a token
    // differs from the tests' digest in content as well as in hash algorithm. `-cert` asks the
    // authority to embed its certificate.
    tsa_write_file(dir_ / "data.bin", "payload");
    run("openssl ts -query -data data.bin -cert " + std::string(args) + " -out q.tsq");
    return tsa_read_file(dir_ / "q.tsq");
  }
  // Converts to DER, the form `pinned_cert` is read in; `cert_pem` hands out the unconverted file
  // to show that PEM is refused as a pin.
  std::string cert_der(std::string_view name) {
    run("openssl x509 -in " + std::string(name) + ".pem -outform DER -out " + std::string(name) + ".der");
    return tsa_read_file(dir_ / (std::string(name) + ".der"));
  }
  std::string cert_pem(std::string_view name) { return tsa_read_file(dir_ / (std::string(name) + ".pem")); }

 private:
  // The method returns void because `ASSERT_EQ` needs that. A failing command marks the test as
  // failed but leaves only this method, so the caller goes on with whatever files exist. The `cd`
  // lets the commands use bare file names.
  void run(const std::string& command) {
    const std::string full = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }
  // Makes a key and a signing request, then lets `reissue` turn the request into a certificate of
  // the same name. `-nodes` leaves the key unencrypted, so no command stops to ask for a password.
  void issue(std::string_view name, std::string_view key_args, std::string_view ext, std::string_view serial) {
    const std::string n(name);
    run("openssl req " + std::string(key_args) + " -nodes -keyout " + n + ".key -out " + n + ".csr -subj /CN=" + n);
    reissue(name, name, ext, serial);
  }
  // Signs an existing request again, so the new certificate has the key and subject of `from`;
  // `name` picks just the output file. `reissue("rsa", "weak", ...)` reads `rsa.csr` and writes
  // `weak.pem`.
  void reissue(std::string_view from, std::string_view name, std::string_view ext, std::string_view serial) {
    run("openssl x509 -req -in " + std::string(from) + ".csr -CA ca.pem -CAkey ca.key -set_serial " +
        std::string(serial) + " -days 30 -extfile " + std::string(ext) + " -out " + std::string(name) + ".pem");
  }
  // `certs` has the CA certificate embedded next to the signer's, so a verifier without a pin must
  // pick the right one by the signer's identifier. `digests` lists the imprint hashes the
  // authority accepts, and SHA-384 has to be there for the request made by openssl itself.
  // `signer_digest` is separate: it is the hash used for the signature.
  std::string config(std::string_view signer, std::string_view digest) {
    const std::string s(signer);
    return "[tsa]\ndefault_tsa = t\n[t]\nserial = ./serial\nsigner_cert = ./" + s + ".pem\nsigner_key = ./" + s +
           ".key\ncerts = ./ca.pem\nsigner_digest = " + std::string(digest) +
           "\ndefault_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\naccuracy = secs:1\n"
           "ess_cert_id_alg = sha256\n";
  }
  fs::path dir_;
};

// Built on first use and shared by the tests of the process, so the slow key generation happens
// once. The directory is removed at program exit, when the static object is destroyed.
Tsa& tsa() {
  static Tsa instance;
  return instance;
}

// The input is fixed, so tokens and checks that call this separately still agree on the digest.
v::Digest payload_digest() { return verided::core::sha256("block payload"); }

verided::core::UtcNanos tsa_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// "verified" only under a pinned signer; a token that passes against the certificate it
// carries is "unverified".
std::string tsa_outcome(const verided::Result<ts::CheckedTimestamp, v::VrixError>& r) {
  return r ? (r->verified ? "verified" : "unverified") : r.error().message();
}

// Expected messages are spelled as this prefix plus the part particular to the fault.
constexpr std::string_view kTsaPrefix = "RFC 3161 timestamp error: ";

// The encoded elements of a constructed element's content.
std::vector<std::string> tsa_elements(std::string_view content) {
  // `encoded` includes tag and length, so joining unchanged elements restores the content exactly.
  // The elements are copied into strings of their own, which lets callers replace single ones. The
  // content must be well-formed, as each result is used without a check.
  std::vector<std::string> out;
  der::Reader r(content);
  while (!r.at_end()) out.emplace_back(r.next()->encoded);
  return out;
}

// The inverse of `tsa_elements`. It gives content without an outer header, so callers wrap it with
// `der::encode`.
std::string tsa_join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

// The token rebuilt after `edit` changed the elements of its SignedData.
template <class Edit>
std::string with_signed_data(std::string_view token, Edit edit) {
  // A token is a SEQUENCE of a content type and a [0] wrapper around the SignedData SEQUENCE.
  // `outer[0]` is the type and is reused as it is; `outer[1]` is opened twice to reach the
  // elements.
  auto info = der::read_single(token, der::tag::kSequence);
  auto outer = tsa_elements(info->content);
  auto sd = der::read_single(der::read_single(outer[1], der::tag::context(0))->content, der::tag::kSequence);
  auto elements = tsa_elements(sd->content);
  edit(elements);
  // An edit may change the size, so each enclosing element is encoded again from the inside out to
  // get a matching length.
  const std::string signed_data = der::encode(der::tag::kSequence, tsa_join(elements));
  return der::encode(der::tag::kSequence, outer[0] + der::encode(der::tag::context(0), signed_data));
}

// The token with its signerInfos replaced by `count` copies of the first.
std::string with_signer_count(std::string_view token, int count) {
  return with_signed_data(token, [count](std::vector<std::string>& elements) {
    // signerInfos is the last field of SignedData, hence `back()`.
    const std::string first = tsa_elements(der::read_single(elements.back(), der::tag::kSet)->content)[0];
    std::string set;
    // A count of 0 leaves an empty but well-formed SET, so the token still decodes and the signer
    // count itself is what gets refused.
    for (int i = 0; i < count; ++i) set += first;
    elements.back() = der::encode(der::tag::kSet, set);
  });
}

// The token whose one SignerInfo names its signer by the key identifier `ski`.
std::string with_key_id_signer(std::string_view token, std::string_view ski) {
  return with_signed_data(token, [ski](std::vector<std::string>& elements) {
    const std::string first = tsa_elements(der::read_single(elements.back(), der::tag::kSet)->content)[0];
    auto fields = tsa_elements(der::read_single(first, der::tag::kSequence)->content);
    // CMS pairs version 3 with a signer named by key identifier. Version and identifier lie
    // outside the signed attributes, so the existing signature still holds after this change.
    fields[0] = der::encode_u64(3);
    // The tag is primitive because [0] replaces the OCTET STRING tag here and doesn't wrap another
    // element.
    fields[1] = der::encode(der::tag::context(0, false), ski);
    elements.back() = der::encode(der::tag::kSet, der::encode(der::tag::kSequence, tsa_join(fields)));
  });
}

// The token with the first two of its signer's signed attributes swapped.
std::string with_swapped_signed_attributes(std::string_view token) {
  return with_signed_data(token, [](std::vector<std::string>& elements) {
    const std::string first = tsa_elements(der::read_single(elements.back(), der::tag::kSet)->content)[0];
    auto fields = tsa_elements(der::read_single(first, der::tag::kSequence)->content);
    for (auto& field : fields) {
      // The cast is needed because the tag byte has its high bit set and would compare as a
      // negative number where char is signed. Within a SignerInfo, the [0] field holds the signed
      // attributes.
      if (static_cast<std::uint8_t>(field[0]) != der::tag::context(0)) continue;
      auto attrs = tsa_elements(der::read_single(field, der::tag::context(0))->content);
      // At least two attributes must be present. `der::encode` keeps the order it is given and
      // doesn't sort, so the swap survives and the total length stays the same.
      std::swap(attrs[0], attrs[1]);
      field = der::encode(der::tag::context(0), tsa_join(attrs));
    }
    elements.back() = der::encode(der::tag::kSet, der::encode(der::tag::kSequence, tsa_join(fields)));
  });
}

// The 20-byte subjectKeyIdentifier of a DER certificate.
std::string subject_key_id(std::string_view cert) {
  // The marker ends in an OCTET STRING header with length 0x14, which is 20, so the identifier
  // starts right behind it. A certificate without the marker gives an empty string, which the
  // caller's size check catches.
  const std::string marker("\x06\x03\x55\x1d\x0e\x04\x16\x04\x14", 9);
  const auto at = cert.find(marker);
  return at == std::string_view::npos ? std::string() : std::string(cert.substr(at + marker.size(), 20));
}

}  // namespace

TEST(Rfc3161Request, FixedBytesAroundTheNonce) {
  const v::Digest digest{};
  ts::TsaConfig plain;
  plain.use_nonce = false;
  auto bare = ts::build_request(digest, plain);
  ASSERT_TRUE(bare.has_value());
  // 3 bytes of version, 51 of message imprint and 3 of the closing boolean make 57 (0x39); the
  // outer header adds 2.
  EXPECT_EQ(bare->der.size(), 59u);
  EXPECT_FALSE(bare->nonce.has_value());
  // 48 hex digits are the 24 bytes before the digest. With 32 digest bytes and the 3 last ones,
  // that accounts for all 59.
  EXPECT_EQ(tsa_hex(bare->der).substr(0, 48), "30390201013031300d060960864801650304020105000420");
  // The closing boolean is certReq set to true. It makes the authority embed its certificate,
  // without which an unpinned check would have nothing to verify against.
  EXPECT_EQ(tsa_hex(bare->der).substr(bare->der.size() * 2 - 6), "0101ff");

  EXPECT_EQ(tsa_hex(der::encode_u64(5)), "020105");
  // DER integers are signed, so 128 needs a leading zero byte to stay positive. For the same
  // reason the largest 64-bit value below takes nine content bytes.
  EXPECT_EQ(tsa_hex(der::encode_u64(128)), "02020080");
  EXPECT_EQ(tsa_hex(der::encode_u64(UINT64_MAX)), "020900ffffffffffffffff");

  // The nonce is on by default, since only the policy is set here and both requests are still
  // expected to carry one.
  ts::TsaConfig with_nonce;
  with_nonce.req_policy = "1.2.3.4.1";
  auto a = ts::build_request(digest, with_nonce);
  auto b = ts::build_request(digest, with_nonce);
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_TRUE(a->nonce && b->nonce);
  EXPECT_NE(*a->nonce, *b->nonce);
  const std::string policy = "06042a030401";
  // The policy follows the outer header (2 bytes), the version (3) and the imprint (51), so it
  // starts at byte 56, or hex position 112. The header stays at 2 bytes because the whole request
  // is shorter than 128.
  EXPECT_EQ(tsa_hex(a->der).find(policy), 2 * (2 + 3 + 51));
  EXPECT_NE(tsa_hex(a->der).find(tsa_hex(der::encode_u64(*a->nonce))), std::string::npos);

  with_nonce.req_policy = "1..2";
  // An empty part between two dots can't be encoded. `rfind` from position 0 compares just the
  // start of the message and leaves the detail after it open.
  EXPECT_EQ(ts::build_request(digest, with_nonce).error().message().rfind(std::string(kTsaPrefix) + "encode TimeStampReq: ", 0), 0u);
}

TEST(Rfc3161Verify, TokensFromARealAuthority) {
  const auto digest = payload_digest();
  ts::TsaConfig config;
  // The p256 signer signs with SHA-384 while the imprint is still SHA-256, so the verifier has to
  // take the signature's hash from the token and can't assume it from the imprint or the curve.
  for (std::string_view signer : {"rsa", "p256", "p384"}) {
    auto request = ts::build_request(digest, config);
    ASSERT_TRUE(request.has_value());
    const std::string body = tsa().reply(request->der, signer, signer == "p256" ? "sha384" : "sha256");
    auto token = ts::parse_timestamp_response(body);
    ASSERT_TRUE(token.has_value()) << token.error().message();
    // Taken right after the reply, so the authority's time and this one should lie within the five
    // seconds allowed below, even though the token holds whole seconds.
    const auto issued = tsa_now();
    auto gen = ts::verify_timestamp_token(*token, digest, issued, request->nonce, config);
    ASSERT_TRUE(gen.has_value()) << signer << ": " << gen.error().message();
    EXPECT_LE(std::chrono::abs(gen->gen_time - issued), std::chrono::seconds(5));
    EXPECT_FALSE(gen->verified) << signer;  // no certificate pinned
    // No nonce expected: the token's own is not looked at.
    EXPECT_EQ(tsa_outcome(ts::verify_timestamp_token(*token, digest, issued, std::nullopt, config)), "unverified");
    // Any other number than the one sent must be refused, and the message names both the token's
    // nonce and the expected one.
    EXPECT_EQ(tsa_outcome(ts::verify_timestamp_token(*token, digest, issued, *request->nonce + 1, config)),
              std::string(kTsaPrefix) + "token nonce Some(" + std::to_string(*request->nonce) +
                  ") does not echo the request nonce " + std::to_string(*request->nonce + 1));
  }
}

TEST(Rfc3161Verify, ChecksInOrder) {
  const auto digest = payload_digest();
  ts::TsaConfig config;
  config.use_nonce = false;
  auto request = ts::build_request(digest, config);
  auto token = *ts::parse_timestamp_response(tsa().reply(request->der, "rsa"));
  const auto issued = tsa_now();
  auto check = [&](std::string_view tok, const v::Digest& d, verided::core::UtcNanos at,
                   std::optional<std::uint64_t> nonce, const ts::TsaConfig& cfg) {
    return tsa_outcome(ts::verify_timestamp_token(tok, d, at, nonce, cfg));
  };
  EXPECT_EQ(check(token, digest, issued, std::nullopt, config), "unverified");
  // Expecting a nonce when the token has none is an error of its own kind, shown as `None`, and
  // isn't treated as a skipped check.
  EXPECT_EQ(check(token, digest, issued, 42, config),
            std::string(kTsaPrefix) + "token nonce None does not echo the request nonce 42");
  v::Digest other = digest;
  other[0] ^= 1;
  EXPECT_EQ(check(token, other, issued, std::nullopt, config),
            std::string(kTsaPrefix) + "token messageImprint does not match the block payload_hash");
  // One extra byte behind the outer element is enough for the token to be refused while decoding.
  const std::string trailing = token + std::string(1, '\0');
  EXPECT_EQ(check(trailing, digest, issued, std::nullopt, config).rfind(std::string(kTsaPrefix) + "decode token ContentInfo: ", 0),
            0u);
  // The limits below are measured from the token's own time, not from the clock, so the exact
  // boundary can be tested however long the openssl calls took.
  auto gen = ts::verify_timestamp_token(token, digest, issued, std::nullopt, config);
  ASSERT_TRUE(gen.has_value());
  ts::TsaConfig tight = config;
  tight.gen_time_tolerance_secs = 300;
  const auto at = gen->gen_time;
  // The difference counts in whole seconds: 300.9 s is taken as 300 and passes, while 301 s is the
  // first to fail.
  EXPECT_EQ(check(token, digest, at + std::chrono::milliseconds(300900), std::nullopt, tight), "unverified");
  const auto g = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  EXPECT_EQ(check(token, digest, at + std::chrono::seconds(301), std::nullopt, tight),
            std::string(kTsaPrefix) + "token genTime (" + std::to_string(g) + ") differs from issued_at (" +
                std::to_string(g + 301) + ") by 301s, exceeding tolerance 300s");
  // The tolerance applies in both directions, so an issue time before the token's time is refused
  // at the same distance.
  EXPECT_NE(check(token, digest, at - std::chrono::seconds(301), std::nullopt, tight).find("by 301s"),
            std::string::npos);
  // Even a tolerance of zero accepts 999 ms, as that is still zero whole seconds.
  tight.gen_time_tolerance_secs = 0;
  EXPECT_EQ(check(token, digest, at + std::chrono::milliseconds(999), std::nullopt, tight), "unverified");

  EXPECT_EQ(check(with_signer_count(token, 0), digest, issued, std::nullopt, config),
            std::string(kTsaPrefix) + "token has no SignerInfo");
  EXPECT_EQ(check(with_signer_count(token, 2), digest, issued, std::nullopt, config),
            std::string(kTsaPrefix) + "token has multiple SignerInfos (expected exactly one)");
  // This token is wrong in two ways, and the imprint message shows that the digest is compared
  // before the signers are counted.
  EXPECT_EQ(check(with_signer_count(token, 2), other, issued, std::nullopt, config),
            std::string(kTsaPrefix) + "token messageImprint does not match the block payload_hash");
}

TEST(Rfc3161Verify, SignerCertificateAndPins) {
  const auto digest = payload_digest();
  ts::TsaConfig config;
  config.use_nonce = false;
  auto request = ts::build_request(digest, config);
  auto token = *ts::parse_timestamp_response(tsa().reply(request->der, "rsa"));
  const auto issued = tsa_now();
  auto check = [&](std::string_view tok, const ts::TsaConfig& cfg) {
    return tsa_outcome(ts::verify_timestamp_token(tok, digest, issued, std::nullopt, cfg));
  };
  ts::TsaConfig pinned = config;
  EXPECT_EQ(check(token, config), "unverified");
  pinned.pinned_cert = tsa().cert_der("rsa");
  EXPECT_EQ(check(token, pinned), "verified");
  // The p256 certificate has the same issuer but another serial, so it can't be the signer the
  // token names.
  pinned.pinned_cert = tsa().cert_der("p256");
  EXPECT_EQ(check(token, pinned), std::string(kTsaPrefix) + "pinned TSA certificate does not match the token's SignerInfo");
  pinned.pinned_cert = tsa().cert_pem("rsa");
  EXPECT_EQ(check(token, pinned).rfind(std::string(kTsaPrefix) + "decode pinned TSA certificate: ", 0), 0u);

  // This pin has the signer's key, issuer and serial, so the match succeeds and the missing
  // critical mark on its key usage is the one thing left to refuse.
  pinned.pinned_cert = tsa().cert_der("weak");
  EXPECT_EQ(check(token, pinned),
            std::string(kTsaPrefix) + "signer certificate's Extended Key Usage extension is not critical");
  // A further usage beside timestamping doesn't disqualify a certificate, as long as the extension
  // is critical.
  pinned.pinned_cert = tsa().cert_der("rsa_two");
  EXPECT_EQ(check(token, pinned), "verified");

  // Anyone can run an authority of their own: its token for the same digest passes every
  // check against the certificate it carries, and is still never verified; under the pin of
  // the real authority it is refused.
  auto own = *ts::parse_timestamp_response(tsa().reply(request->der, "p256"));
  EXPECT_EQ(check(own, config), "unverified");
  pinned.pinned_cert = tsa().cert_der("rsa");
  EXPECT_EQ(check(own, pinned), std::string(kTsaPrefix) + "pinned TSA certificate does not match the token's SignerInfo");

  // A SHA-384 imprint is refused before any signature work.
  auto sha384 = *ts::parse_timestamp_response(tsa().reply(tsa().openssl_query("-sha384 -no_nonce"), "rsa"));
  EXPECT_EQ(check(sha384, config),
            std::string(kTsaPrefix) + "token messageImprint hash algorithm is not SHA-256: 2.16.840.1.101.3.4.2.2");

  // One flipped byte inside the signature value.
  std::string tampered = token;
  // The 2048-bit RSA signature fills the last 256 bytes of the token. A flip ten bytes from the
  // end therefore changes the value alone and leaves the DER structure readable, so the fault is
  // found by the signature check.
  tampered[tampered.size() - 10] ^= 0x01;
  EXPECT_EQ(check(tampered, config).rfind(std::string(kTsaPrefix) + "TSA RSA signature verification failed: ", 0), 0u)
      << check(tampered, config);
}

// A token is kept as it came: only its DER form passes. The signature covers the signed
// attributes in DER order, so the same attributes in another order are refused, under a pin
// or not.
TEST(Rfc3161Verify, OnlyStrictDerTokens) {
  const auto digest = payload_digest();
  ts::TsaConfig config;
  config.use_nonce = false;
  auto request = ts::build_request(digest, config);
  const auto issued = tsa_now();
  for (std::string_view signer : {"rsa", "p256"}) {
    auto token = *ts::parse_timestamp_response(tsa().reply(request->der, signer));
    ts::TsaConfig pinned = config;
    pinned.pinned_cert = tsa().cert_der(signer);
    const std::string swapped = with_swapped_signed_attributes(token);
    // Guards the test itself: if no signed attributes had been found, the helper would return the
    // token unchanged and the refusals below would mean nothing.
    ASSERT_NE(swapped, token);
    for (const auto& cfg : {config, pinned}) {
      EXPECT_TRUE(ts::verify_timestamp_token(token, digest, issued, std::nullopt, cfg).has_value()) << signer;
      EXPECT_EQ(tsa_outcome(ts::verify_timestamp_token(swapped, digest, issued, std::nullopt, cfg)),
                std::string(kTsaPrefix) + "signedAttrs are not in DER order")
          << signer;
    }
    // An embedded certificate is read only when no certificate is pinned; under a pin a
    // broken one must still not pass, or the token kept is one DER readers refuse.
    const std::string broken_cert = with_signed_data(token, [](std::vector<std::string>& elements) {
      for (auto& e : elements) {
        // Among the elements of SignedData the [0] field holds the certificates; within a
        // SignerInfo the same tag means the signed attributes.
        if (static_cast<std::uint8_t>(e[0]) != der::tag::context(0)) continue;
        auto certs = tsa_elements(der::read_single(e, der::tag::context(0))->content);
        // The innermost element is an INTEGER that claims five content bytes but has fewer. The
        // wrappers around it have correct lengths, so the damage shows only to a check that
        // descends into them. The reported offset 0 counts from the start of the enclosing
        // content.
        certs[0] = der::encode(der::tag::kSequence, der::encode(der::tag::kSequence, "\x02\x05\x00\x01"));
        e = der::encode(der::tag::context(0), tsa_join(certs));
      }
    });
    EXPECT_EQ(tsa_outcome(ts::verify_timestamp_token(broken_cert, digest, issued, std::nullopt, pinned)),
              std::string(kTsaPrefix) + "token is not DER: element at offset 0 runs past the end of its input")
        << signer;
  }
}

TEST(Der, WholeStructureCheck) {
  // An integer and a true boolean in one SEQUENCE serve as the plain valid input, and again with a
  // zero byte appended as the trailing-data case.
  const std::string seq = der::encode(der::tag::kSequence, der::encode_u64(1) + std::string("\x01\x01\xff", 3));
  const std::string a = der::encode(der::tag::kOctetString, "a");
  const std::string b = der::encode(der::tag::kOctetString, "b");
  struct Case {
    std::string der;
    std::string error;  // empty: DER
  };
  // The cases pair up: `b + a` is refused in a SET but fine in a SEQUENCE, and a broken element is
  // found under a constructed tag but ignored under a primitive one. The integer 00 01 is refused
  // because 1 fits in one byte, and the object identifier because its last byte, 0x86, announces
  // another. Inputs with zero bytes are given an explicit length, or the string would end at the
  // first zero.
  const std::vector<Case> cases = {
      {seq, ""},
      {der::encode(der::tag::kSet, a + b), ""},
      {der::encode(der::tag::kSet, b + a), "SET elements are not in DER order"},
      {der::encode(der::tag::kSequence, b + a), ""},
      {der::encode(der::tag::kSequence, std::string("\x02\x02\x00\x01", 4)), "non-minimal integer"},
      {der::encode(der::tag::kSequence, std::string("\x01\x01\x01", 3)), "boolean must be 0x00 or 0xff"},
      {der::encode(der::tag::kSequence, std::string("\x06\x02\x2a\x86", 4)), "truncated object identifier"},
      {der::encode(der::tag::context(0), std::string("\x30\x05\x02\x01", 4)),
       "element at offset 0 runs past the end of its input"},
      {der::encode(der::tag::context(0, false), std::string("\x30\x05", 2)), ""},  // primitive: opaque
      {seq + std::string(1, '\0'), "1 unexpected trailing bytes after the outer element"},
  };
  for (const Case& c : cases) {
    auto checked = der::check_der(c.der);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << tsa_hex(c.der);
  }
}

TEST(Rfc3161Response, StatusesAndMalformedBodies) {
  // One real token is fetched up front and then placed into responses built by hand, so status and
  // structure can vary while the token stays genuine.
  const std::string granted_token = [] {
    ts::TsaConfig c;
    c.use_nonce = false;
    return *ts::parse_timestamp_response(tsa().reply(ts::build_request(payload_digest(), c)->der, "rsa"));
  }();
  // A response is a SEQUENCE of a status SEQUENCE and an optional token. `status_info` is the
  // encoded content of the inner one: the status number, with texts behind it if there are any.
  auto resp = [&](std::string status_info, bool with_token) {
    return der::encode(der::tag::kSequence,
                       der::encode(der::tag::kSequence, status_info) + (with_token ? granted_token : ""));
  };
  auto parse = [](const std::string& body) {
    auto r = ts::parse_timestamp_response(body);
    return r ? std::string("token") : r.error().message();
  };
  // Status 1, granted with modifications, yields a token just like 0.
  EXPECT_EQ(parse(resp(der::encode_u64(1), true)), "token");
  // The token must come out byte for byte as it went in, because it is later checked in exactly
  // that form.
  EXPECT_EQ(*ts::parse_timestamp_response(resp(der::encode_u64(0), true)), granted_token);
  const std::string texts = der::encode(
      der::tag::kSequence, der::encode(der::tag::kUtf8String, "bad request") + der::encode(der::tag::kUtf8String, "x"));
  // A refusing status wins even though a token is attached, and just the first of the two texts
  // reaches the message.
  EXPECT_EQ(parse(resp(der::encode_u64(2) + texts, true)),
            std::string(kTsaPrefix) + "TSA did not grant the timestamp (PKIStatus=2): bad request");
  EXPECT_EQ(parse(resp(der::encode_u64(2), false)), std::string(kTsaPrefix) + "TSA did not grant the timestamp (PKIStatus=2): ");
  EXPECT_EQ(parse(resp(der::encode_u64(0), false)),
            std::string(kTsaPrefix) + "TSA returned granted PKIStatus=0 but no TimeStampToken");
  // In turn: no data, an indefinite length (0x80), a long-form length where the short form would
  // do, and a byte after the end. BER readers would take the indefinite form, DER does not.
  for (std::string body : {std::string(""), std::string("\x30\x80\x00\x00", 4), std::string("\x30\x81\x02\x02\x01", 5),
                           resp(der::encode_u64(0), true) + "x"}) {
    EXPECT_EQ(parse(body).rfind(std::string(kTsaPrefix) + "decode TimeStampResp: ", 0), 0u) << tsa_hex(body);
  }
  // Well-formed ContentInfo of another type: it decodes, so the content type check is the one that
  // refuses it.
  const std::string data_info = der::encode(
      der::tag::kSequence, std::string(*der::encode_oid("1.2.840.113549.1.7.1")) +
                               der::encode(der::tag::context(0), der::encode(der::tag::kOctetString, "x")));
  EXPECT_EQ(tsa_outcome(ts::verify_timestamp_token(data_info, payload_digest(), tsa_now(), std::nullopt, {})),
            std::string(kTsaPrefix) + "token contentType is not id-signedData: 1.2.840.113549.1.7.1");
}

TEST(Der, StrictReading) {
  // The first byte 0x2a is 42, that is 1 * 40 + 2, giving "1.2". The next two, 0x86 and 0x48,
  // carry seven bits each: 6 * 128 + 72 = 840.
  EXPECT_EQ(*der::oid_text("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02"), "1.2.840.113549.1.7.2");
  // A part that begins with 0x80 is padded with zero bits, which the shortest form forbids.
  EXPECT_FALSE(der::oid_text("\x2a\x80\x01").has_value());
  EXPECT_FALSE(der::integer_u64("\x00\x05").has_value());
  // Nine bytes starting with 01 stand for 2 to the power of 64, one more than fits. Nine bytes are
  // possible only when the first is the zero that keeps the number positive.
  EXPECT_FALSE(der::integer_u64(std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9)).has_value());
  // This leading zero is required: 0xff alone would be negative, so the two bytes are the shortest
  // form of 255.
  EXPECT_EQ(*der::integer_u64(std::string("\x00\xff", 2)), 255u);
  EXPECT_EQ(*der::generalized_time("19700102000000Z"), 86400);
  // Refused in turn: fractions of a second, an offset in place of `Z`, a year before 1970, and a
  // day February doesn't have.
  for (std::string_view bad : {"19700102000000.5Z", "19700102000000+0100", "19690101000000Z", "19700230000000Z"}) {
    EXPECT_FALSE(der::generalized_time(bad).has_value()) << bad;
  }
  // The length 1 is written in long form here, and the next input claims two bytes but holds one.
  EXPECT_FALSE(der::read_single(std::string("\x04\x81\x01x", 4), der::tag::kOctetString).has_value());
  EXPECT_FALSE(der::read_single(std::string("\x04\x02x", 3), der::tag::kOctetString).has_value());
}

TEST(Rfc3161Verify, EmbeddedCertificateChoice) {
  const auto digest = payload_digest();
  ts::TsaConfig config;
  config.use_nonce = false;
  auto token = *ts::parse_timestamp_response(tsa().reply(ts::build_request(digest, config)->der, "rsa"));
  auto check = [&](std::string_view tok) {
    return tsa_outcome(ts::verify_timestamp_token(tok, digest, tsa_now(), std::nullopt, config));
  };
  const std::string ski = subject_key_id(tsa().cert_der("rsa"));
  // Stops here if the certificate carries no identifier, since the next steps would otherwise
  // compare an empty one and change its first byte.
  ASSERT_EQ(ski.size(), 20u);
  // The certificate can also be found by its key identifier instead of issuer and serial.
  EXPECT_EQ(check(with_key_id_signer(token, ski)), "unverified");
  std::string other_ski = ski;
  other_ski[0] ^= 1;
  EXPECT_EQ(check(with_key_id_signer(token, other_ski)),
            std::string(kTsaPrefix) + "no embedded certificate matches the token's SignerInfo identifier");

  auto without_certs = with_signed_data(token, [](std::vector<std::string>& elements) {
    // Drops the whole certificates field, whose tag byte is 0xa0. The signature doesn't cover this
    // field, so the missing certificate is the only thing wrong.
    elements.erase(std::remove_if(elements.begin(), elements.end(),
                                  [](const std::string& e) { return static_cast<std::uint8_t>(e[0]) == 0xa0; }),
                   elements.end());
  });
  EXPECT_EQ(check(without_certs), std::string(kTsaPrefix) + "token embeds no certificates and no certificate was pinned");
  // A field that is present but empty gets a different message from one that is absent: there was
  // a list to search, and nothing in it matched.
  auto empty_certs = with_signed_data(token, [](std::vector<std::string>& elements) {
    for (auto& e : elements) {
      if (static_cast<std::uint8_t>(e[0]) == 0xa0) e = der::encode(der::tag::context(0), "");
    }
  });
  EXPECT_EQ(check(empty_certs),
            std::string(kTsaPrefix) + "no embedded certificate matches the token's SignerInfo identifier");
}

// ---- the client against a local authority ----

namespace {

// Shared between the server's handler, which appends requests, and the test, which reads them
// afterwards; `mu` must be held for both.
struct TsaExchange {
  std::mutex mu;
  std::vector<verided::testing::ServerRequest> seen;
};

// A loopback authority whose answer `reply` builds from each request.
struct TsaEndpoint {
  explicit TsaEndpoint(std::function<verided::testing::ServerReply(const verided::testing::ServerRequest&)> reply)
      : exchange(std::make_shared<TsaExchange>()),
        server([ex = exchange, reply](const verided::testing::ServerRequest& r) {
          {
            // The lock covers just the append. The answer is built outside it, because that can
            // run openssl and take a while.
            std::lock_guard lock(ex->mu);
            ex->seen.push_back(r);
          }
          return reply(r);
        }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/tsa"; }
  // Declared before `server` because members are set up in this order and the handler copies this
  // pointer. Holding a share of its own, the handler can't outlive the exchange.
  std::shared_ptr<TsaExchange> exchange;
  verided::testing::TestServer server;
};

// The request body goes to openssl as it arrived, so the answer echoes the client's own digest and
// nonce.
verided::testing::ServerReply tsa_granting(const verided::testing::ServerRequest& r, std::string_view signer) {
  verided::testing::ServerReply out;
  out.headers = {{"Content-Type", "application/timestamp-reply"}};
  out.body = tsa().reply(r.body, signer);
  return out;
}

// Runs a whole exchange with default settings apart from the address: a nonce is sent and no
// certificate is pinned.
std::string tsa_client_outcome(const std::string& url) {
  ts::TsaConfig config;
  config.url = url;
  auto r = verided::async::testing::run_task(ts::request_timestamp(payload_digest(), tsa_now(), config));
  return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(Rfc3161Client, TimestampsThroughARealAuthority) {
  for (std::string_view signer : {"rsa", "p256"}) {
    TsaEndpoint tsa_http([signer](const auto& r) { return tsa_granting(r, signer); });
    ts::TsaConfig config;
    config.url = tsa_http.url();
    auto stamp = verided::async::testing::run_task(ts::request_timestamp(payload_digest(), tsa_now(), config));
    ASSERT_TRUE(stamp.has_value()) << stamp.error().message();
    // Only the certificate it carries vouches for the token: intact, but not verified.
    EXPECT_FALSE(stamp->verified);
    EXPECT_EQ(stamp->tsa_url, config.url);
    // The kept bytes must be the complete token, as they are checked again below on their own,
    // with no nonce to compare.
    const std::string token(stamp->tsa_response.begin(), stamp->tsa_response.end());
    EXPECT_EQ(tsa_outcome(ts::verify_timestamp_token(token, payload_digest(), tsa_now(), std::nullopt, config)),
              "unverified");
    ts::TsaConfig pinned = config;
    pinned.pinned_cert = tsa().cert_der(std::string(signer));
    auto trusted = verided::async::testing::run_task(ts::request_timestamp(payload_digest(), tsa_now(), pinned));
    ASSERT_TRUE(trusted.has_value()) << trusted.error().message();
    EXPECT_TRUE(trusted->verified);

    // A second request for the same digest carries another nonce.
    ASSERT_TRUE(verided::async::testing::run_task(ts::request_timestamp(payload_digest(), tsa_now(), config)).has_value());
    std::lock_guard lock(tsa_http.exchange->mu);
    // One request for each of the three calls above, so the client sends no extra ones and the
    // pinned call also goes to the authority.
    ASSERT_EQ(tsa_http.exchange->seen.size(), 3u);
    const auto& first = tsa_http.exchange->seen[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.header("Content-Type"), "application/timestamp-query");
    EXPECT_EQ(first.header("Accept"), "application/timestamp-reply");
    EXPECT_NE(first.body, tsa_http.exchange->seen[1].body);
  }
}

TEST(Rfc3161Client, RefusalsOfTheExchange) {
  using Reply = verided::testing::ServerReply;
  struct Case {
    std::string name;
    std::function<Reply(const verided::testing::ServerRequest&)> reply;
    std::string expected_start;  // after the prefix; {url} stands for the endpoint
  };
  // The rejection is built by hand: 3 bytes of status and 7 of text make 10 (0x0a), and the inner
  // header brings the outer length to 12 (0x0c). Its text is a separate literal because b, a and d
  // are hex digits and would be read into the escape before them. The oversized body is 2 MiB
  // against a limit of 1 MiB.
  const std::vector<Case> cases{
      {"server error", [](const auto&) { return Reply{500, {}, "not a token"}; },
       "TSA {url} returned HTTP 500 Internal Server Error"},
      {"rejection",
       [](const auto&) { return Reply{200, {}, std::string("\x30\x0c\x30\x0a\x02\x01\x02\x30\x05\x0c\x03" "bad", 14)}; },
       "TSA did not grant the timestamp (PKIStatus=2): bad"},
      {"redirect to a private address",
       [](const auto&) { return Reply{302, {{"Location", "http://10.0.0.1/tsa"}}, ""}; },
       "TSA request to {url} failed: "},  // ... "redirect refused: target is a private network address"
      {"oversized body", [](const auto&) { return Reply{200, {}, std::string(2 * 1024 * 1024, 'x')}; },
       "read TSA response body: response body from {url} exceeds the limit of 1048576 bytes"},
      {"token for another digest",
       [](const verided::testing::ServerRequest& r) {
         // A genuine token for another digest and with another nonce. The expected message shows
         // that the imprint is compared before the nonce.
         auto other = ts::build_request(verided::core::sha256("other"), ts::TsaConfig{});
         (void)r;
         return tsa_granting(verided::testing::ServerRequest{"POST", "/", {}, other->der}, "rsa");
       },
       "token messageImprint does not match the block payload_hash"},
  };
  for (const Case& c : cases) {
    TsaEndpoint endpoint(c.reply);
    std::string expected = std::string(kTsaPrefix) + c.expected_start;
    // The port is known only once the endpoint runs, so the address is filled in here; 5 is the
    // length of `{url}`.
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, endpoint.url());
    const std::string got = tsa_client_outcome(endpoint.url());
    EXPECT_TRUE(got.starts_with(expected)) << c.name << ": " << got;
    // The start of this message only says that the request failed. The reason stands at its end,
    // so both ends are checked and the part between is left open.
    if (c.name == "redirect to a private address") {
      EXPECT_TRUE(got.ends_with("redirect refused: target is a private network address")) << got;
    }
  }
  // This relies on nothing listening on port 1, so the connection itself fails and no HTTP answer
  // is involved.
  EXPECT_TRUE(tsa_client_outcome("http://127.0.0.1:1/tsa").starts_with(std::string(kTsaPrefix) + "TSA request to "));
}
