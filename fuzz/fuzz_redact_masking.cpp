// Fuzzes URL masking and driver-error redaction. Any text must come back masked, never
// crash; a secret planted as the password of a URL or as the value of a password setting,
// amid fuzzed text, never appears in the output of mask_urls_in_text, of the driver-error
// redaction (display and debug forms, database error or not) or of the generic error text.
//
// Input: the first byte picks the URL scheme, the setting's form and the error's code; the
// rest is cut at NUL bytes into the text before, between and after the planted pieces.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/text_forms.hpp"
#include "redact/driver_error_redact.hpp"
#include "redact/url_mask.hpp"

using namespace verided::redact;

namespace {

[[noreturn]] void fail() { std::abort(); }

constexpr std::string_view kSecret = "Zq7SeCrEt9xW";

constexpr std::array<std::string_view, 4> kSchemes = {"postgres", "mysql", "nats", "redis+tls"};
constexpr std::array<std::string_view, 8> kSettings = {
    "password={}",     "Password = {}", "PWD={};",        "db_passwd='{}'",
    "password=\"{}\"", "?password={}&", "sslpassword={}", "PASSWORD = \"{}\";"};
constexpr std::array<std::optional<std::string_view>, 4> kCodes = {std::nullopt, "23505", "22P02",
                                                                   "42P01"};

class FuzzedError final : public DriverError, public ErrorObject {
 public:
  FuzzedError(std::string text, std::optional<std::string_view> code, bool database)
      : text_(std::move(text)), code_(code), database_(database) {}
  bool is_database_error() const override { return database_; }
  std::string display_text() const override { return text_; }
  std::string debug_text() const override {
    return "Database(PgDatabaseError { message: " + verided::core::text_forms::string_debug(text_) + " })";
  }
  std::optional<std::string> code() const override {
    return code_ ? std::optional<std::string>(*code_) : std::nullopt;
  }
  std::optional<std::string> constraint_name() const override { return std::nullopt; }
  std::optional<std::string> table_name() const override { return std::nullopt; }
  const ErrorObject* cause() const override { return nullptr; }
  const DriverError* as_driver_error() const override { return database_ ? this : nullptr; }

 private:
  std::string text_;
  std::optional<std::string_view> code_;
  bool database_;
};

std::string setting(std::string_view form) {
  std::string out;
  const std::size_t hole = form.find("{}");
  out += form.substr(0, hole);
  out += kSecret;
  out += form.substr(hole + 2);
  return out;
}

// Cuts `rest` at its first NUL; without one, all of it goes and `rest` becomes empty.
std::string_view take_part(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

void check(std::string_view input, const std::string& output) {
  if (output.find(kSecret) == std::string::npos) return;
  std::fprintf(stderr, "secret kept\n input: %.*s\noutput: %s\n", static_cast<int>(input.size()),
               input.data(), output.c_str());
  fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)url_mask::mask_urls_in_text(text);
  if (size == 0) return 0;
  // A secret that the fuzzed text carries itself may show; the planted one must not.
  if (text.find(kSecret) != std::string_view::npos) return 0;

  const std::uint8_t selector = data[0];
  std::string_view rest = text.substr(1);
  const std::string_view before = take_part(rest);
  const std::string_view between = take_part(rest);
  const std::string_view after = rest;

  std::string planted(before);
  planted += ' ';
  planted += kSchemes[selector % kSchemes.size()];
  planted += "://user:";
  planted += kSecret;
  planted += "@db.example:5432/app ";
  planted += between;
  planted += ' ';
  planted += setting(kSettings[(selector >> 2) % kSettings.size()]);
  planted += ' ';
  planted += after;

  check(planted, url_mask::mask_urls_in_text(planted));
  const FuzzedError error(planted, kCodes[(selector >> 5) % kCodes.size()], (selector & 0x80) != 0);
  check(planted, redact_driver_error(error));
  check(planted, redact_driver_error_debug(error));
  check(planted, driver_error_redact::redact_error_text(error));
  return 0;
}
