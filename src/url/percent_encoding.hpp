// Percent-encoding and -decoding of UTF-8 text with the URL Standard's encode
// sets. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::url {

// Each set contains the one above it, except Fragment and Query, which both
// extend C0Control.
enum class EncodeSet {
  C0Control,         // C0 controls and every non-ASCII byte
  Fragment,          // + space " < > `
  Query,             // + space " # < >
  SpecialQuery,      // Query + '
  Path,              // Query + ? ^ ` { }
  Userinfo,          // Path + / : ; = @ [ \ ] |
  Component,         // Userinfo + $ % & + ,
  FormUrlencoded,    // Component + ! ' ( ) ~
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `input` to `out`, writing every byte of the set as %XX (upper-case hex).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
std::string percent_encode(std::string_view input, EncodeSet set);

// Replaces each %XX with its byte; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view input);

// A value of application/x-www-form-urlencoded text: "+" is a space, then as
// percent_decode.
std::string form_decode(std::string_view input);

}  // namespace verided::url
