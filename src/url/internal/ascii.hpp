// ASCII case folding for the URL sources: hosts, schemes and the "xn--" prefix compare
// and lower only ASCII letters. Pure; safe on any thread.
#pragma once

namespace verided::url::detail {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace verided::url::detail
