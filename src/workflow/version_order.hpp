// The ordering of workflow version texts: dot-separated components compared as unsigned
// 64-bit numbers, so "1.9" precedes "1.10". A component that is not a plain decimal
// number (an optional single "+" then digits) or does not fit counts as 0. Pure; any thread.
#pragma once

#include <string_view>

namespace verided::workflow {

// True when version `a` orders strictly before version `b`. Component lists compare
// element by element; a list that is a prefix of the other precedes it ("1.2" before
// "1.2.0").
bool version_precedes(std::string_view a, std::string_view b);

}  // namespace verided::workflow
