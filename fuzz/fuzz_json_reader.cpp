// Fuzzes the JSON reader. Any text must be read or refused, never crash; a document that
// reads, written and read again, is the same document, and writing that copy gives the same
// text again. The same holds for the Value form of the reader.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

using namespace verided::core;

namespace {

[[noreturn]] void fail() { std::abort(); }

void check_document(std::string_view text) {
  auto first = json::parse(text);
  if (!first) return;
  const std::string written = json::to_text(*first);
  auto second = json::parse(written);
  if (!second || !(*second == *first)) fail();
  if (json::to_text(*second) != written) fail();
}

void check_value(std::string_view text) {
  auto first = json::read_value(text);
  if (!first) return;
  const std::string written = json::to_text(*first);
  auto second = json::read_value(written);
  if (!second || !(*second == *first)) fail();
  if (json::to_text(*second) != written) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_document(text);
  check_value(text);
  return 0;
}
