#include "sql/internal/pg_keywords.hpp"

#include <libpq-fe.h>

#include <string>
#include <vector>

namespace verided::sql::detail {

namespace {

// The list comes from the library itself, so a keyword a newer libpq adds is taken and one it
// drops is refused, exactly as libpq reads the same URL.
struct Keywords {
  std::vector<std::string> owned;
  std::vector<std::string_view> views;

  Keywords() {
    // Parsing an empty string lists every option without reading the environment or a
    // service file (which PQconndefaults does, and fails on when PGSERVICE names none).
    char* error = nullptr;
    PQconninfoOption* all = PQconninfoParse("", &error);
    if (error) PQfreemem(error);
    if (all) {
      for (PQconninfoOption* o = all; o->keyword; ++o) owned.emplace_back(o->keyword);
      PQconninfoFree(all);
    }
    views.assign(owned.begin(), owned.end());
  }
};

}  // namespace

std::span<const std::string_view> libpq_keywords() {
  static const Keywords keywords;
  return keywords.views;
}

}  // namespace verided::sql::detail
