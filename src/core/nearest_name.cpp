#include "core/nearest_name.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace verided::core {

namespace {

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto seq = utf8::next(text, i);
    out.push_back(seq.valid ? seq.scalar : U'\uFFFD');
    i += seq.length;
  }
  return out;
}

std::size_t levenshtein(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool contains_either(std::string_view a, std::string_view b) {
  return a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos;
}

// Case is the commonest slip: names are compared with ASCII letters in lower case.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The name with the separators "_", "-" and " " and surrounding white space dropped: the
// same for "retentionDays", "retention-days" and "retention_days " once lower-cased.
std::string without_separators(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '_' && c != '-' && c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) { return levenshtein(scalars(a), scalars(b)); }

// A name longer than any a person misspells is not compared: the distance costs its length
// times each known name's, and the text may come from outside.
constexpr std::size_t kLongestCompared = 256;

std::vector<std::string_view> nearest_names(std::string_view unknown, std::span<const std::string_view> known,
                                            std::size_t limit) {
  if (unknown.size() > kLongestCompared) return {};
  // (rank, position in known): 0 the same name but for case and separators, 1 one name
  // inside the other, then 1 + the edit distance.
  std::vector<std::pair<std::size_t, std::size_t>> ranked;
  const std::string wanted = lower_ascii(unknown);
  if (wanted.empty()) return {};
  const std::string wanted_bare = without_separators(wanted);
  const std::vector<char32_t> wanted_scalars = scalars(wanted);  // decoded once, not once per known name
  for (std::size_t k = 0; k < known.size(); ++k) {
    const std::string candidate = lower_ascii(known[k]);
    if (candidate.empty()) continue;
    if (!wanted_bare.empty() && without_separators(candidate) == wanted_bare) {
      ranked.emplace_back(0, k);
      continue;
    }
    if (contains_either(wanted, candidate)) {
      ranked.emplace_back(1, k);
      continue;
    }
    const std::size_t distance = levenshtein(wanted_scalars, scalars(candidate));
    const std::size_t bound = std::max<std::size_t>(2, std::min(unknown.size(), candidate.size()) / 3);
    if (distance <= bound) ranked.emplace_back(1 + distance, k);
  }
  std::stable_sort(ranked.begin(), ranked.end());
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < ranked.size() && out.size() < limit; ++i) out.push_back(known[ranked[i].second]);
  return out;
}

}  // namespace verided::core
