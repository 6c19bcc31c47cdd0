// The reasons a URL or a host does not parse. Plain enumeration values; the
// messages are the texts callers quote (for example "relative URL without a base").
#pragma once

#include <string_view>

namespace verided::url {

enum class ParseError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  Overflow,
};

std::string_view message(ParseError error);

}  // namespace verided::url
