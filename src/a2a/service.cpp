#include "a2a/service.hpp"

#include "core/blake3.hpp"
#include "core/utf8.hpp"

namespace verided::a2a {

std::string card_etag(const core::json::Json& card) {
  return "\"" + core::blake3_hex(card.dump()).substr(0, 32) + "\"";
}

namespace {

// Whether an If-None-Match list ("a", W/"b", *) names the tag; weak tags compare by value.
bool names_tag(std::string_view list, std::string_view tag) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = core::utf8::trim_white_space(list.substr(0, comma));
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == tag) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

CardReply conditional_card_reply(const core::json::Json& card, std::optional<std::string_view> if_none_match) {
  CardReply reply;
  const std::string tag = card_etag(card);
  reply.headers["etag"] = tag;
  reply.headers["cache-control"] = "public, max-age=300";
  if (if_none_match && names_tag(*if_none_match, tag)) {
    reply.status = 304;
    return reply;
  }
  reply.body = card;
  return reply;
}

}  // namespace verided::a2a
