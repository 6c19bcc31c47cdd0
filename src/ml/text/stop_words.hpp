// The built-in English stop-word list of the text vectorizers: 178 lower-case ASCII words,
// the contraction fragments a tokenizer splitting at apostrophes produces ("t", "don",
// "ll") beside the full contractions ("don't"). Membership is exact and case-sensitive.
// Stateless; any thread may call it.
#pragma once

#include <string>
#include <unordered_set>

namespace verided::ml::text {

// A new set of the 178 words on every call, owned by the caller.
std::unordered_set<std::string> english_stop_words();

}  // namespace verided::ml::text
