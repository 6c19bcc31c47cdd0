/*
 * Gives Python an RFC 3161 time-stamping client whose only state is the configuration set at
 * construction. Each operation first turns its Python arguments into native values, so a hash of
 * the wrong length or a malformed issue time raises ValueError before native code or the network
 * is reached. The request builder and the token check work offline, while the network exchange is
 * driven to its end on the shared runtime. The check folds verification failures into a plain
 * bool, whereas the exchange raises them and reports in its dict whether the token was verified.
 */
#include "bindings/python/vrix/vrix_tsa.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/bytes_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"

namespace verided::py::vrix {

namespace vrix_tsa_ops {

namespace ts = native::rfc3161;

constexpr const char* kTsaConfigDoc =
    "RFC 3161 TSA (time-stamping authority) configuration plus timestamping operations.\n"
    "\n"
    "Wraps the core TSA configuration: the proof-of-existence surface for trust-chain\n"
    "blocks, backed by an outside authority. The request builder and the verifier are\n"
    "offline (synchronous); `request_timestamp` performs the network exchange with the TSA.\n"
    "\n"
    "Trust rests on `pinned_cert`, the DER of the TSA's certificate. Without it a token can only\n"
    "be checked against the certificate it carries, which anyone can make: such a token is only\n"
    "as trusted as that certificate and is reported unverified, never verified.\n"
    "\n"
    "Example:\n"
    "    >>> tsa = VrixTsaConfig(\"https://tsa.example.com/tsr\")\n"
    "    >>> der, nonce = tsa.build_timestamp_request(hashlib.sha256(payload).digest())\n"
    "    >>> stamp = tsa.request_timestamp(hashlib.sha256(payload).digest(), \"2026-01-15T10:30:00Z\")";

constexpr const char* kBuildDoc =
    "Builds the DER-encoded RFC 3161 `TimeStampReq` for a 32-byte SHA-256 `payload_hash`.\n"
    "\n"
    "Offline: no network. Returns `(request_der: bytes, nonce: int | None)`.\n"
    "\n"
    "Raises:\n"
    "    ValueError: if `payload_hash` is not exactly 32 bytes.";

constexpr const char* kVerifyDoc =
    "Verifies an RFC 3161 timestamp token offline (synchronous, no network).\n"
    "\n"
    "Checks the token against the 32-byte SHA-256 `payload_hash` it should cover and returns\n"
    "True only when every check passes, fail-closed: the token's `messageImprint` matches\n"
    "`payload_hash`, its `genTime` is within `gen_time_tolerance_secs` of `issued_at`, the\n"
    "nonce echoes `nonce` when one was sent, and the TSA signature and time-stamping\n"
    "extended key usage are valid, made by the `pinned_cert` certificate. Any verification\n"
    "failure returns False, and so does every token when no certificate is pinned: checked only\n"
    "against the certificate it carries, a token is only as trusted as that certificate.\n"
    "\n"
    "Args:\n"
    "    token_der: the token DER (e.g. the `tsa_response` of `request_timestamp`, or a token\n"
    "        fetched out of band).\n"
    "    payload_hash: the 32-byte SHA-256 digest.\n"
    "    issued_at: the block's issue time in RFC 3339.\n"
    "    nonce: the request nonce, or None when the request carried none.\n"
    "\n"
    "Raises:\n"
    "    ValueError: for a hash that is not 32 bytes or an `issued_at` that is not RFC 3339.";

constexpr const char* kRequestDoc =
    "Fetches a timestamp token from the configured TSA over the network and checks it.\n"
    "\n"
    "Fail-closed: a token that fails a check raises; one that passes them against only the\n"
    "certificate it carries is returned with `verified` False. `issued_at` is the\n"
    "block's issue time in RFC 3339; the TSA's `genTime` must fall within\n"
    "`gen_time_tolerance_secs` of it.\n"
    "\n"
    "Returns a dict with `tsa_response` (bytes, the raw token DER), `tsa_url` (str) and\n"
    "`verified`: True when the token was signed by the `pinned_cert` certificate; False when no\n"
    "certificate is pinned, since the token then passed its checks only against the certificate\n"
    "it carries and is only as trusted as that certificate.\n"
    "\n"
    "Raises:\n"
    "    ValueError: on a bad hash length or an `issued_at` that is not RFC 3339.\n"
    "    VrixError: when the TSA exchange fails or the returned token does not verify.";

// Passes the length explicitly, so zero bytes inside the DER survive. On failure the result is an
// empty PyRef with the Python error set, which the caller has to test for or pass on.
PyRef bytes_object(std::string_view data) {
  return PyRef::steal(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}

std::expected<native::Digest, ErrorValue> payload_digest(const BytesArg& payload_hash) {
  native::Digest digest{};
  // The length must be settled before the copy, which reads digest.size() bytes whatever the input
  // holds: a shorter input would be read past its end and a longer one cut silently. A hex digest
  // handed over as bytes, for example, has length 64 and is refused with "got 64".
  if (payload_hash.size() != digest.size()) {
    return std::unexpected(
        value_error(fmt::format("payload_hash must be exactly 32 bytes (SHA-256), got {}", payload_hash.size())));
  }
  std::copy_n(payload_hash.bytes.begin(), digest.size(), digest.begin());
  return digest;
}

// Keeps the parser's own reason in the ValueError, so the Python caller can see what was wrong
// with the text.
std::expected<core::UtcNanos, ErrorValue> issue_time(std::string_view issued_at) {
  auto at = core::parse_rfc3339(issued_at);
  if (!at) return std::unexpected(value_error("issued_at is not RFC 3339: " + at.error()));
  return *at;
}

PyTsaConfig new_config(std::string url, std::optional<CountArg<std::uint64_t>> gen_time_tolerance_secs,
                       std::optional<BytesArg> pinned_cert) {
  PyTsaConfig out;
  out.config.url = std::move(url);
  // An omitted tolerance becomes 300, so by default the token's time may lie up to five minutes
  // from the issue time.
  out.config.gen_time_tolerance_secs = gen_time_tolerance_secs.value_or(300);
  // Stays unset when no certificate is given; the token check then answers False for every token,
  // as its documentation says.
  if (pinned_cert) out.config.pinned_cert = std::move(pinned_cert->bytes);
  return out;
}

// Reads nothing from the configuration, so two different configurations print alike and neither
// the URL nor the certificate appears in the text.
std::string config_repr(const PyTsaConfig&) { return "VrixTsaConfig()"; }

// The caller has to keep the returned nonce and hand it to `verify_timestamp_token` later, because
// the configuration object does not remember it.
std::expected<PyRef, ErrorValue> build_timestamp_request(const PyTsaConfig& self, BytesArg payload_hash) {
  auto digest = payload_digest(payload_hash);
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto request = typed(ts::build_request(*digest, self.config));
  if (!request) return std::unexpected(std::move(request.error()));
  PyRef der = bytes_object(request->der);
  PyRef nonce = PyRef::steal(ToPython<std::optional<std::uint64_t>>::convert(request->nonce));
  // This tests the handles, not the values: a request without a nonce yields Python's None, which
  // is a real object and passes. An empty handle means that a conversion failed and left its
  // Python error pending.
  if (!der || !nonce) return std::unexpected(pending_error());
  // PyTuple_Pack takes its own references, so `der` and `nonce` still release theirs on return.
  PyRef pair = PyRef::steal(PyTuple_Pack(2, der.get(), nonce.get()));
  if (!pair) return std::unexpected(pending_error());
  return pair;
}

// Two kinds of failure are kept apart: malformed arguments raise ValueError, while a token that
// does not hold up gives False.
std::expected<bool, ErrorValue> verify_timestamp_token(const PyTsaConfig& self, BytesArg token_der,
                                                       BytesArg payload_hash, std::string issued_at,
                                                       std::optional<std::uint64_t> nonce) {
  auto digest = payload_digest(payload_hash);
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto at = issue_time(issued_at);
  if (!at) return std::unexpected(std::move(at.error()));
  auto checked = ts::verify_timestamp_token(token_der.view(), *digest, *at, nonce, self.config);
  // Both halves are needed. An error result means that a check failed, and a result with
  // `verified` unset means that the token passed only against the certificate it carries; either
  // way Python sees False.
  return checked.has_value() && checked->verified;
}

std::expected<PyRef, ErrorValue> request_timestamp(const PyTsaConfig& self, BytesArg payload_hash,
                                                   std::string issued_at) {
  auto digest = payload_digest(payload_hash);
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto at = issue_time(issued_at);
  if (!at) return std::unexpected(std::move(at.error()));
  // Fetched only after both arguments have been accepted, so bad input raises without touching the
  // runtime.
  auto runtime = shared_runtime::vrix();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Blocks the calling thread until the exchange has ended. A failed exchange or a token that
  // fails a check comes back as an error here, so the dict below is built only for a token that
  // passed.
  auto stamped = typed(block_on(**runtime, ts::request_timestamp(*digest, *at, self.config)));
  if (!stamped) return std::unexpected(std::move(stamped.error()));
  // Copied into a string because `bytes_object` takes a string view; the copy must outlive the
  // dict building below.
  const std::string token(stamped->tsa_response.begin(), stamped->tsa_response.end());
  return DictBuilder()
      .add("tsa_response", bytes_object(token))
      .add("tsa_url", stamped->tsa_url)
      .add("verified", stamped->verified)
      .finish();
}

}  // namespace vrix_tsa_ops

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyTsaConfig> PyClass<vrix::PyTsaConfig>::define() {
  using namespace vrix::vrix_tsa_ops;
  // The names in each list stand in the order of the C++ parameters. Those with a `none` default
  // map to std::optional parameters, and the 300 second default is filled in by `new_config`, not
  // here.
  return ClassDef<vrix::PyTsaConfig>("VrixTsaConfig", kTsaConfigDoc)
      .constructor<&new_config>({"url", arg("gen_time_tolerance_secs", none), arg("pinned_cert", none)})
      .method<&build_timestamp_request>("build_timestamp_request", kBuildDoc, {"payload_hash"})
      .method<&verify_timestamp_token>("verify_timestamp_token", kVerifyDoc,
                                       {"token_der", "payload_hash", "issued_at", arg("nonce", none)})
      .method<&request_timestamp>("request_timestamp", kRequestDoc, {"payload_hash", "issued_at"})
      .repr<&config_repr>();
}

}  // namespace verided::py
