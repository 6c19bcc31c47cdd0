// Fuzzes the RFC 3161 time-stamp reply and token readers of the trust protocol and the
// strict DER reader under them. Any bytes must be taken or refused, never crash, and:
//  - a token that verifies (under either pinned test certificate, or against the one it
//    carries) is strict DER: every element re-encoded in DER (minimal lengths and integers,
//    object identifiers written back from their text, SET OF in DER order, its TSTInfo and
//    its signed attributes included) gives back the token byte for byte;
//  - the same holds for the token with its first two signed attributes swapped, which a
//    DER reader must therefore refuse, since its signature covers the DER order only;
//  - only a pinned certificate makes a token verified;
//  - a granted reply's token is a part of the reply and reads as above.
//
// Input: a TimeStampResp or a bare token (a ContentInfo). The tokens checked are made over
// a fixed payload and nonce by the fixed test authorities below (`openssl ts -reply`).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrix/der.hpp"
#include "vrix/rfc3161.hpp"

using namespace verided;
namespace der = vrix::der;
namespace rfc3161 = vrix::rfc3161;

namespace {

[[noreturn]] void fail() { std::abort(); }

// Self-signed test authorities (time-stamping EKU, critical), generated once for this target.
constexpr std::string_view kTsaRsaCertHex =
    "3082032830820210a003020102020301b47a300d06092a864886f70d01010b050030173115301306035504030c0c6675"
    "7a7a20747361207273613020170d3236313232383233313634315a180f32313236313230343233313634315a30173115"
    "301306035504030c0c66757a7a207473612072736130820122300d06092a864886f70d01010105000382010f00308201"
    "0a0282010100ac81537e0a9b99c514522a4072d5fb3fd0a4f686b6f12ca09e7a201f58c6fd0f8e50258f2e1e145f250c"
    "c612b62b6bd26fe517adc7b734b091c259c958b451fd5079c9b519e3adacae1c0e4a0401a616400fcbd1ae1bb78ce181"
    "0c9f3ac9f73aae13aab53d3fb9e18bd25b4db03377383dca53d04516e6ed3c2c9e38e50724fd2df50143ca37931558d7"
    "20c78d2fb139811a19b03a58b2c06326dd4a1a5646ca3c2b25c8e34d137108c4f80faa2074843258dc0bb48cd05cb2c6"
    "1b52bf03542736c0f23115c4236cca8edcae2290357da51f5d39f5e1f8e3cca6cc6304f41df0b7bf40497cef7f84d167"
    "9bf3ec09c874febc39afa1357f7a391eb9d5c4e0ee550203010001a37b3079301d0603551d0e0416041400194f14feea"
    "c2763ac5f6e8ef1149be6e4cc141301f0603551d2304183016801400194f14feeac2763ac5f6e8ef1149be6e4cc14130"
    "0f0603551d130101ff040530030101ff30160603551d250101ff040c300a06082b06010505070308300e0603551d0f01"
    "01ff040403020780300d06092a864886f70d01010b050003820101009c6699ef9c838ba9517f9f754bbf2c409cc2972e"
    "37bc1125c5ec5b9fb75c7d7634fee427a186f6d4fb7c01b483920c3f0ff8366424ab9564584ee289768c3a87c9fdb013"
    "2b560b1fad9eace83b6093e06ac1c0dbbc9142fba8c15bf680011a48b2c9501a0207ba6761d7d37033874b0ed7f8fb44"
    "85abfb13cb099e436eded8b3b502b1fc327e4e913b78feeac111635a83538fa1033d6fe1240192918297e5fbc10f2e23"
    "83e1d6e6a68a18d17d5cf2f61b5bbd390bb13da341fe349c39bf88f1886a5784cff3002454ecb3e8f77ae4a5494f1977"
    "27aaae52dfb8a9858f90419660ffc54955304929ca1b5d7c5b01cc299f886959cb0125e21b1a6b6e6c43b9ab";
constexpr std::string_view kTsaEcCertHex =
    "3082019a30820140a003020102020301e3e2300a06082a8648ce3d04030230163114301206035504030c0b66757a7a20"
    "7473612065633020170d3236313232383233313634315a180f32313236313230343233313634315a3016311430120603"
    "5504030c0b66757a7a207473612065633059301306072a8648ce3d020106082a8648ce3d03010703420004366069da3d"
    "fd1d4e5de8fde1fa3d92574e96efbb775814bdbb05403a503c909d5f2b3cca1601fbcbe1b6da2398e2de0ae5a99ae1d1"
    "4bd52cfb3f88245bcdb2eca37b3079301d0603551d0e0416041407106ce2e20c461d76552efafcf61afbe356790d301f"
    "0603551d2304183016801407106ce2e20c461d76552efafcf61afbe356790d300f0603551d130101ff040530030101ff"
    "30160603551d250101ff040c300a06082b06010505070308300e0603551d0f0101ff040403020780300a06082a8648ce"
    "3d0403020348003045022100cb0030e4d2233ffddf703b78d28fb05cae06c5e8b2b614d37b3d9407105f5949022076fd"
    "4e0e1ed0d63581cac5f273c6b8d8a4e1d568d5dd9694ce1fe5cb0a00283c";

// SHA-256 of "verided fuzz seed payload", the imprint of every seed token.
constexpr vrix::Digest kPayloadHash{0x2c, 0xd5, 0xbf, 0x54, 0xfa, 0x97, 0x57, 0xed, 0x83, 0x21, 0xdb,
                                    0x8b, 0x09, 0x51, 0xfe, 0xdd, 0x30, 0xf5, 0x4f, 0x6e, 0x4d, 0xac,
                                    0xac, 0xda, 0xdc, 0x23, 0x3e, 0xdb, 0x89, 0x0c, 0xfb, 0x27};
constexpr std::uint64_t kNonce = 0x0123456789abcdefULL;
constexpr std::size_t kMaxDepth = 64;

std::string from_hex(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return out;
}

const std::vector<rfc3161::TsaConfig>& configs() {
  static const std::vector<rfc3161::TsaConfig> all = [] {
    std::vector<rfc3161::TsaConfig> out(3);
    for (auto& c : out) c.gen_time_tolerance_secs = UINT64_MAX;
    out[0].pinned_cert = from_hex(kTsaRsaCertHex);
    out[1].pinned_cert = from_hex(kTsaEcCertHex);
    return out;
  }();
  return all;
}

// The element re-encoded in DER from its parts; nullopt when a part does not read.
std::optional<std::string> reencode(const der::Element& e, std::size_t depth) {
  if (depth > kMaxDepth) return std::nullopt;
  if ((e.tag & 0x20) == 0) {
    if (e.tag == der::tag::kInteger && !der::check_integer(e.content)) return std::nullopt;
    if (e.tag == der::tag::kBoolean && !der::boolean(e.content)) return std::nullopt;
    if (e.tag == der::tag::kOid) {
      auto text = der::oid_text(e.content);
      if (!text) return std::nullopt;
      auto written = der::encode_oid(*text, e.content.size());
      if (!written) return std::nullopt;
      return *written;
    }
    return der::encode(e.tag, e.content);
  }
  std::vector<std::string> parts;
  der::Reader r(e.content);
  while (!r.at_end()) {
    auto child = r.next();
    if (!child) return std::nullopt;
    auto part = reencode(*child, depth + 1);
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
  }
  if (e.tag == der::tag::kSet) return der::encode_set_of(std::move(parts));
  std::string content;
  for (const auto& p : parts) content += p;
  return der::encode(e.tag, content);
}

bool is_der(std::string_view bytes) {
  auto e = der::read_single(bytes, bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]));
  if (!e) return false;
  auto again = reencode(*e, 0);
  return again && *again == bytes;
}

// The pieces of a token that DER orders inside primitive or implicitly tagged elements.
struct TokenParts {
  std::string_view tst_info;
  std::optional<der::Element> signed_attrs;  // the [0] IMPLICIT SET OF
};

std::optional<der::Element> nth(std::string_view content, std::size_t index) {
  der::Reader r(content);
  for (std::size_t i = 0;; ++i) {
    auto e = r.next();
    if (!e) return std::nullopt;
    if (i == index) return *e;
  }
}

std::optional<TokenParts> token_parts(std::string_view token) {
  auto info = der::read_single(token, der::tag::kSequence);
  if (!info) return std::nullopt;
  auto wrapped = nth(info->content, 1);
  if (!wrapped) return std::nullopt;
  auto signed_data = der::read_single(wrapped->content, der::tag::kSequence);
  if (!signed_data) return std::nullopt;
  TokenParts parts;
  auto encap = nth(signed_data->content, 2);
  if (!encap) return std::nullopt;
  auto econtent = nth(encap->content, 1);
  if (!econtent) return std::nullopt;
  auto octets = der::read_single(econtent->content, der::tag::kOctetString);
  if (!octets) return std::nullopt;
  parts.tst_info = octets->content;
  std::optional<der::Element> signers;
  der::Reader r(signed_data->content);
  while (!r.at_end()) {
    auto e = r.next();
    if (!e) return std::nullopt;
    if (e->tag == der::tag::kSet) signers = *e;  // the last SET is signerInfos
  }
  if (!signers) return std::nullopt;
  auto signer = nth(signers->content, 0);
  if (!signer) return std::nullopt;
  der::Reader sr(signer->content);
  while (!sr.at_end()) {
    auto e = sr.next();
    if (!e) return std::nullopt;
    if (e->tag == der::tag::context(0)) {
      parts.signed_attrs = *e;
      break;
    }
  }
  return parts;
}

bool signed_attrs_in_der_order(const der::Element& attrs) {
  std::vector<std::string> items;
  der::Reader r(attrs.content);
  while (!r.at_end()) {
    auto e = r.next();
    if (!e) return false;
    items.emplace_back(e->encoded);
  }
  const std::string sorted = der::encode_set_of(items);
  return std::string_view(sorted).substr(sorted.size() - attrs.content.size()) == attrs.content;
}

void check_accepted_is_der(std::string_view token) {
  if (!is_der(token)) fail();
  auto parts = token_parts(token);
  if (!parts || !is_der(parts->tst_info)) fail();
  if (parts->signed_attrs && !signed_attrs_in_der_order(*parts->signed_attrs)) fail();
}

// Verifies the token under every configuration; returns whether any accepted it.
bool verify_all(std::string_view token) {
  bool any = false;
  for (const auto& config : configs()) {
    for (const std::optional<std::uint64_t> nonce : {std::optional<std::uint64_t>(kNonce), std::optional<std::uint64_t>()}) {
      auto checked = rfc3161::verify_timestamp_token(token, kPayloadHash, core::UtcNanos{}, nonce, config);
      if (!checked) continue;
      if (checked->verified != config.pinned_cert.has_value()) fail();
      any = true;
    }
  }
  if (any) check_accepted_is_der(token);
  return any;
}

// The token with its first two signed attributes swapped, when it has two.
std::optional<std::string> swapped_attributes(std::string_view token) {
  auto parts = token_parts(token);
  if (!parts || !parts->signed_attrs) return std::nullopt;
  der::Reader r(parts->signed_attrs->content);
  auto first = r.next();
  if (!first) return std::nullopt;
  auto second = r.next();
  if (!second || first->encoded == second->encoded) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(first->encoded.data() - token.data());
  std::string out(token);
  out.replace(at, first->encoded.size() + second->encoded.size(),
              std::string(second->encoded) + std::string(first->encoded));
  return out;
}

void check_token(std::string_view token) {
  if (!verify_all(token)) return;
  if (auto swapped = swapped_attributes(token)) verify_all(*swapped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto token = rfc3161::parse_timestamp_response(input)) {
    if (input.find(*token) == std::string_view::npos) fail();
    check_token(*token);
  }
  check_token(input);
  return 0;
}
