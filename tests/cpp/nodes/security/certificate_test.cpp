// CertificateNode: certificates made here with OpenSSL (names, SAN entries, serials,
// validity) read back through the node, and the PEM and DER failures.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/digest.hpp"
#include "nodes/security/security_common.hpp"
#include "security_test_support.hpp"

namespace verided::nodes::security {
namespace {

using core::Value;
using core::ValueMap;
using namespace security::testing;

// These tests build self-signed certificates with OpenSSL, give them to the node as PEM text and
// compare its outputs with what went in. A CertSpec describes one certificate, with its validity
// as offsets from the present, so the expired and not yet valid cases hold whenever the tests run.
// make_certificate() returns the PEM for the node together with the DER bytes, from which the
// expected fingerprint is computed. The fixture creates a node through the factory, and read()
// runs one operation on it.
struct CertSpec {
  long not_before_offset;  // seconds from now
  long not_after_offset;
  std::string serial_hex = "01";
  const char* san = nullptr;  // OpenSSL config text, e.g. "DNS:a,IP:127.0.0.1"
  bool multi_valued_rdn = false;  // O and CN in one relative name
};

// A self-signed EC certificate as PEM, and its DER bytes.
std::pair<std::string, std::string> make_certificate(const CertSpec& spec) {
  // Every OpenSSL object made here is released by hand at the end, after both encodings have been
  // copied into strings.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions
  // such as the SAN.
  X509_set_version(cert, 2);
  // Must start as null: BN_hex2bn then allocates the number, which is freed below once it has been
  // written into the certificate's own serial field.
  BIGNUM* serial = nullptr;
  BN_hex2bn(&serial, spec.serial_hex.c_str());
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), spec.not_before_offset);
  X509_gmtime_adj(X509_getm_notAfter(cert), spec.not_after_offset);
  // This points into the certificate, so the entries below change its subject directly and the
  // name must not be freed.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
  // The last argument places the entry: 0 starts a new relative name, -1 joins the previous one.
  // With multi_valued_rdn set, O joins C and CN joins them both, so all three share one relative
  // name.
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test Org"), -1, -1,
                             spec.multi_valued_rdn ? -1 : 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("demo"), -1, -1,
                             spec.multi_valued_rdn ? -1 : 0);
  // Copies the subject, so it has to follow the last added entry.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  if (spec.san != nullptr) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, spec.san);
    // The certificate takes a copy, so the extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field set above.
  X509_sign(cert, key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed.
  const long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  // Starting from null makes i2d_X509 allocate the buffer, which OPENSSL_free then releases.
  unsigned char* der = nullptr;
  const int der_len = i2d_X509(cert, &der);
  std::string der_bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_len));
  OPENSSL_free(der);
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return {pem, der_bytes};
}

class CertificateNode : public ::testing::Test {
 protected:
  workflow::NodeResult read(const std::string& pem, const char* operation = "parse") {
    return run(*node_, ValueMap{{"operation", operation}, {"certificate", pem}});
  }
  // Declared before node_, whose initialiser uses it.
  std::unique_ptr<workflow::NodeFactory> factory_ = certificate_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

TEST_F(CertificateNode, ReportsNamesValiditySansFingerprintAndSerial) {
  const auto [pem, der] =
      make_certificate({-3600, 86400, "80", "DNS:example.com,DNS:api.example.com,IP:127.0.0.1,email:a@b.c"});
  // Text before and after the PEM block must not disturb the parsing.
  const auto r = read("leading text\n" + pem + "trailing");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(text_of(r, "subject"), "C=US, O=Test Org, CN=demo");
  EXPECT_EQ(text_of(r, "issuer"), "C=US, O=Test Org, CN=demo");
  const std::int64_t from = r->find("valid_from")->as_integer();
  const std::int64_t until = r->find("valid_until")->as_integer();
  // Both times are in seconds, so the span is 86400 + 3600 = 90000.
  EXPECT_EQ(until - from, 86400 + 3600);
  EXPECT_FALSE(r->find("is_expired")->as_bool());
  const core::Array expected{Value("DNSName(example.com)"), Value("DNSName(api.example.com)"),
                             Value("IPAddress(7f:00:00:01)"), Value("RFC822Name(a@b.c)")};
  EXPECT_EQ(*r->find("san_entries"), Value(expected));
  // The fingerprint is the hash of the DER bytes, so the text around the PEM block has no effect
  // on it.
  EXPECT_EQ(text_of(r, "fingerprint"), hex_lower(core::sha256(der)));
  EXPECT_EQ(text_of(r, "serial"), "80");  // the DER sign byte 00 is not shown
  // The three operations give the same outputs.
  EXPECT_EQ(*read(pem, "validate"), *r);
  EXPECT_EQ(*read(pem, "check_expiry"), *r);
}

TEST_F(CertificateNode, JoinsTheAttributesOfOneRelativeNameWithPlus) {
  CertSpec spec{-60, 60};
  spec.multi_valued_rdn = true;
  // The order is that of the encoded attributes, whose second byte is their length: 9 for C, 11
  // for CN and 15 for O.
  EXPECT_EQ(text_of(read(make_certificate(spec).first), "subject"), "C=US + CN=demo + O=Test Org");  // a DER SET is stored sorted
}

TEST_F(CertificateNode, ExpiryFollowsNotAfterOnly) {
  const auto expired = read(make_certificate({-7200, -3600}).first);
  ASSERT_TRUE(expired) << error_of(expired);
  EXPECT_TRUE(expired->find("is_expired")->as_bool());
  // A certificate without a SAN extension gives an empty array, not a missing output.
  EXPECT_EQ(*expired->find("san_entries"), Value(core::Array{}));
  // The validity starts an hour from now, and the certificate still does not count as expired.
  const auto future = read(make_certificate({3600, 7200}).first);
  ASSERT_TRUE(future) << error_of(future);
  EXPECT_FALSE(future->find("is_expired")->as_bool());
}

TEST_F(CertificateNode, RefusesBadOperationsAndUnreadableText) {
  const std::string pem = make_certificate({0, 60}).first;
  // The operation is matched without regard to case.
  EXPECT_TRUE(read(pem, "Parse"));
  EXPECT_EQ(error_of(read(pem, "parce")),
            "invalid input 'operation': expected one of \"parse\", \"validate\", \"check_expiry\", got \"parce\" (did you "
            "mean \"parse\"?)");
  EXPECT_EQ(error_of(read(pem, "")),
            "invalid input 'operation': expected one of \"parse\", \"validate\", \"check_expiry\", got an empty string");
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"certificate", pem}})), "missing required input: operation");
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"operation", "parse"}, {"certificate", 3}})),
            "invalid input 'certificate': expected a string, got an integer (value not shown)");
  // Only the start of both texts is fixed. The first input has no PEM block at all; the second has
  // a well-formed one whose content is no certificate, so it fails one step later.
  EXPECT_TRUE(error_of(read("no pem here")).starts_with("node execution failed: failed to parse PEM data: "));
  EXPECT_TRUE(error_of(read("-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n"))
                  .starts_with("node execution failed: failed to parse X.509 DER data: "));
}

TEST(CertificateCatalogue, ListsFourOutputsWhileNodesReportEight) {
  auto factory = certificate_factory();
  // Pins the difference between the two lists, so a change to either one shows up here.
  EXPECT_EQ(factory->metadata().outputs.size(), 4u);
  EXPECT_EQ(make_node(*factory)->output_params().size(), 8u);
}

}  // namespace
}  // namespace verided::nodes::security
