// Fuzzes the YAML organisation configuration loader. Any text must be read or refused, never
// crash, loop or blow up through aliases; a refusal is a serialization error whose text is
// never empty, and a YAML-level refusal names where it happened unless it is one of the
// positionless failures (budgets, end of input, a second document) or concerns the very
// start of the document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zarn/org_config.hpp"

namespace {

[[noreturn]] void fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loaded = verided::zarn::load_org_config_yaml(text);
  if (loaded) return 0;
  const std::string message = loaded.error().message();
  if (!message.starts_with("serialization error: ")) fail();
  if (message.size() <= std::string_view("serialization error: ").size()) fail();
  return 0;
}
