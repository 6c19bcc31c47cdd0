#include "zarn/internal/money_keys.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/control_chars.hpp"
#include "core/name_matching.hpp"

namespace verided::zarn::money_keys {

namespace {

enum class Part : unsigned char { Money, Minor, MinorMarker, Price, PerUnit, Record, Total, Quantity, Filler };

struct Known {
  std::string_view word;
  Part part;
};

// Record nouns may hold a record (payment.amount); the other money words name the number itself.
constexpr Known kKnown[] = {
    {"amount", Part::Money},      {"amt", Part::Money},        {"total", Part::Total},      {"subtotal", Part::Total},
    {"sum", Part::Total},         {"price", Part::Price},      {"cost", Part::Money},       {"fee", Part::Money},
    {"value", Part::Money},       {"spend", Part::Money},      {"spending", Part::Money},   {"budget", Part::Money},
    {"balance", Part::Money},     {"fare", Part::Money},       {"tax", Part::Money},        {"salary", Part::Money},
    {"wage", Part::Money},        {"money", Part::Money},      {"cash", Part::Money},       {"funds", Part::Money},
    {"payment", Part::Record},    {"charge", Part::Record},    {"refund", Part::Record},    {"deposit", Part::Record},
    {"payout", Part::Record},     {"withdrawal", Part::Record},
    {"usd", Part::Money},         {"eur", Part::Money},        {"gbp", Part::Money},        {"jpy", Part::Money},
    {"chf", Part::Money},         {"cny", Part::Money},        {"inr", Part::Money},        {"cad", Part::Money},
    {"aud", Part::Money},         {"dollar", Part::Money},     {"euro", Part::Money},
    {"cent", Part::Minor},        {"pence", Part::Minor},      {"penny", Part::Minor},      {"pennies", Part::Minor},
    {"minor", Part::MinorMarker},
    {"units", Part::Quantity},    {"unit", Part::PerUnit},      {"per", Part::PerUnit},      {"each", Part::PerUnit},
    {"quantity", Part::Quantity}, {"quantities", Part::Quantity}, {"qty", Part::Quantity},
    {"grand", Part::Filler},      {"sub", Part::Filler},       {"net", Part::Filler},       {"gross", Part::Filler},
    {"max", Part::Filler},        {"min", Part::Filler},       {"base", Part::Filler},      {"item", Part::Filler},
    {"line", Part::Filler},       {"order", Part::Filler},     {"tx", Part::Filler},        {"txn", Part::Filler},
    {"transaction", Part::Filler}, {"in", Part::Filler},       {"of", Part::Filler},
};

// Last words that describe the money rather than hold it.
constexpr std::string_view kDescriptors[] = {"currency", "id",     "ids",    "name",   "type", "kind",
                                             "code",     "description", "label", "note", "notes",
                                             "method",   "status", "ref",    "reference", "key", "format",
                                             "count",    "date",   "time",   "url"};

struct Vocabulary {
  std::vector<std::pair<std::string, Part>> parts;  // skeletons, plurals included
  std::vector<std::string> descriptors;
};

const Vocabulary& vocabulary() {
  static const Vocabulary v = [] {
    Vocabulary out;
    for (const auto& [word, part] : kKnown) {
      for (const std::string_view ending : {"", "s", "es"}) {
        out.parts.emplace_back(core::name_matching::skeleton_form(std::string(word) + std::string(ending)), part);
      }
    }
    for (const std::string_view word : kDescriptors) {
      out.descriptors.push_back(core::name_matching::skeleton_form(word));
    }
    return out;
  }();
  return v;
}

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }

enum class CapitalI : bool { Splits, Kept };

// The key with a space at each camelCase hump: "totalAmount" -> "total Amount", "USDAmount" ->
// "USD Amount". With CapitalI::Kept, a capital I after a small letter does not split the word.
std::string split_humps(std::string_view key, CapitalI capital_i = CapitalI::Splits) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (i > 0 && upper(c)) {
      const char before = key[i - 1];
      const bool after_lower = lower(before) || (before >= '0' && before <= '9');
      const bool acronym_end = upper(before) && i + 1 < key.size() && lower(key[i + 1]);
      const bool kept_i = capital_i == CapitalI::Kept && c == 'I' && lower(before);
      if ((after_lower || acronym_end) && !kept_i) out += ' ';
    }
    out += c;
  }
  return out;
}

// The words of a text: ASCII characters other than letters separate them (the folding has
// turned fullwidth separators into ASCII ones); other characters belong to the word.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    const bool ascii_separator = static_cast<unsigned char>(c) < 0x80 && !lower(c) && !upper(c);
    if (!ascii_separator) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The skeletons of a key's folded words: each word folded, then taken by its skeleton.
std::vector<std::string> folded_skeletons(std::string_view key) {
  std::vector<std::string> skeletons;
  for (const std::string& word : words_of(core::name_matching::comparison_form(split_humps(key))))
    skeletons.push_back(core::name_matching::skeleton_form(word));
  return skeletons;
}

// The skeletons of the key's words as written, case kept until the skeleton is taken, so that
// a capital I reads as the l it is drawn like; no hump is cut at such an I.
std::vector<std::string> written_skeletons(std::string_view key) {
  return words_of(core::name_matching::reading_forms(split_humps(key, CapitalI::Kept)).written_skeleton);
}

// The key with each small l of a capitals word written as the capital I it is drawn like
// ("PRlCE" -> "PRICE", "AMOUNT_TOTAl" -> "AMOUNT_TOTAI"). A word is a run of ASCII letters; it is
// a capitals word when it holds two capitals or more and no small letter but l. Mixed-case
// words keep their l ("Total", "totalAmount").
std::string capitals_read(std::string_view key) {
  std::string out(key);
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = start;
    std::size_t capitals = 0;
    bool other_small = false;
    while (end < out.size() && (lower(out[end]) || upper(out[end]))) {
      capitals += upper(out[end]) ? 1 : 0;
      other_small = other_small || (lower(out[end]) && out[end] != 'l');
      ++end;
    }
    if (capitals >= 2 && !other_small) {
      for (std::size_t i = start; i < end; ++i) {
        if (out[i] == 'l') out[i] = 'I';
      }
    }
    start = end == start ? end + 1 : end;
  }
  return out;
}

// The parts a skeleton is made of, when it is wholly a run of known parts; empty otherwise.
std::vector<Part> parts_of(const std::string& skeleton) {
  const auto& parts = vocabulary().parts;
  // reach[i]: the parts of one reading of skeleton[0, i), when there is one.
  std::vector<std::optional<std::vector<Part>>> reach(skeleton.size() + 1);
  reach[0].emplace();
  for (std::size_t i = 0; i < skeleton.size(); ++i) {
    if (!reach[i]) continue;
    for (const auto& [text, part] : parts) {
      if (skeleton.compare(i, text.size(), text) != 0 || reach[i + text.size()]) continue;
      reach[i + text.size()] = *reach[i];
      reach[i + text.size()]->push_back(part);
    }
  }
  return reach.back().value_or(std::vector<Part>{});
}

bool describes(const std::string& skeleton) {
  const auto& d = vocabulary().descriptors;
  return std::find(d.begin(), d.end(), skeleton) != d.end();
}

void take(KeyReading& reading, Part part) {
  switch (part) {
    case Part::Money: case Part::Total: reading.money = true; break;
    case Part::Minor: reading.money = reading.minor_units = true; break;
    case Part::MinorMarker: reading.minor_units = true; break;
    case Part::Price: reading.money = reading.per_unit = true; break;
    case Part::PerUnit: reading.per_unit = true; break;
    case Part::Record: reading.money = reading.record = true; break;
    case Part::Quantity: reading.quantity = true; break;
    case Part::Filler: break;
  }
}

}  // namespace

namespace {

KeyReading read_skeletons(const std::vector<std::string>& skeletons) {
  if (skeletons.empty()) return {};
  if (describes(skeletons.back())) return {};
  KeyReading reading;
  bool total = false;
  for (const std::string& skeleton : skeletons) {
    for (const Part part : parts_of(skeleton)) {
      take(reading, part);
      total = total || part == Part::Total;
    }
  }
  if (reading.money) {
    reading.quantity = false;
    // A total already counts every unit; a price is the amount of one.
    reading.per_unit = reading.per_unit && !total;
  } else {
    reading.minor_units = reading.per_unit = false;
  }
  return reading;
}

}  // namespace

// A key is read by its folded words; when that finds no money, it is read again as written,
// where a capital I (ASCII or fullwidth) is the l a reader takes it for ("totaI" is "total",
// not "tota" and "i"), and then with each small l of a capitals word read as the capital I it
// is drawn like ("PRlCE" is "PRICE"). Money found any way is money: holding an amount that was
// none costs an approval, passing one that was money costs the limit.
KeyReading read_key(std::string_view key) {
  // The readings below compare the key without its controls; an escape sequence inside it
  // ("amo\x1b[0munt") would leave residue that reads as no money word. No key of honest
  // arguments holds one, so such a key is read as money: a number counts, anything else holds
  // the call for a person.
  if (core::utf8::name_holds_control(key)) return KeyReading{.money = true, .record = true};
  KeyReading reading = read_skeletons(folded_skeletons(key));
  if (reading.money) return reading;
  KeyReading written = read_skeletons(written_skeletons(key));
  if (written.money) return written;
  KeyReading capitals = read_skeletons(folded_skeletons(capitals_read(key)));
  return capitals.money || capitals.quantity ? capitals : reading;
}

}  // namespace verided::zarn::money_keys
