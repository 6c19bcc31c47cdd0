// The SAML replay store under a flood of logins with long ids and names: fills a store of
// the default limits until it refuses, then prints what the store accounts for and what the
// process's resident set grew by, in bytes and per entry. "answers" (the default): every
// login answers a request of one issuer; "unsolicited": no requests, an issuer each, the
// dearest entry there is:
//   logins <n> entries <n> accounted_bytes <n> rss_growth_bytes <n> accounted_per_entry <x> rss_per_entry <x>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/time.hpp"
#include "enterprise/sso/saml.hpp"

namespace {

std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool unsolicited = argc > 1 && std::string(argv[1]) == "unsolicited";
  using verided::enterprise::sso::SamlReplayCache;
  const std::size_t before = resident_bytes();
  SamlReplayCache cache;
  const auto now = verided::enterprise::sso::utc_now();
  const std::string padding(200, 'x');
  std::size_t logins = 0;
  for (;; ++logins) {
    const std::string n = std::to_string(logins);
    SamlReplayCache::Use use{"_transient-" + padding + n, "https://idp.example/", "_assert-" + padding + n,
                             now + std::chrono::seconds(300), "_req-" + padding + n, now + std::chrono::seconds(900)};
    if (unsolicited) {
      use.issuer += n;
      use.request_id.reset();
    }
    if (cache.admit(use, now) != SamlReplayCache::Admission::Admitted) break;
  }
  const std::size_t growth = resident_bytes() - before;
  const double entries = static_cast<double>(cache.entries());
  std::printf("logins %zu entries %zu accounted_bytes %zu rss_growth_bytes %zu accounted_per_entry %.1f "
              "rss_per_entry %.1f\n",
              logins, cache.entries(), cache.memory_bytes(), growth,
              static_cast<double>(cache.memory_bytes()) / entries, static_cast<double>(growth) / entries);
  return 0;
}
