/*
 * Derives the agent card's entity tag from its JSON text; the double quotes belong to the returned
 * value.
 */
#include "a2a/service.hpp"

#include "core/digest.hpp"
#include "core/json/writer.hpp"

namespace verided::a2a {

std::string card_etag(const core::json::Json& card) {
  return "\"" + core::sha256_hex(core::json::to_text(card)) + "\"";
}

}  // namespace verided::a2a
