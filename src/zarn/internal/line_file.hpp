// The durable line file under the audit stores and the evidence sink: one record per line,
// each append a single write of the record and its line feed followed by fsync, under an
// exclusive flock so that two processes appending to one file never interleave and never
// take the other's row in progress for a torn tail. A file is created owner-only (0600) and
// an existing one is brought to that mode.
//
// A torn tail (the unterminated last line a crash leaves) would, once something is appended
// after it, become a middle line and make every later read refuse the file. So an append
// that finds one moves its bytes, with their offset, to "<file>.torn" (one line per tail:
// {"offset":N,"length":L,"bytes_base64":"..."}), truncates the file to its last line feed and
// logs a warning before writing. A tail that is in fact a whole record whose line feed is
// missing only gets its line feed.
//
// Callers serialise appends through one object with their own lock; reads take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::zarn::line_file {

// An operating-system failure as shown in messages: "No such file or directory (os error 2)",
// or one of the fixed texts below (code 0).
struct IoFailure {
  int code = 0;
  std::string text;
};

inline constexpr std::string_view kShortWrite = "failed to write whole buffer";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

IoFailure os_failure(int code);

// Where an append's torn-tail warning goes.
struct TornTailLog {
  std::string_view target;
  std::string_view message;
};

// Opens the file for appending (creating it 0600) and closes it again: an unusable location
// fails here rather than at the first append.
Result<void, IoFailure> ensure_file(const std::string& path);

// Appends `record` and a line feed durably. `is_whole_record` judges an unterminated tail.
Result<void, IoFailure> append_line(const std::string& path, std::string_view record,
                                    const std::function<bool(std::string_view)>& is_whole_record,
                                    const TornTailLog& log);

// One line of a file: its bytes without the line feed (and without a carriage return before
// it), and whether a line feed ended it.
struct Line {
  std::string_view text;
  bool terminated = true;
  bool utf8 = true;  // false only for an unterminated last line
};

// Calls `on_line` for every line in file order, reading through an 8 KiB buffer; stops early
// when it returns false. A terminated line that is not UTF-8 fails with kNotUtf8; the
// unterminated last line is handed over as it is (a crash may have cut a character in two).
Result<void, IoFailure> read_lines(const std::string& path, const std::function<bool(const Line&)>& on_line);

}  // namespace verided::zarn::line_file
