// Test support for the single sign-on tests: signing keys and X.509 certificates made per
// run (valid, expired or not yet valid), their JSON Web Keys, compact JWS tokens, and
// SAML documents signed and checked by the xmlsec1 command in a scratch directory. Nothing
// here talks to the network.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/base64.hpp"
#include "crypto/jws.hpp"

namespace verided::testing::idp {

struct Identity {
  std::string key_pem;   // PKCS#8 private key
  std::string cert_pem;  // self-signed certificate
  EVP_PKEY* key = nullptr;
  std::shared_ptr<EVP_PKEY> owner;
};

inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// kind: "RSA" (2048 bits), "P-256" or "P-384". Validity from now + not_before_s to now + not_after_s.
inline Identity make_identity(const std::string& kind, long not_before_s = -3600, long not_after_s = 86400) {
  EVP_PKEY* key = kind == "RSA" ? EVP_RSA_gen(2048)
                                : EVP_EC_gen(kind == "P-256" ? "prime256v1" : "secp384r1");
  Identity id;
  id.key = key;
  id.owner.reset(key, EVP_PKEY_free);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), not_before_s);
  X509_gmtime_adj(X509_getm_notAfter(cert), not_after_s);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("idp.test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  BIO* c = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(c, cert);
  id.cert_pem = bio_text(c);
  BIO_free(c);
  X509_free(cert);
  BIO* k = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  id.key_pem = bio_text(k);
  BIO_free(k);
  return id;
}

inline std::string b64url(std::string_view bytes) {
  return core::base64::encode(bytes, core::base64::Alphabet::Url, core::base64::Padding::Without);
}

inline std::string bn_param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// The public JWK members of the identity's key, without braces: "\"kty\":\"RSA\",\"n\":...".
inline std::string jwk_members(const Identity& id) {
  if (EVP_PKEY_get_base_id(id.key) == EVP_PKEY_RSA)
    return "\"kty\":\"RSA\",\"n\":\"" + b64url(bn_param(id.key, OSSL_PKEY_PARAM_RSA_N)) + "\",\"e\":\"" +
           b64url(bn_param(id.key, OSSL_PKEY_PARAM_RSA_E)) + "\"";
  const bool p256 = EVP_PKEY_get_bits(id.key) == 256;
  const std::size_t n = p256 ? 32 : 48;
  std::string x = bn_param(id.key, OSSL_PKEY_PARAM_EC_PUB_X), y = bn_param(id.key, OSSL_PKEY_PARAM_EC_PUB_Y);
  x.insert(0, n - x.size(), '\0');
  y.insert(0, n - y.size(), '\0');
  return std::string("\"kty\":\"EC\",\"crv\":\"") + (p256 ? "P-256" : "P-384") + "\",\"x\":\"" + b64url(x) +
         "\",\"y\":\"" + b64url(y) + "\"";
}

// A compact JWS over the two JSON texts, signed with the secret or the identity's key.
inline std::string sign_jws(crypto::jws::Alg alg, std::string_view header_json, std::string_view payload_json,
                            const Identity* id, std::string_view secret = {}) {
  const std::string input = b64url(header_json) + "." + b64url(payload_json);
  crypto::jws::Key key;
  if (id != nullptr) {
    EVP_PKEY_up_ref(id->key);
    key = crypto::jws::Key::adopt(id->key);
  }
  auto sig = crypto::jws::sign(alg, crypto::jws::SignKey{secret, id != nullptr ? &key : nullptr}, input);
  EXPECT_TRUE(sig.has_value()) << (sig ? "" : sig.error().detail);
  return input + "." + b64url(sig ? *sig : std::string());
}

// A scratch directory removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "verided-sso-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = (path_ / name).string();
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string read(const std::string& name) const {
    std::ifstream in((path_ / name).string(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline constexpr const char* kIdAttr = "--id-attr:ID urn:oasis:names:tc:SAML:2.0:assertion:Assertion";

// The template with its empty DigestValue and SignatureValue filled in by xmlsec1.
inline std::string xmlsec_sign(const std::string& tmpl, const Identity& id) {
  ScratchDir dir;
  const std::string in = dir.write("in.xml", tmpl), key = dir.write("key.pem", id.key_pem);
  const std::string out = (dir.path() / "out.xml").string();
  const std::string cmd = std::string("xmlsec1 --sign --privkey-pem ") + key + " " + kIdAttr + " --output " + out + " " +
                          in + " 2>" + (dir.path() / "err.txt").string();
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << dir.read("err.txt");
  return dir.read("out.xml");
}

// Whether xmlsec1 accepts the signed document with the certificate.
inline bool xmlsec_verify(const std::string& doc, const Identity& id) {
  ScratchDir dir;
  const std::string in = dir.write("doc.xml", doc), cert = dir.write("cert.pem", id.cert_pem);
  const std::string cmd = std::string("xmlsec1 --verify --pubkey-cert-pem ") + cert + " " + kIdAttr + " " + in +
                          " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace verided::testing::idp
