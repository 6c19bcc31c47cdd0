// The JSON reader: a tokenizer over a byte buffer that reads text into Values, Json
// documents or declared records (see record.hpp), with exact error texts and positions.
//
// Positions: the line is 1 + the number of line feeds before the position, the column the
// number of bytes since the last line feed. An error found while looking at a byte is
// reported at that byte (counted from 1); an error found after consuming bytes at the end of
// what was consumed; at the end of the text both are the end. A Reader is single-threaded;
// the free functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::core::json {

// Reads one JSON value, followed only by whitespace, into a Value: integers within int64
// become Integer, every other number Float; a repeated object member keeps the last value.
Result<Value, Error> read_value(std::string_view text);
// The same into a generic document: numbers keep their form (int64, uint64 or double).
Result<Json, Error> parse(std::string_view text);
// The same, each double also keeping the text it was read from (Json::float_text); a number
// beyond the double range is kept too, as an infinity of its sign with its text.
Result<Json, Error> parse_keeping_number_text(std::string_view text);

// A number as read: without fraction or exponent within int64 -> Int, above it up to
// uint64 max -> UInt, anything else -> Float (correctly rounded).
struct Number {
  enum class Kind : std::uint8_t { Int, UInt, Float };
  Kind kind = Kind::Int;
  union {
    std::int64_t i;
    std::uint64_t u;
    double f;
  };
  // An integer literal beyond the 64-bit ranges, kept as the nearest Float: its text, so
  // that an integer field can refuse it as the out-of-range integer it is.
  std::string_view big_integer;
  Number() : i(0) {}
  // "integer `5`", "integer `-5`", "floating point `3.0`": how type errors name it.
  std::string unexpected() const;
  bool is_integer_literal() const { return kind != Kind::Float || !big_integer.empty(); }
};

// Syntax error texts.
namespace msg {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
// What a Value reader names when the input is no form of Value at all.
inline constexpr std::string_view kValueExpectation =
    "a valid Value (null, bool, integer, float, string, array, or object)";
}  // namespace msg

// The tokenizer. Every reading step returns true on success; on failure it returns false
// and error() holds the positioned error. The text must outlive the reader.
class Reader {
 public:
  // Arrays and objects may nest this deep; one more level fails.
  static constexpr int kMaxDepth = 127;

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips whitespace and returns the next byte, or -1 at the end of the text.
  int peek() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
        return static_cast<unsigned char>(c);
      }
      ++pos_;
    }
    return -1;
  }
  void bump() { ++pos_; }
  std::size_t pos() const { return pos_; }
  // Moves back to a position taken earlier with pos() at the same nesting depth, for a
  // reader that must look at an object twice (a tag that may stand anywhere in it).
  void seek(std::size_t pos) { pos_ = pos; }
  std::string_view text() const { return text_; }

  // Fails at the byte about to be read (or at the end).
  bool fail_peek(std::string_view message);
  // Fails after the bytes consumed so far.
  bool fail_here(std::string_view message);
  const Error& error() const { return error_; }
  Error take_error() { return std::move(error_); }

  // Call before consuming '[' or '{' (fails "recursion limit exceeded" at it), and
  // leave_nested once the container is closed.
  bool enter_nested();
  void leave_nested() { ++remaining_depth_; }

  // After the opening quote: reads the rest of a string. The view points into the text or
  // into the reader's scratch buffer and lives until the next string is read.
  bool parse_string(std::string_view& out);
  // At '-' or a digit.
  bool parse_number(Number& out);
  // After the first letter of true/false/null: the remaining letters.
  bool parse_ident(std::string_view rest);

  // Reads any value, validating it, and discards it.
  bool skip_value();
  bool read_value(Value& out);
  bool read_json(Json& out);

  // Fails with "invalid type: <what comes next>, expected <expected>", reading a scalar to
  // name it (the position is then after it) or naming a container without entering it.
  bool invalid_type(std::string_view expected);

  // Sequences, after '[' was consumed. `first` starts true; on success `more` tells whether
  // an element follows (positioned at it).
  bool seq_next(bool& first, bool& more);
  // Consumes the closing bracket of a sequence whose reader stopped taking elements.
  bool seq_end();
  // Objects, after '{' was consumed: finds the next key (`more` false at the closing brace).
  bool map_next_key(bool& first, bool& more, std::string_view& key);
  // Between a key and its value.
  bool map_colon();
  // Consumes the closing brace.
  bool map_end();

  // After the top-level value: only whitespace may follow.
  bool finish();

  // Set when the text was rendered from a document (a dictionary handed in) rather than
  // received: the readers that word a fault differently for a document ask for it.
  void set_value_form(bool on) { value_form_ = on; }
  bool value_form() const { return value_form_; }

  // Whether read_json keeps, beside each double, the text it was read from.
  void set_keep_number_text(bool on) { keep_number_text_ = on; }

 private:
  Error error_at(std::size_t end, std::string_view message) const;
  bool parse_escape(std::string& scratch);
  bool read_hex4(std::uint32_t& out);
  bool scan_number(bool& is_float);
  SharedText make_key(std::string_view key);
  template <class Out>
  bool parse_any(Out& out);
  template <class Out>
  bool parse_array(Out& out);
  template <class Out>
  bool parse_object(Out& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kMaxDepth + 1;
  bool value_form_ = false;
  bool keep_number_text_ = false;
  std::string scratch_;
  Error error_;
  // Elements and members of the containers being read, shared by all nesting levels.
  std::vector<Value> value_stack_;
  ValueMap::Entries entry_stack_;
  // Recently read object keys: records in arrays repeat their keys, and sharing one text
  // per key saves an allocation for each repetition.
  std::vector<SharedText> key_cache_;
};

}  // namespace verided::core::json
