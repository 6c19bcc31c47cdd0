/*
 * Keeps compiled patterns in a list ordered by recency, with a map from pattern text to list node
 * beside it. A hit moves its node to the front; a miss compiles under the same lock, inserts at
 * the front and drops the node at the back once the capacity is passed. The two counters are read
 * under that lock as well.
 */
#include "enterprise/abac/pattern_cache.hpp"

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace verided::enterprise::abac {

namespace {

// Most recently used first; the map points into the list.
struct PatternCache {
  using Entry = std::pair<std::string, std::shared_ptr<const regex::Regex>>;
  std::mutex mu;
  std::list<Entry> order;
  // The keys view the strings inside the list's nodes; splicing moves no string, so a key stays
  // valid as long as its node exists.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
  std::size_t compilations = 0;
};

PatternCache& pattern_cache() {
  static PatternCache* cache = new PatternCache();  // lives for the process, never destroyed
  return *cache;
}

std::shared_ptr<const regex::Regex> compile_pattern(std::string_view pattern) {
  auto compiled = regex::Regex::compile(pattern);
  if (!compiled) return nullptr;
  return std::make_shared<const regex::Regex>(std::move(*compiled));
}

}  // namespace

std::shared_ptr<const regex::Regex> cached_pattern(std::string_view pattern) {
  PatternCache& cache = pattern_cache();
  std::lock_guard lock(cache.mu);
  if (auto hit = cache.index.find(pattern); hit != cache.index.end()) {
    cache.order.splice(cache.order.begin(), cache.order, hit->second);
    return hit->second->second;
  }
  ++cache.compilations;
  cache.order.emplace_front(std::string(pattern), compile_pattern(pattern));
  cache.index.emplace(cache.order.front().first, cache.order.begin());
  if (cache.order.size() > kPatternCacheCapacity) {
    // The map entry goes first because its key views the string that pop_back destroys.
    cache.index.erase(cache.order.back().first);
    cache.order.pop_back();
  }
  return cache.order.front().second;
}

std::size_t pattern_cache_size() {
  PatternCache& cache = pattern_cache();
  std::lock_guard lock(cache.mu);
  return cache.order.size();
}

std::size_t pattern_cache_compilations() {
  PatternCache& cache = pattern_cache();
  std::lock_guard lock(cache.mu);
  return cache.compilations;
}

}  // namespace verided::enterprise::abac
