/*
 * Maps a domain name to the ASCII form used in URL hosts. domain_to_ascii lower-cases plain ASCII
 * names itself and hands names with non-ASCII bytes or an "xn--" label to one shared ICU object.
 * Neither route refuses characters such as a space or '/', so the caller has to check the result
 * for them.
 */
#include "url/idna.hpp"

#include <unicode/uidna.h>

#include "core/utf8.hpp"
#include "url/internal/ascii.hpp"

namespace verided::url {

namespace {

// Hyphen placement and DNS lengths are not checked for URL hosts.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                         UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // Opened once; ICU allows concurrent use of one UIDNA object.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    // A failed open is remembered as null for the life of the process: names that need ICU are
    // then refused, while plain ASCII names still work.
    return U_FAILURE(status) ? nullptr : p;
  }();
  return idna;
}

// An ASCII name none of whose labels starts with "xn--" maps to its lower-case
// form; ICU is needed only for the rest.
bool needs_uts46(std::string_view domain) {
  bool label_start = true;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    auto b = static_cast<unsigned char>(domain[i]);
    if (b >= 0x80) return true;
    if (label_start && i + 4 <= domain.size() && detail::ascii_lower(domain[i]) == 'x' &&
        detail::ascii_lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
    // Only a dot starts a new label, so "a.XN--b" is sent to ICU but "axn--b" is not.
    label_start = domain[i] == '.';
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_uts46(domain)) {
    result.reserve(domain.size());
    for (char c : domain) result += detail::ascii_lower(c);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    std::string input;
    if (!core::utf8::is_valid(domain)) {
      input = core::utf8::replace_invalid(domain);
      // From here the view points into `input`, which must therefore outlive the ICU call below.
      domain = input;
    }
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
    result.resize(domain.size() * 4 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(),
                                              static_cast<int32_t>(domain.size()), result.data(),
                                              static_cast<int32_t>(result.size()), &info, &status);
      // On overflow ICU returns the length it needs, so one retry at that size is enough; a second
      // overflow falls through to the failure test.
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        result.resize(static_cast<std::size_t>(length));
        continue;
      }
      // ICU reports a bad name in info.errors while status still signals success, so both must be
      // tested.
      if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
      result.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  // A name made only of ignored characters, such as a soft hyphen, maps to nothing, and the
  // empty-label error is masked out above.
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace verided::url
