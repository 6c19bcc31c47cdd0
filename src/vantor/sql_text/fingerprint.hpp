// The SQL fingerprint: how events name a statement without carrying its text.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::vantor {

// "sql=" + the first word upper-cased (or "<EMPTY>") + "+len=" + the byte length + "+h=" +
// the low 32 bits of SipHash-1-3 (zero key) over the bytes and one 0xFF, as eight hex digits.
std::string sql_fingerprint(std::string_view sql);

}  // namespace verided::vantor
