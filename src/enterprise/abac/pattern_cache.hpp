// The process-wide cache of the patterns that `regex_match` conditions name. Patterns come
// from request data, so the cache is bounded: the least recently used of more than 1,024
// patterns is evicted (and compiled again if it returns). A pattern that fails to compile
// is cached as a failure. One lock guards look-up and compilation; searching happens on a
// shared handle outside it. Any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "regex/regex.hpp"

namespace verided::enterprise::abac {

inline constexpr std::size_t kPatternCacheCapacity = 1024;

// The compiled pattern, or null when it does not compile.
std::shared_ptr<const regex::Regex> cached_pattern(std::string_view pattern);
// How many patterns the cache holds, and how many compilations it has run.
std::size_t pattern_cache_size();
std::size_t pattern_cache_compilations();

}  // namespace verided::enterprise::abac
