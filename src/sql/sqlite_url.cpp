#include "sql/sqlite_url.hpp"

namespace verided::sql {

std::string prepare_sqlite_url(std::string url) {
  if (url.starts_with("sqlite:") && url.find(":memory:") == std::string::npos && url.find("mode=") == std::string::npos)
    url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("mode=rwc");
  return url;
}

}  // namespace verided::sql
