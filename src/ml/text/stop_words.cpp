/*
 * Supplies the built-in English stop words as a hash set. The words sit in a constant array of
 * views over string literals, and the single function copies them into owned strings, so a caller
 * may change its set without affecting later calls. The array length is part of its type: adding a
 * word without raising it does not compile, while removing one without lowering it leaves an empty
 * view at the end, which would enter the set as an empty string.
 */
#include "ml/text/stop_words.hpp"

#include <array>
#include <string_view>

namespace verided::ml::text {

namespace {

// In ascending byte order.
constexpr std::array<std::string_view, 178> kEnglishStopWords = {
    "a",        "about",     "above",      "after",   "again",   "against", "all",
    "am",       "an",        "and",        "any",     "are",     "aren",    "aren't",
    "as",       "at",        "be",         "because", "been",    "before",  "being",
    "below",    "between",   "both",       "but",     "by",      "can",     "couldn",
    "couldn't", "d",         "did",        "didn",    "didn't",  "do",      "does",
    "doesn",    "doesn't",   "doing",      "don",     "don't",   "down",    "during",
    "each",     "few",       "for",        "from",    "further", "had",     "hadn",
    "hadn't",   "has",       "hasn",       "hasn't",  "have",    "haven",   "haven't",
    "having",   "he",        "her",        "here",    "hers",    "herself", "him",
    "himself",  "his",       "how",        "i",       "if",      "in",      "into",
    "is",       "isn",       "isn't",      "it",      "it's",    "its",     "itself",
    "just",     "ll",        "m",          "ma",      "me",      "mightn",  "mightn't",
    "more",     "most",      "mustn",      "mustn't", "my",      "myself",  "needn",
    "needn't",  "no",        "nor",        "not",     "now",     "o",       "of",
    "off",      "on",        "once",       "only",    "or",      "other",   "our",
    "ours",     "ourselves", "out",        "over",    "own",     "re",      "s",
    "same",     "shan",      "shan't",     "she",     "she's",   "should",  "should've",
    "shouldn",  "shouldn't", "so",         "some",    "such",    "t",       "than",
    "that",     "that'll",   "the",        "their",   "theirs",  "them",    "themselves",
    "then",     "there",     "these",      "they",    "this",    "those",   "through",
    "to",       "too",       "under",      "until",   "up",      "ve",      "very",
    "was",      "wasn",      "wasn't",     "we",      "were",    "weren",   "weren't",
    "what",     "when",      "where",      "which",   "while",   "who",     "whom",
    "why",      "will",      "with",       "won",     "won't",   "wouldn",  "wouldn't",
    "y",        "you",       "you'd",      "you'll",  "you're",  "you've",  "your",
    "yours",    "yourself",  "yourselves",
};

}  // namespace

// Reserving for the whole list first avoids rehashing during the loop. Here emplace constructs
// each string from its view, a conversion that C++ allows only explicitly. A word listed twice in
// the array would be absorbed silently, leaving the set smaller than the array.
std::unordered_set<std::string> english_stop_words() {
  std::unordered_set<std::string> words;
  words.reserve(kEnglishStopWords.size());
  for (std::string_view word : kEnglishStopWords) words.emplace(word);
  return words;
}

}  // namespace verided::ml::text
