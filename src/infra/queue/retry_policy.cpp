/*
 * Decides whether a failed attempt is retried and how long it waits, and converts the policy to
 * and from JSON. Delays are computed on 128-bit nanosecond counts and split back into seconds and
 * nanoseconds. Reading is layered: from_json uses the record description of the policy, whose
 * members go through the field readers for Backoff and RetryFilter, and both of those call
 * read_tagged. That function settles the variant first and returns the raw text of its fields,
 * which read_span then parses into their types. The tag tables, the switches in the readers and
 * the strings in to_json must agree, or stored policies no longer read back.
 */
#include "infra/queue/retry_policy.hpp"

#include <array>
#include <optional>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace verided::infra {

namespace {
constexpr std::uint64_t kNanosPerSec = 1'000'000'000;
}

// The seconds are narrowed to 64 bits, so the count must stay below 2^64 seconds. The callers here
// ensure that by taking the minimum with a cap that was itself an ExactDuration.
ExactDuration ExactDuration::from_nanos(unsigned __int128 nanos) {
  ExactDuration d;
  d.secs = static_cast<std::uint64_t>(nanos / kNanosPerSec);
  d.nanos = static_cast<std::uint32_t>(nanos % kNanosPerSec);
  return d;
}

ExactDuration Backoff::delay_for_attempt(std::uint32_t attempt) const {
  if (attempt == 0) return {};
  if (const auto* fixed = std::get_if<Fixed>(&kind)) return fixed->delay;
  if (const auto* exp = std::get_if<Exponential>(&kind)) {
    // Capping the shift at 31 keeps the product in range: a duration is below 2^94 nanoseconds, so
    // the shifted value stays below 2^125. The cap is applied only afterwards, so growth must not
    // overflow first.
    const unsigned shift = std::min<std::uint32_t>(attempt - 1, 31);
    const unsigned __int128 grown = exp->base.total_nanos() << shift;
    // With base 1 s and cap 60 s, attempt 4 shifts by 3 and waits 8 s, while attempt 7 would give
    // 64 s and is held to 60 s.
    return ExactDuration::from_nanos(std::min(grown, exp->cap.total_nanos()));
  }
  const auto& lin = std::get<Linear>(kind);
  // Below 2^94 times a 32-bit attempt stays under 2^126, so this cannot overflow. An increment of
  // 5 s gives 15 s for attempt 3, if the cap allows it.
  const unsigned __int128 grown = lin.increment.total_nanos() * attempt;
  return ExactDuration::from_nanos(std::min(grown, lin.cap.total_nanos()));
}

bool RetryFilter::accepts(std::string_view error) const {
  if (std::holds_alternative<Any>(kind)) return true;
  if (std::holds_alternative<Never>(kind)) return false;
  const auto& needle = std::get<OnSubstring>(kind).needle;
  return needle.empty() || error.find(needle) != std::string_view::npos;
}

bool RetryPolicy::should_retry(std::uint32_t attempt, std::string_view error) const {
  // Attempts equal to max_retries still pass: with max_retries 2, failures of attempts 1 and 2 may
  // be retried and that of attempt 3 is not, which makes three runs in all.
  if (attempt > max_retries) return false;
  return retry_on.accepts(error);
}

namespace {

// Writes the member names that the ExactDuration reader below requires; it rejects any others.
void write_duration(std::string& out, const ExactDuration& d) {
  out += "{\"secs\":";
  core::json::write_unsigned(out, d.secs);
  out += ",\"nanos\":";
  core::json::write_unsigned(out, d.nanos);
  out += '}';
}

// A member value kept as its text while the variant tag is still unknown.
struct Span {
  std::optional<std::string_view> text;
};

// Skips one value and keeps its slice of the input. The slice is a view, so the reader's text must
// outlive the span.
bool capture(core::json::Reader& r, Span& span) {
  r.peek();
  const std::size_t start = r.pos();
  if (!r.skip_value()) return false;
  span.text = r.text().substr(start, r.pos() - start);
  return true;
}

// Reads a captured member with a reader of its own; its failure is reported at the
// position of the outer reader.
template <class T>
bool read_span(core::json::Reader& r, std::string_view text, T& out) {
  // The captured text is exactly one value, so nothing has to be checked after it.
  core::json::Reader inner(text);
  if (core::json::read_field(inner, out)) return true;
  return r.fail_here(inner.error().message);
}

// Describes one variant for read_tagged. Only the first field_count entries of fields are real;
// the blanks after them are padding and must not be matched against keys.
struct VariantInfo {
  std::string_view tag;
  std::string_view struct_name;  // for length errors
  std::array<std::string_view, 2> fields;
  std::size_t field_count;
};

// The position in this table is the variant index that the Backoff reader switches on, so
// reordering rows means changing that switch too.
constexpr std::array<VariantInfo, 3> kBackoffVariants{{
    {"fixed", "struct variant Backoff::Fixed", {"delay", ""}, 1},
    {"exponential", "struct variant Backoff::Exponential", {"base", "cap"}, 2},
    {"linear", "struct variant Backoff::Linear", {"increment", "cap"}, 2},
}};
// Rows follow the same rule for the RetryFilter reader. The two variants without fields need no
// struct_name, as their length error is worded separately.
constexpr std::array<VariantInfo, 3> kFilterVariants{{
    {"any", "", {"", ""}, 0},
    {"never", "", {"", ""}, 0},
    {"on_substring", "struct variant RetryFilter::OnSubstring", {"needle", ""}, 1},
}};

std::string unknown_variant(std::string_view tag, const std::array<VariantInfo, 3>& variants) {
  std::string out = "unknown variant `" + std::string(tag) + "`, expected one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(variants[i].tag) + "`";
  }
  return out;
}

// Reads an internally tagged enum: an object with "kind" anywhere, or an array whose first
// element is the tag and whose further elements are the variant's fields in order. Gives
// the variant index and the field texts.
bool read_tagged(core::json::Reader& r, std::string_view enum_name, const std::array<VariantInfo, 3>& variants,
                 std::size_t& variant, std::array<std::string_view, 2>& field_texts) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
  // Sets the caller's variant index on a match, otherwise fails with a message listing the
  // accepted tags.
  auto find_tag = [&](std::string_view tag) -> bool {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i].tag == tag) {
        variant = i;
        return true;
      }
    }
    return r.fail_here(unknown_variant(tag, variants));
  };
  if (c == '{') {
    if (!r.enter_nested()) return false;
    r.bump();
    std::optional<std::string> tag;
    // Every field name any variant has, so that a later "kind" can still pick them up.
    std::array<std::string_view, 4> names{};
    std::array<Span, 4> spans{};
    std::size_t name_count = 0;
    // Collects the distinct names over all variants. For Backoff these are delay, base, cap and
    // increment: cap is shared, so the four slots are just enough, and a variant with a further
    // name needs larger arrays.
    for (const auto& v : variants) {
      for (std::size_t f = 0; f < v.field_count; ++f) {
        bool known = false;
        for (std::size_t n = 0; n < name_count; ++n) known = known || names[n] == v.fields[f];
        if (!known) names[name_count++] = v.fields[f];
      }
    }
    bool first = true;
    bool more;
    std::string_view key;
    while (true) {
      if (!r.map_next_key(first, more, key)) return false;
      if (!more) break;
      if (key == "kind") {
        // Repeated keys are refused rather than letting the last one win.
        if (tag) {
          (void)r.map_end();
          return r.fail_here(core::json::detail::duplicate_field("kind"));
        }
        if (!r.map_colon()) return false;
        std::string text;
        if (!core::json::read_field(r, text)) return false;
        tag = std::move(text);
        continue;
      }
      // name_count serves as the "not found" index; such a key belongs to no variant and its value
      // is skipped.
      std::size_t index = name_count;
      for (std::size_t n = 0; n < name_count; ++n) {
        if (names[n] == key) index = n;
      }
      if (index == name_count) {
        if (!r.map_colon() || !r.skip_value()) return false;
        continue;
      }
      // Applies to any collected name, even one the chosen variant does not use. A single unused
      // one, such as cap beside kind fixed, is captured and then ignored.
      if (spans[index].text) {
        // key is only a view, so the name is copied before the reader is used again.
        const std::string name(key);
        (void)r.map_end();
        return r.fail_here(core::json::detail::duplicate_field(name));
      }
      if (!r.map_colon() || !capture(r, spans[index])) return false;
    }
    r.bump();  // '}'
    r.leave_nested();
    // Checked before the fields, since without a tag it is unknown which of them are required.
    if (!tag) return r.fail_here(core::json::detail::missing_field("kind"));
    if (!find_tag(*tag)) return false;
    const auto& v = variants[variant];
    for (std::size_t f = 0; f < v.field_count; ++f) {
      // The search needs no bound, because names holds every field of every variant in the table.
      std::size_t index = 0;
      while (names[index] != v.fields[f]) ++index;
      if (!spans[index].text) return r.fail_here(core::json::detail::missing_field(v.fields[f]));
      field_texts[f] = *spans[index].text;
    }
    return true;
  }
  if (c == '[') {
    if (!r.enter_nested()) return false;
    r.bump();
    bool first = true;
    bool more;
    if (!r.seq_next(first, more)) return false;
    if (!more) {
      (void)r.seq_end();
      return r.fail_here("invalid length 0, expected internally tagged enum " + std::string(enum_name));
    }
    std::string tag;
    if (!core::json::read_field(r, tag)) return false;
    // In the array form the tag comes first, so the variant is known before any field is read.
    if (!find_tag(tag)) return false;
    const auto& v = variants[variant];
    std::size_t got = 0;
    while (true) {
      if (!r.seq_next(first, more)) return false;
      if (!more) break;
      // Also keeps surplus elements from writing past the two slots of field_texts.
      if (got >= v.field_count) {
        // Count the rest so that the error states the length that was given.
        Span ignored;
        if (!capture(r, ignored)) return false;
        ++got;
        continue;
      }
      Span span;
      if (!capture(r, span)) return false;
      field_texts[got++] = *span.text;
    }
    r.bump();  // ']'
    r.leave_nested();
    // For example, linear with only an increment gives got = 1 and the message "invalid length 1,
    // expected struct variant Backoff::Linear with 2 elements".
    if (got != v.field_count && v.field_count > 0) {
      return r.fail_here("invalid length " + std::to_string(got) + ", expected " + std::string(v.struct_name) +
                         " with " + std::to_string(v.field_count) +
                         (v.field_count == 1 ? " element" : " elements"));
    }
    if (v.field_count == 0 && got != 0) {
      return r.fail_here("invalid length " + std::to_string(got) + ", expected 0 elements in sequence");
    }
    return true;
  }
  return r.invalid_type("internally tagged enum " + std::string(enum_name));
}

}  // namespace

}  // namespace verided::infra

namespace verided::core::json {

// Accepts an object with both members in either order, or an array of seconds then nanoseconds.
// Being explicit specialisations, this and the ones below must be declared before anything
// instantiates them, which is why they precede from_json.
template <>
struct FieldReader<infra::ExactDuration> {
  static bool read(Reader& r, infra::ExactDuration& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    // Optionals tell a member that is absent from one given as 0, and reveal a repeated one.
    std::optional<std::uint64_t> secs;
    std::optional<std::uint32_t> nanos;
    if (c == '{') {
      if (!r.enter_nested()) return false;
      r.bump();
      bool first = true;
      bool more;
      std::string_view key;
      while (true) {
        if (!r.map_next_key(first, more, key)) return false;
        if (!more) break;
        if (key == "secs" || key == "nanos") {
          const bool is_secs = key == "secs";
          if (is_secs ? secs.has_value() : nanos.has_value()) {
            (void)r.map_end();
            return r.fail_here(detail::duplicate_field(is_secs ? "secs" : "nanos"));
          }
          if (!r.map_colon()) return false;
          if (is_secs) {
            std::uint64_t v = 0;
            if (!read_field(r, v)) return false;
            secs = v;
          } else {
            std::uint32_t v = 0;
            if (!read_field(r, v)) return false;
            nanos = v;
          }
          continue;
        }
        // Stricter than the variant objects: an unknown key here is an error, not skipped.
        return r.fail_here("unknown field `" + std::string(key) + "`, expected `secs` or `nanos`");
      }
      r.bump();
      r.leave_nested();
      if (!secs) return r.fail_here(detail::missing_field("secs"));
      if (!nanos) return r.fail_here(detail::missing_field("nanos"));
    } else if (c == '[') {
      if (!r.enter_nested()) return false;
      r.bump();
      bool first = true;
      bool more;
      std::uint64_t s = 0;
      std::uint32_t n = 0;
      if (!r.seq_next(first, more)) return false;
      if (!more) {
        (void)r.seq_end();
        return r.fail_here(detail::invalid_length(0, "Duration", 2));
      }
      if (!read_field(r, s)) return false;
      if (!r.seq_next(first, more)) return false;
      if (!more) {
        (void)r.seq_end();
        return r.fail_here(detail::invalid_length(1, "Duration", 2));
      }
      if (!read_field(r, n)) return false;
      // Fails if a third element follows, since only the end of the array is accepted here.
      if (!r.seq_end()) return false;
      r.leave_nested();
      secs = s;
      nanos = n;
    } else {
      return r.invalid_type("struct Duration");
    }
    // Nanoseconds of a full second or more are carried over to keep nanos below one second: 1 s
    // with 2,500,000,000 ns becomes 3 s and 500,000,000 ns. The test before the addition rejects a
    // sum that would wrap.
    const std::uint64_t carry = *nanos / infra::kNanosPerSec;
    if (*secs > UINT64_MAX - carry) return r.fail_here("overflow deserializing Duration");
    out.secs = *secs + carry;
    out.nanos = static_cast<std::uint32_t>(*nanos % infra::kNanosPerSec);
    return true;
  }
};

template <>
struct FieldReader<infra::Backoff> {
  static bool read(Reader& r, infra::Backoff& out) {
    std::size_t variant = 0;
    std::array<std::string_view, 2> texts{};
    if (!infra::read_tagged(r, "Backoff", infra::kBackoffVariants, variant, texts)) return false;
    infra::ExactDuration a, b;
    if (!infra::read_span(r, texts[0], a)) return false;
    // The fixed variant, index 0, has a single field, so its second text is empty and must not be
    // parsed.
    if (variant != 0 && !infra::read_span(r, texts[1], b)) return false;
    // out is assigned only after both durations were read, so a failed read leaves it unchanged.
    switch (variant) {
      case 0: out.kind = infra::Backoff::Fixed{a}; break;
      case 1: out.kind = infra::Backoff::Exponential{a, b}; break;
      default: out.kind = infra::Backoff::Linear{a, b}; break;
    }
    return true;
  }
};

template <>
struct FieldReader<infra::RetryFilter> {
  static bool read(Reader& r, infra::RetryFilter& out) {
    std::size_t variant = 0;
    std::array<std::string_view, 2> texts{};
    // For the first two variants this call is the whole read, including the check that an array
    // form carries no extra elements.
    if (!infra::read_tagged(r, "RetryFilter", infra::kFilterVariants, variant, texts)) return false;
    switch (variant) {
      case 0: out.kind = infra::RetryFilter::Any{}; break;
      case 1: out.kind = infra::RetryFilter::Never{}; break;
      default: {
        std::string needle;
        if (!infra::read_span(r, texts[0], needle)) return false;
        out.kind = infra::RetryFilter::OnSubstring{std::move(needle)};
      }
    }
    return true;
  }
};

template <>
struct RecordTraits<infra::RetryPolicy> {
  static constexpr auto spec() {
    // All three members are mandatory, and their order here matches the key order that to_json
    // writes.
    return record<infra::RetryPolicy>("RetryPolicy", required("max_retries", &infra::RetryPolicy::max_retries),
                               required("backoff", &infra::RetryPolicy::backoff),
                               required("retry_on", &infra::RetryPolicy::retry_on));
  }
};

}  // namespace verided::core::json

namespace verided::infra {

// Builds the text by hand in a fixed order without spaces, so equal policies give equal text. A
// fixed 5 s delay with filter any and 3 retries gives
// {"max_retries":3,"backoff":{"kind":"fixed","delay":{"secs":5,"nanos":0}},"retry_on":{"kind":"any"}}.
std::string RetryPolicy::to_json() const {
  std::string out = "{\"max_retries\":";
  core::json::write_unsigned(out, max_retries);
  out += ",\"backoff\":";
  if (const auto* fixed = std::get_if<Backoff::Fixed>(&backoff.kind)) {
    out += "{\"kind\":\"fixed\",\"delay\":";
    write_duration(out, fixed->delay);
  } else if (const auto* exp = std::get_if<Backoff::Exponential>(&backoff.kind)) {
    out += "{\"kind\":\"exponential\",\"base\":";
    write_duration(out, exp->base);
    out += ",\"cap\":";
    write_duration(out, exp->cap);
  } else {
    const auto& lin = std::get<Backoff::Linear>(backoff.kind);
    out += "{\"kind\":\"linear\",\"increment\":";
    write_duration(out, lin.increment);
    out += ",\"cap\":";
    write_duration(out, lin.cap);
  }
  // The leading brace closes the backoff object that each of the three branches above left open.
  out += "},\"retry_on\":";
  if (std::holds_alternative<RetryFilter::Any>(retry_on.kind)) {
    out += "{\"kind\":\"any\"}";
  } else if (std::holds_alternative<RetryFilter::Never>(retry_on.kind)) {
    out += "{\"kind\":\"never\"}";
  } else {
    out += "{\"kind\":\"on_substring\",\"needle\":";
    // The needle is free text, so it goes through the JSON string writer instead of being appended
    // as it is.
    core::json::write_string(out, std::get<RetryFilter::OnSubstring>(retry_on.kind).needle);
    out += '}';
  }
  out += '}';
  return out;
}

Result<RetryPolicy, core::json::Error> RetryPolicy::from_json(std::string_view text) {
  return core::json::read<RetryPolicy>(text);
}

}  // namespace verided::infra
