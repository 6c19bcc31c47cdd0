// A trust ledger entry as the planning layer reads it: the hash-linked entry and its content,
// a union of the three trust records an entry can hold (Evidence, TrustBlock,
// PolicyDecision), given only as {"<Name>":<body>}.
//
// The trust records themselves are not typed here yet: the content keeps its body as a JSON
// value tree, read by read_ledger_content_body, the one place the trust records' own
// readers take over when they exist. The union rules around the body (a bare name, an
// unknown name, a second member) are fixed here and do not change with them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::pellix::agents {

struct LedgerEntryContent {
  enum class Kind : std::uint8_t { Evidence, TrustBlock, PolicyDecision };
  static constexpr std::array<std::string_view, 3> kKindNames = {"Evidence", "TrustBlock", "PolicyDecision"};

  Kind kind = Kind::Evidence;
  core::json::Json body;  // the trust record's own JSON form

  std::string to_json() const;
  static Result<LedgerEntryContent, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const LedgerEntryContent&, const LedgerEntryContent&) = default;
};

// Just inside the content object's opening brace: reads the variant name and its body into
// `out`, leaving the reader before the closing brace (or whatever follows the body).
bool read_ledger_content_body(core::json::Reader& r, LedgerEntryContent& out);

struct LedgerEntry {
  std::string entry_id;
  std::uint64_t sequence = 0;
  std::optional<std::string> prev_entry_hash;  // none for the first entry of a ledger
  std::string entry_hash;
  LedgerEntryContent content;
  std::string nonce;

  std::string to_json() const;
  static Result<LedgerEntry, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
  static constexpr auto json_record() {
    using R = LedgerEntry;
    namespace j = core::json;
    return j::record<R>("LedgerEntry", j::required("entry_id", &R::entry_id), j::required("sequence", &R::sequence),
                        j::optional_member("prev_entry_hash", &R::prev_entry_hash),
                        j::required("entry_hash", &R::entry_hash), j::required("content", &R::content),
                        j::required("nonce", &R::nonce));
  }
};

void write_json(std::string& out, const LedgerEntryContent& content);
void write_json(std::string& out, const LedgerEntry& entry);

// The verdict of an LLM judge: "pass", "fail" or "pending".
enum class JudgeVerdict : std::uint8_t { Pass, Fail, Pending };
inline constexpr std::array<std::string_view, 3> kJudgeVerdictNames = {"pass", "fail", "pending"};
void write_json(std::string& out, JudgeVerdict verdict);

}  // namespace verided::pellix::agents

namespace verided::core::json {

// {"<Name>":<body>} only: a bare known name is "invalid type: unit variant, expected newtype
// variant", any other value, an empty object and a second member "expected value".
template <>
struct FieldReader<pellix::agents::LedgerEntryContent> {
  static bool read(Reader& r, pellix::agents::LedgerEntryContent& out);
};

template <>
struct EnumNames<pellix::agents::JudgeVerdict> {
  static constexpr auto kNames = pellix::agents::kJudgeVerdictNames;
};

}  // namespace verided::core::json
