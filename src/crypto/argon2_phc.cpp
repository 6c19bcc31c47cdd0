/*
 * Makes and checks Argon2 password hashes written as PHC strings. A check runs parse, which splits
 * the string and validates its syntax, then params_of, which turns the fields into bounded costs,
 * then run_argon2, and compares the result with the stored bytes. Making a hash uses the same
 * run_argon2 with the default Params and writes those costs into the string, so that a later check
 * can repeat the computation. No state is kept between calls.
 */
#include "crypto/argon2_phc.hpp"
#include "core/base64.hpp"

#include <argon2.h>
#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <vector>

#include "crypto/constant_time.hpp"
#include "crypto/random.hpp"

namespace verided::crypto::argon2_phc {

namespace {

// These costs go into new hashes and also stand in for any of m, t or p that a stored string
// leaves out. Changing them therefore changes how such strings are checked, while strings that
// name all their costs are unaffected.
constexpr std::uint32_t kNewMemoryKib = 19456;
constexpr std::uint32_t kNewPasses = 2;
constexpr std::uint32_t kNewLanes = 1;
constexpr std::size_t kNewOutputSize = 32;
constexpr std::size_t kNewSaltSize = 16;

bool salt_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '/';
}

// Checks length and alphabet only; whether the text decodes as base64 is settled later by the
// callers. Gives nothing when the salt text is acceptable.
std::optional<std::string> salt_text_problem(std::string_view salt) {
  if (salt.size() < 4) return "salt too short";
  if (salt.size() > 64) return "salt too long";
  for (const char c : salt)
    if (!salt_char(c)) return "invalid character in salt";
  return std::nullopt;
}

struct Params {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t memory_kib = kNewMemoryKib;
  std::uint32_t passes = kNewPasses;
  std::uint32_t lanes = kNewLanes;
};

// Argon2 over the decoded salt; an error text of the library when it refuses.
Result<std::string, std::string> run_argon2(std::string_view password, std::string_view salt,
                                            const Params& params, std::size_t output_size) {
  std::string out(output_size, '\0');
  argon2_context ctx{};
  ctx.out = reinterpret_cast<std::uint8_t*>(out.data());
  ctx.outlen = static_cast<std::uint32_t>(output_size);
  // The library's context has non-const pointers. The default flags do not ask it to wipe the
  // password, so the caller's bytes stay unchanged behind the cast.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.passes;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  ctx.threads = 1;  // the node's own thread does the work
  ctx.version = params.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // The length was narrowed to 32 bits above, so this must come before the library reads the
  // context: a password of 2^32 + 5 bytes would otherwise be hashed as its first 5.
  if (password.size() > 0xffffffffu) return std::unexpected(std::string("password too long"));
  const int rc = argon2_ctx(&ctx, params.type);
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  return out;
}

// Keeps empty parts, so n separators give n + 1 parts: "a$$b" gives "a", "" and "b". Empty text
// gives one empty part, so the result always has a first element. The parts are views into the
// given text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Accepts one spelling per number: "0" passes, while "007", "+7" and "" do not. Ten digits always
// fit in 64 bits but may exceed 32, so callers must check the range before narrowing.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The algorithm and salt are views into the string given to parse and must not outlive it. The
// salt is still base64 text here, while the hash is already decoded. An empty optional means the
// field was absent.
struct Parsed {
  std::string_view algorithm;
  std::optional<std::uint64_t> version;
  std::optional<std::uint64_t> m, t, p;
  std::optional<std::string_view> salt;
  std::optional<std::string> hash;
};

VerifyError bad_format(std::string description) {
  return {VerifyFailure::BadFormat, std::move(description)};
}
VerifyError verification_error(std::string description) {
  return {VerifyFailure::VerificationError, std::move(description)};
}

// Takes the pairs in any order, each name at most once. The name is judged before its value, so
// "x=abc" is a VerificationError and "m=abc" a BadFormat. On failure, out may be partly filled.
Result<void, VerifyError> read_params(std::string_view field, Parsed& out) {
  for (std::string_view pair : split(field, ',')) {
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0)
      return std::unexpected(bad_format("parameter without a value"));
    const std::string_view name = pair.substr(0, eq);
    const std::optional<std::uint64_t> value = decimal(pair.substr(eq + 1));
    std::optional<std::uint64_t>* slot = name == "m"   ? &out.m
                                         : name == "t" ? &out.t
                                         : name == "p" ? &out.p
                                                       : nullptr;
    if (slot == nullptr)
      return std::unexpected(verification_error(fmt::format("unsupported parameter '{}'", name)));
    if (!value)
      return std::unexpected(
          bad_format(fmt::format("parameter '{}' is not a decimal number", name)));
    if (slot->has_value())
      return std::unexpected(bad_format(fmt::format("parameter '{}' given twice", name)));
    *slot = value;
  }
  return {};
}

// `$id[$v=N][$params][$salt[$hash]]`
Result<Parsed, VerifyError> parse(std::string_view phc) {
  if (phc.empty() || phc[0] != '$')
    return std::unexpected(bad_format("PHC string must start with '$'"));
  std::vector<std::string_view> fields = split(phc.substr(1), '$');
  Parsed out;
  std::size_t i = 0;
  out.algorithm = fields[i++];
  if (out.algorithm.empty()) return std::unexpected(bad_format("missing algorithm identifier"));
  // Has to be tried before the parameters: "v=19" also contains "=", and read_params would refuse
  // the name "v".
  if (i < fields.size() && fields[i].starts_with("v=")) {
    out.version = decimal(fields[i].substr(2));
    if (!out.version) return std::unexpected(bad_format("version is not a decimal number"));
    ++i;
  }
  // An "=" tells parameters from a salt, since salt_char does not allow that character.
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    auto read = read_params(fields[i], out);
    if (!read) return std::unexpected(std::move(read.error()));
    ++i;
  }
  if (i < fields.size()) {
    if (auto problem = salt_text_problem(fields[i])) return std::unexpected(bad_format(*problem));
    out.salt = fields[i++];
  }
  if (i < fields.size()) {
    out.hash = core::base64::decode_unpadded(fields[i]);
    if (!out.hash) return std::unexpected(bad_format("hash field is not unpadded base64"));
    ++i;
  }
  // Each optional field moved i on by one, so anything left over is surplus:
  // "$argon2id$v=19$m=8,t=1,p=1$salt$hash$x" has six fields and stops at five.
  if (i != fields.size()) return std::unexpected(bad_format("too many fields"));
  return out;
}

Result<Params, VerifyError> params_of(const Parsed& parsed) {
  Params params;
  if (parsed.algorithm == "argon2d")
    params.type = Argon2_d;
  else if (parsed.algorithm == "argon2i")
    params.type = Argon2_i;
  else if (parsed.algorithm == "argon2id")
    params.type = Argon2_id;
  else
    return std::unexpected(
        verification_error(fmt::format("unsupported algorithm '{}'", parsed.algorithm)));
  // The decimal forms of Argon2's version bytes: 16 is 0x10 and 19 is 0x13. A string without a
  // version is taken as 19.
  const std::uint64_t version = parsed.version.value_or(19);
  if (version != 16 && version != 19)
    return std::unexpected(verification_error(fmt::format("unsupported version {}", version)));
  params.version = static_cast<std::uint32_t>(version);
  const std::uint64_t m = parsed.m.value_or(kNewMemoryKib);
  const std::uint64_t t = parsed.t.value_or(kNewPasses);
  const std::uint64_t p = parsed.p.value_or(kNewLanes);
  // The bounds are tested on the 64-bit values, before the casts below: m=4294967297 would narrow
  // to 1 and pass. Values too low, such as t=0, are left for the library to refuse.
  if (m > kMaxMemoryKib)
    return std::unexpected(verification_error(
        fmt::format("memory cost {} KiB above the bound of {} KiB", m, kMaxMemoryKib)));
  if (t > kMaxPasses)
    return std::unexpected(
        verification_error(fmt::format("time cost {} above the bound of {}", t, kMaxPasses)));
  if (p > kMaxLanes)
    return std::unexpected(
        verification_error(fmt::format("parallelism {} above the bound of {}", p, kMaxLanes)));
  params.memory_kib = static_cast<std::uint32_t>(m);
  params.passes = static_cast<std::uint32_t>(t);
  params.lanes = static_cast<std::uint32_t>(p);
  return params;
}

}  // namespace

Result<std::string, HashError> hash_argon2id(std::string_view password,
                                             const std::string* salt_text) {
  std::string salt_field;
  std::string salt;
  if (salt_text != nullptr) {
    if (auto problem = salt_text_problem(*salt_text))
      return std::unexpected(HashError{HashFailure::BadSalt, *problem});
    auto decoded = core::base64::decode_unpadded(*salt_text);
    if (!decoded)
      return std::unexpected(
          HashError{HashFailure::HashingFailed, "salt is not canonical unpadded base64"});
    // Eight bytes is Argon2's own minimum. Ten base64 characters carry only 7 whole bytes and
    // eleven carry 8, so a text of 4 to 10 characters passes the earlier check and ends here.
    if (decoded->size() < 8)
      return std::unexpected(HashError{HashFailure::HashingFailed, "salt too short"});
    salt_field = *salt_text;
    salt = std::move(*decoded);
  } else {
    auto fresh = os_random_bytes(kNewSaltSize);
    if (!fresh)
      return std::unexpected(
          HashError{HashFailure::HashingFailed, std::move(fresh.error().message)});
    salt = std::move(*fresh);
    // PHC fields carry no padding: 16 bytes encode to 24 characters ending in "==", which leaves
    // 22.
    salt_field = core::base64::encode(salt);
    while (!salt_field.empty() && salt_field.back() == '=') salt_field.pop_back();
  }
  auto output = run_argon2(password, salt, Params{}, kNewOutputSize);
  if (!output) return std::unexpected(HashError{HashFailure::HashingFailed, output.error()});
  std::string hash_field = core::base64::encode(*output);
  while (!hash_field.empty() && hash_field.back() == '=') hash_field.pop_back();
  // The algorithm and version are written out literally and must agree with the defaults in
  // Params, or verify would recompute with other settings and reject the right password.
  return fmt::format("$argon2id$v=19$m={},t={},p={}${}${}", kNewMemoryKib, kNewPasses, kNewLanes,
                     salt_field, hash_field);
}

Result<bool, VerifyError> verify(std::string_view password, std::string_view phc) {
  auto parsed = parse(phc);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Comes before params_of, so a well-formed string lacking a salt or hash gives false even when
  // its algorithm is unsupported or its costs are too high.
  if (!parsed->salt || !parsed->hash) return false;
  auto params = params_of(*parsed);
  if (!params) return std::unexpected(std::move(params.error()));
  auto salt = core::base64::decode_unpadded(*parsed->salt);
  if (!salt) return std::unexpected(verification_error("salt is not canonical unpadded base64"));
  // Argon2 mixes the output length into its result, so a shorter hash is not a prefix of a longer
  // one; the recomputation must ask for exactly the stored length.
  const std::size_t output_size = parsed->hash->size();
  if (output_size < 4 || output_size > 64)
    return std::unexpected(
        verification_error(fmt::format("hash length {} outside 4 to 64 bytes", output_size)));
  auto output = run_argon2(password, *salt, *params, output_size);
  if (!output) return std::unexpected(verification_error(output.error()));
  return constant_time_equal(*output, *parsed->hash);
}

std::string verify_error_text(const VerifyError& error) {
  if (error.kind == VerifyFailure::BadFormat)
    return fmt::format("invalid argon2id hash format: {}", error.description);
  return fmt::format("argon2id verification error: {}", error.description);
}

}  // namespace verided::crypto::argon2_phc
