/*
 * Checks passwords against Argon2 PHC strings and makes new ones. `verify` parses the string into
 * a `Phc`, holds its costs to upper bounds, recomputes the hash with those costs and that salt,
 * and compares the two in constant time. `hash_password` runs the same computation with fixed
 * costs and a fresh salt, then writes the fields in the order the parser reads them. A wrong
 * password is a plain false; errors are kept for strings or inputs that cannot be checked.
 */
#include "nodes/auth/internal/argon2_phc.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <argon2.h>
#include <fmt/format.h>

#include "nodes/auth/internal/auth_support.hpp"

namespace verided::nodes::auth::argon2 {

namespace {

// Costs for new hashes only; 19456 KiB is 19 MiB. `verify` takes its costs from the stored string,
// so changing these does not alter how existing hashes are recomputed.
constexpr std::uint32_t kNewMemoryKib = 19456;
constexpr std::uint32_t kNewPasses = 2;
constexpr std::uint32_t kNewLanes = 1;
constexpr std::size_t kNewOutputLen = 32;
constexpr std::size_t kMaxOutputLen = 1024;

// Salt and hash are optional because a string may end after its parameters and still parse. Code
// that reads them must first test that they are there.
struct Phc {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t memory = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::optional<std::string> salt;
  std::optional<std::string> hash;
};

// Empty pieces are kept, so the leading '$' yields the empty first part that `parse` demands. The
// views point into `text`, which must outlive them.
std::vector<std::string_view> split_dollar(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find('$', start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<std::uint32_t> read_number(std::string_view text) {
  std::uint64_t v = 0;
  // Ten digits are enough for UINT32_MAX and cannot overflow the 64-bit `v`, so the range test
  // below sees the true value: 4294967296 is read in full and then refused.
  if (text.empty() || text.size() > 10) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must use up the whole text, so "12x" is refused rather than read as 12.
  if (ec != std::errc{} || end != text.data() + text.size() || v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

using Parsed = Result<Phc, VerifyError>;

// Format means the text does not read as a PHC string; Verify means it reads but names something
// unsupported, exceeds a bound or is refused by libargon2.
VerifyError format_error(std::string detail) { return {VerifyFailure::Format, std::move(detail)}; }
VerifyError verify_error(std::string detail) { return {VerifyFailure::Verify, std::move(detail)}; }

// "m=..,t=..,p=.." in that order.
Result<void, VerifyError> read_params(std::string_view text, Phc& phc) {
  const char names[3] = {'m', 't', 'p'};
  std::uint32_t* slots[3] = {&phc.memory, &phc.passes, &phc.lanes};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Three characters are the least an item can have: name, '=' and one digit. "m=19456,t=2,p=1"
    // fills 19456, 2 and 1, while "t=2,m=19456,p=1" fails at its first item.
    if (item.size() < 3 || item[0] != names[i] || item[1] != '=')
      return std::unexpected(format_error("expected the parameters m, t and p"));
    const auto n = read_number(item.substr(2));
    if (!n) return std::unexpected(format_error(fmt::format("parameter {} is not a decimal number", names[i])));
    *slots[i] = *n;
    if (i < 2 && comma == std::string_view::npos) return std::unexpected(format_error("expected the parameters m, t and p"));
    start = comma + 1;
    if (i == 2 && comma != std::string_view::npos) return std::unexpected(format_error("unexpected parameter after p"));
  }
  return {};
}

Parsed parse(std::string_view text) {
  const std::vector<std::string_view> parts = split_dollar(text);
  // "", algorithm, [v=..], params, [salt, [hash]]
  if (parts.size() < 3 || !parts[0].empty()) return std::unexpected(format_error("not a PHC string"));
  Phc phc;
  if (parts[1] == "argon2id") {
    phc.type = Argon2_id;
  } else if (parts[1] == "argon2i") {
    phc.type = Argon2_i;
  } else if (parts[1] == "argon2d") {
    phc.type = Argon2_d;
  } else {
    return std::unexpected(verify_error(fmt::format("unsupported algorithm identifier '{}'", parts[1])));
  }
  std::size_t next = 2;
  if (parts[next].starts_with("v=")) {
    const auto v = read_number(parts[next].substr(2));
    if (!v) return std::unexpected(format_error("the version is not a decimal number"));
    if (*v != ARGON2_VERSION_10 && *v != ARGON2_VERSION_13)
      return std::unexpected(verify_error(fmt::format("unsupported version {}", *v)));
    phc.version = *v;
    ++next;
  }
  // Reached by a string that ends at its version, such as "$argon2id$v=19"; without this test the
  // next line would index past the end of `parts`.
  if (next >= parts.size()) return std::unexpected(format_error("missing parameters"));
  if (auto params = read_params(parts[next], phc); !params) return std::unexpected(params.error());
  ++next;
  // At most salt and hash may follow the parameters: six parts in all with a version field, five
  // without.
  if (parts.size() > next + 2) return std::unexpected(format_error("too many fields"));
  if (next < parts.size()) {
    auto salt = base64_std_nopad_decode(parts[next]);
    if (!salt) return std::unexpected(format_error("the salt is not unpadded Base64"));
    phc.salt = std::move(*salt);
    ++next;
  }
  if (next < parts.size()) {
    auto hash = base64_std_nopad_decode(parts[next]);
    if (!hash) return std::unexpected(format_error("the hash is not unpadded Base64"));
    phc.hash = std::move(*hash);
  }
  return phc;
}

// The costs come from the string, so they are capped before `compute` spends memory or time on
// them. Only upper limits are tested here; values too small for Argon2 come back as libargon2's
// own error. `phc.hash` must hold a value.
Result<void, VerifyError> check_bounds(const Phc& phc) {
  if (phc.memory > kMaxMemoryKib)
    return std::unexpected(verify_error(fmt::format("memory cost {} KiB exceeds the bound of {} KiB", phc.memory, kMaxMemoryKib)));
  if (phc.passes > kMaxPasses)
    return std::unexpected(verify_error(fmt::format("time cost {} exceeds the bound of {}", phc.passes, kMaxPasses)));
  if (phc.lanes > kMaxLanes)
    return std::unexpected(verify_error(fmt::format("parallelism {} exceeds the bound of {}", phc.lanes, kMaxLanes)));
  if (phc.hash->size() > kMaxOutputLen)
    return std::unexpected(verify_error(fmt::format("hash length {} exceeds the bound of {}", phc.hash->size(), kMaxOutputLen)));
  return {};
}

// The raw Argon2 output; the error is libargon2's description.
Result<std::string, std::string> compute(argon2_type type, std::uint32_t version, std::uint32_t memory,
                                         std::uint32_t passes, std::uint32_t lanes, std::string_view salt,
                                         std::string_view password, std::size_t out_len) {
  std::string out(out_len, '\0');
  argon2_context ctx{};
  ctx.out = reinterpret_cast<std::uint8_t*>(out.data());
  ctx.outlen = static_cast<std::uint32_t>(out_len);
  // The context wants mutable pointers, but with the default flags libargon2 does not wipe the
  // password or write to it, so casting away const is sound.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = passes;
  ctx.m_cost = memory;
  ctx.lanes = lanes;
  // Lanes shape the result, threads only how it is computed, so one thread gives the same hash for
  // any lane count.
  ctx.threads = 1;
  ctx.version = version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, type);
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  return out;
}

}  // namespace

Result<bool, VerifyError> verify(std::string_view phc_text, std::string_view password) {
  auto phc = parse(phc_text);
  if (!phc) return std::unexpected(std::move(phc.error()));
  // A string without salt or hash matches no password. This must come before `check_bounds`, which
  // dereferences the hash.
  if (!phc->salt || !phc->hash) return false;
  // `compute` narrows the length to 32 bits, so a longer password would otherwise be hashed with a
  // wrapped length.
  if (password.size() > UINT32_MAX) return std::unexpected(verify_error("the password is longer than Argon2 accepts"));
  if (auto bounds = check_bounds(*phc); !bounds) return std::unexpected(std::move(bounds.error()));
  auto out = compute(phc->type, phc->version, phc->memory, phc->passes, phc->lanes, *phc->salt, password,
                     phc->hash->size());
  if (!out) return std::unexpected(verify_error(std::move(out.error())));
  return constant_time_equal(*out, *phc->hash);
}

std::string hash_password(std::string_view password) {
  const std::string salt = random_bytes(16);
  auto out = compute(Argon2_id, ARGON2_VERSION_13, kNewMemoryKib, kNewPasses, kNewLanes, salt, password, kNewOutputLen);
  // The return type has no room for an error, so a failure ends the process rather than handing
  // back a string that is not a hash.
  if (!out) {
    std::fprintf(stderr, "verided: argon2id hashing failed: %s\n", out.error().c_str());
    std::abort();
  }
  // Padding is stripped below because `parse` takes unpadded Base64 only: the 16-byte salt shrinks
  // from 24 characters to 22, the 32-byte hash from 44 to 43.
  std::string b64salt = base64_std(salt);
  std::string b64hash = base64_std(*out);
  while (!b64salt.empty() && b64salt.back() == '=') b64salt.pop_back();
  while (!b64hash.empty() && b64hash.back() == '=') b64hash.pop_back();
  return fmt::format("$argon2id$v=19$m={},t={},p={}${}${}", kNewMemoryKib, kNewPasses, kNewLanes, b64salt, b64hash);
}

}  // namespace verided::nodes::auth::argon2
