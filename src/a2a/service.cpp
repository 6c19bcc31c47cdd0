#include "a2a/service.hpp"

#include "core/blake3.hpp"

namespace verided::a2a {

std::string card_etag(const core::json::Json& card) {
  return "\"" + core::blake3_hex(card.dump()).substr(0, 32) + "\"";
}

}  // namespace verided::a2a
