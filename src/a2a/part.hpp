// A2APart: one content part of an agent-to-agent message or artifact (exactly one of text,
// raw bytes, a URL or a JSON value, with an optional file name, media type and metadata),
// its JSON writer, and the reader of a whole "parts" list from an already parsed JSON value.
//
// The list reader resolves a part that carries several contents by priority (text, raw,
// url, data) instead of refusing it, and passes over optional members of the wrong type.
// Plain values; pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::a2a {

struct A2APart {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Raw {
    std::string bytes;
    friend bool operator==(const Raw&, const Raw&) = default;
  };
  struct Url {
    std::string url;
    friend bool operator==(const Url&, const Url&) = default;
  };
  struct Data {
    core::json::Json data;
    friend bool operator==(const Data&, const Data&) = default;
  };
  std::variant<Text, Raw, Url, Data> content;
  std::optional<std::string> filename;
  std::optional<std::string> media_type;  // JSON member "mediaType"
  std::optional<std::unordered_map<std::string, core::json::Json>> metadata;

  // The parts of a "parts" member, in order; the first failing element fails the whole list.
  static Result<std::vector<A2APart>, std::string> deserialize_list(core::json::Json value);

  friend bool operator==(const A2APart&, const A2APart&) = default;
};

// The content member first ("raw" as padded standard Base64), then "filename" and
// "mediaType" when set, then "metadata" when it holds at least one member.
void write_json(std::string& out, const A2APart& part);
// The same form as a JSON object.
core::json::Json part_to_json(const A2APart& part);
// One part, by the rules of the list reader.
Result<A2APart, std::string> read_part(const core::json::Json& value);

// Strict padded standard Base64 with the decoder's texts: "Invalid symbol {byte}, offset
// {pos}.", "Invalid input length: {n}", "Invalid padding", "Invalid last symbol {byte},
// offset {pos}.".
Result<std::string, std::string> decode_part_base64(std::string_view text);

}  // namespace verided::a2a
