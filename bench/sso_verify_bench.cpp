// Single sign-on verification speed, side by side in one run: one signed SAML response
// verified by verify_saml_response (parse, canonicalise, digest, signature) and by
// libxmlsec1 with the same certificate; and RS256 ID-token verification beside a raw
// EVP_DigestVerify loop over the same signing input. The key, certificate and response are
// made at start-up (the response signed by the xmlsec1 command).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include "auth/jwt.hpp"
#include "core/base64.hpp"
#include "crypto/jws.hpp"
#include "enterprise/saml_verify/saml_verifier.hpp"
#include "enterprise/sso/id_token.hpp"
#include "enterprise/sso/provider.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace verided;

// Copies the bytes out because BIO_get_mem_data hands back a pointer into the BIO's own buffer,
// which dies with BIO_free. The length is passed explicitly since that buffer is not
// NUL-terminated.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// Plain holder with no destructor: copying it copies the key pointer, not the key. The PEM texts
// serve the xmlsec1 command and both SAML verifiers, while the token half uses the key itself.
struct Identity {
  EVP_PKEY* key;
  std::string key_pem, cert_pem;
};

// Builds a fresh 2048-bit RSA key and a self-signed certificate for it, both kept as PEM text in
// memory.
Identity make_identity() {
  Identity id{EVP_RSA_gen(2048), {}, {}};
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until a day ahead, in seconds relative to now, so the certificate is
  // already in force when the run starts.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, id.key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("idp.bench"), -1, -1, 0);
  // Subject and issuer are the same name, which makes the certificate self-issued. Names, dates
  // and public key must all be set before X509_sign, because the signature covers them.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, id.key, EVP_sha256());
  BIO* c = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(c, cert);
  id.cert_pem = bio_text(c);
  BIO_free(c);
  X509_free(cert);
  BIO* k = BIO_new(BIO_s_mem());
  // No cipher and no passphrase, so the PEM is unencrypted and the xmlsec1 command can load it
  // without prompting.
  PEM_write_bio_PrivateKey(k, id.key, nullptr, nullptr, 0, nullptr, nullptr);
  id.key_pem = bio_text(k);
  BIO_free(k);
  return id;
}

// An unsigned response whose empty DigestValue and SignatureValue are left for xmlsec1 to fill.
// The reference "#_a" points at the assertion, so the signature covers that element and not the
// Response around it; the enveloped-signature transform leaves the Signature element out of its
// own digest.
std::string response_template() {
  std::string attrs;
  for (int i = 0; i < 10; ++i)
    attrs += fmt::format("<saml:Attribute Name=\"attr{}\"><saml:AttributeValue>value {}</saml:AttributeValue>"
                         "</saml:Attribute>\n",
                         i, i);
  return "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" ID=\"_r\" Version=\"2.0\">\n"
         "<saml:Assertion xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"_a\" Version=\"2.0\">\n"
         "<saml:Issuer>https://idp.example/</saml:Issuer>\n"
         "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
         "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
         "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
         "<ds:Reference URI=\"#_a\"><ds:Transforms>"
         "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
         "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>"
         "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
         "</ds:SignedInfo><ds:SignatureValue/></ds:Signature>\n"
         "<saml:Subject><saml:NameID>alice@example.com</saml:NameID></saml:Subject>\n"
         "<saml:AttributeStatement>\n" + attrs + "</saml:AttributeStatement>\n</saml:Assertion>\n</samlp:Response>\n";
}

// Binary mode keeps the signed bytes unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sign_with_xmlsec1(const Identity& id) {
  // mkdtemp overwrites the XXXXXX in place, so the pattern has to be a mutable string.
  std::string dir_pattern = (std::filesystem::temp_directory_path() / "verided-bench-XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(dir_pattern.data());
  // Each temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before xmlsec1 reads it.
  std::ofstream(dir / "in.xml") << response_template();
  std::ofstream(dir / "key.pem") << id.key_pem;
  // No DTD says which attribute is an XML ID, so --id-attr names it; otherwise the "#_a" reference
  // would not resolve.
  const std::string cmd = fmt::format(
      "xmlsec1 --sign --privkey-pem {} --id-attr:ID urn:oasis:names:tc:SAML:2.0:assertion:Assertion --output {} {}",
      (dir / "key.pem").string(), (dir / "out.xml").string(), (dir / "in.xml").string());
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "xmlsec1 failed\n");
    std::exit(1);
  }
  std::string out = read_file((dir / "out.xml").string());
  std::filesystem::remove_all(dir);
  return out;
}

// libxmlsec1: parse, register the assertion ID, load the certificate's key, verify.
bool xmlsec_verify(const std::string& doc, const std::string& cert_pem) {
  xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (d == nullptr) return false;
  const xmlChar* ids[] = {BAD_CAST "ID", nullptr};
  xmlNodePtr root = xmlDocGetRootElement(d);
  // Registers the ID attributes throughout the tree, the same need that --id-attr meets when
  // signing.
  xmlSecAddIDs(d, root, ids);
  xmlNodePtr sig = xmlSecFindNode(root, xmlSecNodeSignature, xmlSecDSigNs);
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  // The context owns this key and frees it in xmlSecDSigCtxDestroy. It is loaded on each call, so
  // the timed figure includes reading the certificate.
  ctx->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(cert_pem.data()),
                                              static_cast<xmlSecSize>(cert_pem.size()), xmlSecKeyDataFormatCertPem,
                                              nullptr, nullptr, nullptr);
  // A zero return only means that processing finished; the status says whether the signature
  // matched, so both are tested. The null checks come first to keep a missing signature or key out
  // of the verify call.
  const bool ok = sig != nullptr && ctx->signKey != nullptr && xmlSecDSigCtxVerify(ctx, sig) == 0 &&
                  ctx->status == xmlSecDSigStatusSucceeded;
  xmlSecDSigCtxDestroy(ctx);
  xmlFreeDoc(d);
  return ok;
}

// Calls per second over n calls, ending the program at the first failure so that a rate never
// includes failed verifications. For example, 2000 calls in 0.5 s give 4000.
template <class F>
double per_second(int n, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i)
    if (!f()) {
      std::fprintf(stderr, "verification failed\n");
      std::exit(1);
    }
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  xmlInitParser();
  // The xmlsec core comes up before its crypto layers, and the shutdown calls at the end run in
  // the reverse order.
  if (xmlSecInit() < 0 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) return 1;
  const Identity id = make_identity();
  const std::string doc = sign_with_xmlsec1(id);

  const double ours = per_second(n, [&] { return enterprise::saml_verify::verify_saml_response(doc, id.cert_pem).has_value(); });
  const double xmlsec = per_second(n, [&] { return xmlsec_verify(doc, id.cert_pem); });
  std::printf("saml verify: verided %.0f/s, libxmlsec1 %.0f/s, ratio %.2f (goal >= 1.00)\n", ours, xmlsec, ours / xmlsec);

  // RS256 ID tokens: the provider's verification with an installed key set, and the bare
  // signature check of the same signing input.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string header = R"({"alg":"RS256","kid":"k1"})";
  // Doubled braces are fmt escapes for literal ones. The expiry lies an hour ahead, and "aud"
  // repeats the client_id configured below.
  const std::string payload = fmt::format(
      R"({{"iss":"https://idp.example","sub":"user-1","aud":"client-1","email":"a@example.com","exp":{},"iat":{}}})",
      now + 3600, now);
  // JWS segments and JWK numbers use the URL alphabet without padding.
  auto b64 = [](std::string_view s) {
    return core::base64::encode(s, core::base64::Alphabet::Url, core::base64::Padding::Without);
  };
  const std::string input = b64(header) + "." + b64(payload);
  // Takes a second reference before the key is adopted, because id.key is still used directly
  // below.
  EVP_PKEY_up_ref(id.key);
  const crypto::jws::Key key = crypto::jws::Key::adopt(id.key);
  const std::string signature = *crypto::jws::sign(crypto::jws::Alg::RS256, crypto::jws::SignKey{{}, &key}, input);
  const std::string token = input + "." + b64(signature);

  // Starting from null makes OpenSSL allocate both numbers, which this function then has to free.
  BIGNUM *bn_n = nullptr, *bn_e = nullptr;
  EVP_PKEY_get_bn_param(id.key, "n", &bn_n);
  EVP_PKEY_get_bn_param(id.key, "e", &bn_e);
  // Big-endian with no leading zero bytes, as a JWK expects: the exponent 65537 is the bytes 01 00
  // 01 and encodes to "AQAB".
  auto bn_b64 = [&](BIGNUM* bn) {
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    return b64(out);
  };
  const std::string jwks =
      fmt::format(R"({{"keys":[{{"kid":"k1","kty":"RSA","n":"{}","e":"{}"}}]}})", bn_b64(bn_n), bn_b64(bn_e));
  BN_free(bn_n);
  BN_free(bn_e);
  enterprise::sso::SSOConfig config;
  config.provider_name = "bench";
  config.client_id = "client-1";
  config.redirect_uri = "https://app.example/cb";
  config.attribute_mapping = enterprise::sso::SSOAttributeMapping("sub", "email");
  config.client_secret = "";
  auto provider = *enterprise::sso::SSOProvider::create(config);
  provider->set_oidc_jwks(*auth::JwkSet::parse(jwks));
  const auto* handler = provider->oidc_handler();
  // Five times the SAML count, so the default 2000 gives 10000 tokens per side.
  const int m = n * 5;
  const double tokens = per_second(m, [&] { return enterprise::sso::verify_id_token(*handler, token).has_value(); });
  EVP_PKEY* pub = id.key;
  // The baseline works on the decoded signature and the ready-made input, so it does no base64 or
  // JSON work, but it does pay for a new context each time. Comparing with 1 matters because a
  // mismatch returns 0 and other errors may be negative.
  const double raw = per_second(m, [&] {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  });
  std::printf("rs256 id token: verided %.0f/s, raw EVP_DigestVerify %.0f/s, ratio %.2f (goal >= 0.70)\n", tokens, raw,
              tokens / raw);
  xmlSecCryptoShutdown();
  xmlSecCryptoAppShutdown();
  xmlSecShutdown();
  return 0;
}
