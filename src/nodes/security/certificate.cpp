// CertificateNode: reads the first PEM block of a text as an X.509 certificate and
// reports its names, validity, subject alternative names, SHA-256 fingerprint and serial.
// "validate" and "check_expiry" run the same reading as "parse": the node holds no trust
// roots, so no chain, signature or key usage is checked; expiry shows in `is_expired`.
#include <ctime>

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "core/digest.hpp"
#include "core/base64.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"

namespace verided::nodes::security {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// Takes the place of a whole name when one of its string values cannot be decoded, so a caller
// sees this marker and not a partly built name. It can also turn up inside a `DirectoryName(...)`
// entry, because those run through the same `name_text`.
constexpr std::string_view kInvalidName = "<X509Error: Invalid X.509 name>";

// Every operation runs the same reading; the word is still read, so a misspelt one is refused.
const workflow::NodeSettings& certificate_settings() {
  using settings::SettingKind;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid for the factory that receives it.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "parse, validate, or check_expiry",
       .required = true,
       .words = {"parse", "validate", "check_expiry"}},
      {.key = "certificate", .kind = SettingKind::Text, .description = "PEM-encoded X.509 certificate", .required = true},
  }};
  return declared;
}

std::vector<workflow::ParamDef> certificate_outputs(builtin::Describe d) {
  // These names have to match the keys `describe` puts in its result map: the two lists are kept
  // in step by hand, and nothing here checks one against the other.
  return builtin::make_params({{"subject", K::String, false, std::nullopt, ""},
                               {"issuer", K::String, false, std::nullopt, ""},
                               {"valid_from", K::Integer, false, std::nullopt, ""},
                               {"valid_until", K::Integer, false, std::nullopt, ""},
                               {"is_expired", K::Boolean, false, std::nullopt, ""},
                               {"san_entries", workflow::ParamType::array_of(K::String), false, std::nullopt, ""},
                               {"fingerprint", K::String, false, std::nullopt, ""},
                               {"serial", K::String, false, std::nullopt, ""}},
                              d);
}

// The catalogue lists four outputs; created nodes report all eight.
std::vector<workflow::ParamDef> catalogue_outputs() {
  return builtin::make_params({{"subject", K::String},
                               {"issuer", K::String},
                               {"is_expired", K::Boolean},
                               {"fingerprint", K::String}},
                              builtin::Describe::No);
}

// Stateless deleters let `unique_ptr` release the OpenSSL objects on every return path, including
// the early ones.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// The first PEM block's content: lines before the begin line skipped, the body up to the
// first end line, each line stripped of trailing white space, decoded as padded base64.
Result<std::string, std::string> pem_content(std::string_view text) {
  std::size_t pos = 0;
  // Until a begin line is seen, lines are dropped. Any label after `-----BEGIN ` opens the block,
  // so a key or a request gets through here and is turned down later, when `describe` tries to
  // decode it as a certificate.
  bool in_block = false;
  std::string body;
  // For text without a final newline, the last line sets `pos` to size + 1 and ends the loop. With
  // a final newline, `pos` equals the size, and one more pass sees an empty line, which adds
  // nothing.
  while (pos <= text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!in_block) {
      if (line.starts_with("-----BEGIN ")) in_block = true;
      continue;
    }
    // Tested before the line is added to the body, so the dashes never reach the decoder. The
    // function returns here, so later blocks, such as the rest of a chain, are not read.
    if (line.starts_with("-----END")) {
      auto decoded = core::base64::decode_padded(body);
      if (!decoded) return std::unexpected(std::string("invalid base64 in PEM body"));
      return std::move(*decoded);
    }
    // Removes the `\r` that CRLF files leave before each newline, along with other trailing
    // blanks. White space at the start or in the middle of a line stays in the body and goes to
    // the decoder.
    while (!line.empty() && std::string_view(" \t\r\f\v").find(line.back()) != std::string_view::npos)
      line.remove_suffix(1);
    body.append(line);
  }
  // Reached only when the text ran out. The flag tells a cut-off block from a text that never had
  // one.
  return std::unexpected(std::string(in_block ? "PEM block has no end line" : "no PEM block found"));
}

std::string dotted_oid(const ASN1_OBJECT* object) {
  char buf[256];
  // The last argument, 1, asks for the numeric form even when OpenSSL knows a name for the object.
  const int n = OBJ_obj2txt(buf, sizeof buf, object, 1);
  if (n <= 0) return "";
  // `OBJ_obj2txt` returns the length the full text needs, which can exceed the buffer. Capping it
  // at 255 keeps the string inside what was written and leaves out the terminating zero.
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string attribute_label(const ASN1_OBJECT* object) {
  const int nid = OBJ_obj2nid(object);
  switch (nid) {
    case NID_commonName: return "CN";
    case NID_countryName: return "C";
    case NID_localityName: return "L";
    case NID_stateOrProvinceName: return "ST";
    case NID_organizationName: return "O";
    case NID_organizationalUnitName: return "OU";
    case NID_domainComponent: return "DC";
    case NID_pkcs9_emailAddress: return "Email";
    default: break;
  }
  // The undefined id needs its own test because OpenSSL has a short name for it too; without the
  // test, unknown attributes would all share that label and lose their number.
  if (nid != NID_undef)
    if (const char* sn = OBJ_nid2sn(nid)) return sn;
  return "OID(" + dotted_oid(object) + ")";
}

// Decodes big-endian 16-bit units and accepts surrogate pairs as well as single units. An odd byte
// count, a lone surrogate or a pair in the wrong order gives nothing, which `name_text` turns into
// the invalid-name marker.
std::optional<std::string> utf16be_to_utf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // The casts to `unsigned char` matter: where plain `char` is signed, a byte from 0x80 up would
    // sign-extend and spoil the upper bits.
    char32_t unit = static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1]);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = static_cast<unsigned char>(bytes[i + 2]) << 8 | static_cast<unsigned char>(bytes[i + 3]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // For example, the bytes D8 3D DE 00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low surrogate; the loop's own step then moves past the high one.
      i += 2;
    }
    core::utf8::append(out, unit);
  }
  return out;
}

std::string upper_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

// The attribute value's text; nothing when a string type holds undecodable content.
std::optional<std::string> attribute_value(const ASN1_STRING* value) {
  // Built from pointer and length, since the content may hold zero bytes and would be cut short if
  // read as a C string.
  const std::string_view content(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                 static_cast<std::size_t>(ASN1_STRING_length(value)));
  switch (ASN1_STRING_type(value)) {
    case V_ASN1_OBJECT_DESCRIPTOR:
    case V_ASN1_UTF8STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_GENERALSTRING:
      // All of these types are read as UTF-8, whatever their nominal character set, so a value
      // with other bytes counts as undecodable.
      if (!core::utf8::is_valid(content)) return std::nullopt;
      return std::string(content);
    case V_ASN1_BMPSTRING: return utf16be_to_utf8(content);
    // Types outside the list are shown as hex and cannot fail: the bytes 0A FF become `0AFF`.
    default: return upper_hex(content);
  }
}

// Relative names in certificate order joined by ", ", the attributes of one by " + ".
std::string name_text(const X509_NAME* name) {
  std::string out;
  int previous_set = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    // Entries with the same set number belong to one relative name. Sets 0, 1, 1 therefore come
    // out as `C=US, O=Acme + OU=Dev`.
    if (i > 0) out.append(set == previous_set ? " + " : ", ");
    previous_set = set;
    std::optional<std::string> value = attribute_value(X509_NAME_ENTRY_get_data(entry));
    // Drops what has been built so far, so one bad value replaces the entire name.
    if (!value) return std::string(kInvalidName);
    out.append(attribute_label(X509_NAME_ENTRY_get_object(entry)));
    out.push_back('=');
    out.append(*value);
  }
  return out;
}

// Unlike a subject or issuer value, bad bytes here are replaced and not refused, so one odd entry
// does not cost the rest of its text.
std::string ia5_text(const ASN1_IA5STRING* text) {
  return core::utf8::replace_invalid(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                                      static_cast<std::size_t>(ASN1_STRING_length(text))));
}

std::string general_name_text(const GENERAL_NAME* name) {
  int type = 0;
  // The pointer is borrowed from `name` and must not be freed. Its real type depends on `type`, so
  // each cast below has to match its case label.
  void* value = GENERAL_NAME_get0_value(name, &type);
  switch (type) {
    case GEN_OTHERNAME: return "OtherName(" + dotted_oid(static_cast<OTHERNAME*>(value)->type_id) + ", [...])";
    case GEN_EMAIL: return "RFC822Name(" + ia5_text(static_cast<ASN1_IA5STRING*>(value)) + ")";
    case GEN_DNS: return "DNSName(" + ia5_text(static_cast<ASN1_IA5STRING*>(value)) + ")";
    case GEN_X400: return "X400Address(<unparsed>)";
    case GEN_DIRNAME: return "DirectoryName(" + name_text(static_cast<X509_NAME*>(value)) + ")";
    case GEN_EDIPARTY: return "EDIPartyName(<unparsed>)";
    case GEN_URI: return "URI(" + ia5_text(static_cast<ASN1_IA5STRING*>(value)) + ")";
    case GEN_IPADD: {
      const auto* octets = static_cast<ASN1_OCTET_STRING*>(value);
      std::string text;
      const unsigned char* data = ASN1_STRING_get0_data(octets);
      for (int i = 0; i < ASN1_STRING_length(octets); ++i) {
        if (i > 0) text.push_back(':');
        text.append(fmt::format("{:02x}", data[i]));
      }
      return "IPAddress(" + text + ")";
    }
    case GEN_RID: return "RegisteredID(" + dotted_oid(static_cast<ASN1_OBJECT*>(value)) + ")";
    default: return "";
  }
}

// Every name of every subject-alternative-name extension, in certificate order; an
// extension that does not decode contributes nothing.
core::Array subject_alt_name_entries(const X509* cert) {
  core::Array entries;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_subject_alt_name) continue;
    // Decoding allocates a new list that the caller owns, hence the deleter. The cast holds only
    // because the test above let through no other extension type.
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext)));
    if (!names) continue;
    for (int k = 0; k < sk_GENERAL_NAME_num(names.get()); ++k)
      entries.push_back(Value::from_string(general_name_text(sk_GENERAL_NAME_value(names.get(), k))));
  }
  return entries;
}

// Converts as UTC through `timegm`, so the machine's time zone has no effect. A time that cannot
// be read gives 0; for the end date, that makes `is_expired` true.
std::int64_t unix_time(const ASN1_TIME* time) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return 0;
  return static_cast<std::int64_t>(timegm(&tm));
}

// The serial's content octets read as an unsigned big-endian number, minimal bytes.
std::string serial_hex(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  unsigned char* der = nullptr;
  // With a null output pointer, OpenSSL allocates the buffer itself, which is why it is released
  // with `OPENSSL_free` below.
  const int len = i2d_ASN1_INTEGER(serial, &der);
  std::string content;
  if (len > 2) {
    // Skips the DER tag and length bytes. A length below 128 takes one byte; otherwise the low
    // seven bits of the first one count the bytes that follow. A 200-byte serial starts 02 81 C8,
    // so its content begins at offset 3.
    std::size_t offset = 2;
    if (der[1] & 0x80) offset += der[1] & 0x7f;
    content.assign(reinterpret_cast<const char*>(der) + offset, static_cast<std::size_t>(len) - offset);
  }
  OPENSSL_free(der);
  // DER puts a zero byte before a positive number whose top bit is set, so content 00 FF is
  // reported as `ff`. A serial of zero, or one that could not be encoded, comes out as `00`.
  std::size_t first = 0;
  while (first < content.size() && content[first] == '\0') ++first;
  if (first == content.size()) return "00";
  return hex_lower(std::string_view(content).substr(first));
}

Result<ValueMap, NodeError> describe(std::string_view pem) {
  auto der = pem_content(pem);
  if (!der) return std::unexpected(NodeError::execution_failed(fmt::format("failed to parse PEM data: {}", der.error())));
  const auto* cursor = reinterpret_cast<const unsigned char*>(der->data());
  // Parsing moves `cursor` forward, so it is a separate pointer and `der` stays whole for the
  // fingerprint below.
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &cursor, static_cast<long>(der->size())));
  if (!cert) {
    ERR_clear_error();  // the reason stays out of the thread's error queue
    return std::unexpected(NodeError::execution_failed("failed to parse X.509 DER data: not a DER-encoded certificate"));
  }
  const std::int64_t valid_until = unix_time(X509_get0_notAfter(cert.get()));
  // The hash is taken over the bytes decoded from the PEM text, not over a fresh encoding. Expiry
  // is a strict comparison, so a certificate still counts as current during its final second.
  return ValueMap{{"subject", Value::from_string(name_text(X509_get_subject_name(cert.get())))},
                  {"issuer", Value::from_string(name_text(X509_get_issuer_name(cert.get())))},
                  {"valid_from", unix_time(X509_get0_notBefore(cert.get()))},
                  {"valid_until", valid_until},
                  {"is_expired", unix_seconds_now() > valid_until},
                  {"san_entries", subject_alt_name_entries(cert.get())},
                  {"fingerprint", Value::from_string(hex_lower(core::sha256(*der)))},
                  {"serial", Value::from_string(serial_hex(cert.get()))}};
}

async::Task<NodeResult> run_certificate(const settings::Values&, settings::Values now, ValueMap) {
  co_return describe(now.text("certificate").view());
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> certificate_factory() {
  // The short catalogue list is passed as a value and the full list as a function, which is how
  // the two can differ.
  return builtin::declared_function_factory(security_row("CertificateNode"), certificate_settings(),
                                            catalogue_outputs(), &certificate_outputs, &run_certificate);
}

}  // namespace verided::nodes::security
