// LogProcessorNode: parses raw log lines (JSON objects, the nginx and Apache access-log
// line, syslog) into entries, counts the entries at error and warning level, keeps those
// that pass every filter and collects chosen fields of the kept ones.
//
// Patterns, fixed and user-supplied alike, run on the shared regex helper, so matching is
// linear in the line whatever a filter's pattern holds. The two fixed patterns compile once
// per process; a filter's pattern once per execution.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/access_log_scan.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/slices.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"
#include "regex/regex.hpp"

namespace verided::nodes::monitoring {

namespace {

using builtin::Describe;
using core::SharedText;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kLogTypeName = "LogProcessorNode";
constexpr std::string_view kLogLines = "log_lines";

std::vector<workflow::ParamDef> log_outputs(Describe d) {
  return builtin::make_params(
      {{"parsed_entries", ParamType::array_of(K::Object), false, std::nullopt, "Parsed and filtered log entries"},
       {"error_count", K::Integer, false, std::nullopt, "Number of entries at error level"},
       {"warning_count", K::Integer, false, std::nullopt, "Number of entries at warning level"},
       {"matched_count", K::Integer, false, std::nullopt, "Number of entries matching filters"},
       {"extracted_fields", K::Object, false, std::nullopt, "Aggregated extracted field values"}},
      d);
}

// ---- formats and their patterns ----

constexpr std::string_view kSyslogPattern = R"re(^(\w+\s+\d+\s+[\d:]+)\s+(\S+)\s+(\S+?)(?:\[(\d+)\])?\s*:\s*(.*))re";

enum class LogFormat { Json, Syslog, AccessLog, Raw };

// Each format word beside the parsing it selects; "custom" keeps every line raw.
constexpr std::array<std::string_view, 5> kLogFormatWords{"json", "syslog", "nginx", "apache", "custom"};
constexpr std::array<LogFormat, 5> kLogFormatOfWord{LogFormat::Json, LogFormat::Syslog, LogFormat::AccessLog,
                                                 LogFormat::AccessLog, LogFormat::Raw};

// A list of names to extract of another kind, or a name that is no text, is refused:
// dropped, the field asked for would be missing from the output without a word.
const workflow::NodeSettings& log_settings() {
  static const workflow::NodeSettings declared{{
      {.key = std::string(kLogLines),
       .kind = settings::SettingKind::Array,
       .description = "Array of raw log line strings",
       .required = true,
       .element = settings::SettingKind::Text},
      {.key = "format",
       .kind = settings::SettingKind::Word,
       .description = "Log format: json, nginx, apache, syslog, custom (default: json)",
       .default_value = Value::from_str(kLogFormatWords[0]),
       .words = {kLogFormatWords.begin(), kLogFormatWords.end()}},
      {.key = "filters",
       .kind = settings::SettingKind::Array,
       .description = "Filter conditions: [{field, operator, value}]",
       .element = settings::SettingKind::Object,
       .members = {{.key = "field", .kind = settings::SettingKind::Text, .description = "The field compared"},
                   {.key = "operator", .description = "How it is compared (default: the first operator)"},
                   {.key = "value", .description = "What it is compared with"}}},
      {.key = "fields_to_extract",
       .kind = settings::SettingKind::Texts,
       .description = "Field names to extract from parsed entries"},
  }};
  return declared;
}

struct LogPatterns {
  Result<regex::Regex, regex::CompileError> syslog;
  Result<regex::Regex, regex::CompileError> access_log;
};

const LogPatterns& log_patterns() {
  static const LogPatterns patterns{regex::Regex::compile(kSyslogPattern), regex::Regex::compile(kAccessLogPattern)};
  return patterns;
}

// The pattern the format parses with, nullptr for the formats without one; a fixed pattern
// that fails to compile is a fault of this build, reported rather than hidden.
Result<const regex::Regex*, NodeError> pattern_of(LogFormat format) {
  const Result<regex::Regex, regex::CompileError>* pattern = nullptr;
  if (format == LogFormat::Syslog) pattern = &log_patterns().syslog;
  if (format == LogFormat::AccessLog) pattern = &log_patterns().access_log;
  if (pattern == nullptr) return nullptr;
  if (!*pattern) return std::unexpected(NodeError::internal("log pattern: " + pattern->error().to_string()));
  return &**pattern;
}

// The keys of the entries this node builds, made once: every entry shares their texts.
struct EntryKeys {
  SharedText body_bytes_sent{"body_bytes_sent"}, hostname{"hostname"}, level{"level"}, message{"message"},
      method{"method"}, path{"path"}, pid{"pid"}, process{"process"}, protocol{"protocol"}, raw{"raw"},
      remote_addr{"remote_addr"}, remote_user{"remote_user"}, status{"status"}, timestamp{"timestamp"};
  SharedText severity{"severity"}, log_level{"log_level"};
  SharedText info{"info"}, warning{"warning"}, error{"error"};
};

const EntryKeys& entry_keys() {
  static const EntryKeys k;
  return k;
}

// ---- parsing one line ----

// A whole text of decimal digits within the signed 64-bit range. Runs of up to 18 ASCII
// digits (statuses, sizes, pids), which cannot overflow, are read directly.
std::optional<std::int64_t> decimal(std::string_view digits) {
  constexpr std::size_t kSafeDigits = 18;
  if (!digits.empty() && digits.size() <= kSafeDigits &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t direct = 0;
    for (char c : digits) direct = direct * 10 + (c - '0');
    return direct;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return n;
}

// Scalars keep their kind (a whole number beyond the signed range becomes a Float); nested
// arrays and objects become their compact JSON text.
Value json_member(const core::json::Json& member) {
  using JK = core::json::Json::Kind;
  switch (member.kind()) {
    case JK::Null: return Value();
    case JK::Bool: return Value(member.as_bool());
    case JK::Int: return Value(member.as_int());
    case JK::UInt: return Value(static_cast<double>(member.as_uint()));
    case JK::Float: return Value(member.as_float());
    case JK::String: return Value(member.as_string());
    case JK::Array:
    case JK::Object: break;
  }
  return Value::from_string(core::json::to_text(member));
}

std::optional<ValueMap> parse_json_line(std::string_view line) {
  auto doc = core::json::parse(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  ValueMap entry;
  for (const auto& [key, member] : doc->as_object()) entry.insert(SharedText(key), json_member(member));
  return entry;
}

SharedText group_text(const regex::Match& m, std::string_view line, std::size_t group) {
  return SharedText(m.group(line, group));
}

// The fields of a pattern-parsed entry, in ascending key order. One list serves every line
// of an execution: the level and the filters read it in place, and only an entry that is
// kept becomes a map of its own, so a dropped line costs no map.
using EntryFields = ValueMap::Entries;

// `find` over a field list, as ValueMap's over the map the list becomes.
class FieldList {
 public:
  explicit FieldList(const EntryFields& fields) : fields_(fields) {}
  // Keys made by this node share their handles with the entry's, which compares quickest.
  const Value* find(const SharedText& key) const {
    for (const auto& [name, value] : fields_)
      if (name == key) return &value;
    return nullptr;
  }

 private:
  const EntryFields& fields_;
};

bool parse_syslog_line(const regex::Regex& pattern, std::string_view line, EntryFields& fields) {
  fields.clear();
  auto found = pattern.find(line);
  if (!found || !*found) return false;
  const regex::Match& m = **found;
  const EntryKeys& k = entry_keys();
  fields.emplace_back(k.hostname, group_text(m, line, 2));
  fields.emplace_back(k.level, k.info);
  fields.emplace_back(k.message, group_text(m, line, 5));
  if (m.groups[4])
    if (auto pid = decimal(m.group(line, 4))) fields.emplace_back(k.pid, Value(*pid));
  fields.emplace_back(k.process, group_text(m, line, 3));
  fields.emplace_back(k.timestamp, group_text(m, line, 1));
  return true;
}

const SharedText& status_level(std::int64_t status) {
  if (status >= 500) return entry_keys().error;
  if (status >= 400) return entry_keys().warning;
  return entry_keys().info;
}

// Texts that repeat from line to line (methods, protocols, users, paths) share one buffer
// instead of each entry allocating its own: a few recently made texts per field are kept
// for the length of one execution and reused when the bytes are equal. A text short enough
// to live in its handle allocates nothing and is made afresh.
class RecentTexts {
 public:
  SharedText get(std::string_view text) {
    if (text.size() <= core::detail::SharedBuffer::kInlineCapacity) return SharedText(text);
    for (const SharedText& seen : recent_)
      if (seen.view() == text && !seen.view().empty()) return seen;
    SharedText& slot = recent_[next_++ % recent_.size()];
    slot = SharedText(text);
    return slot;
  }

 private:
  std::array<SharedText, 4> recent_;
  std::size_t next_ = 0;
};

struct AccessTextCache {
  RecentTexts method, path, protocol, remote_user;
};

// The pattern's groups in the line: scanned in one pass when the bytes the verdict rests on
// are ASCII (the bulk of real logs), otherwise found by the regex engine with its Unicode
// classes.
std::optional<AccessLogGroups> access_log_groups(const regex::Regex& pattern, std::string_view line) {
  std::size_t examined = 0;
  std::optional<AccessLogGroups> scanned = scan_access_log(line, examined);
  if (is_ascii(line.substr(0, examined))) return scanned;
  auto found = pattern.find(line);
  if (!found || !*found) return std::nullopt;
  AccessLogGroups groups;
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = (*found)->group(line, i + 1);
  return groups;
}

// The fields of an access-log entry, in ascending key order.
enum AccessField : std::uint8_t {
  kBodyBytesSent, kLevel, kMethod, kPath, kProtocol, kRemoteAddr, kRemoteUser, kStatus, kTimestamp, kAccessFields
};

using AccessKeys = std::array<SharedText, kAccessFields>;

const AccessKeys& access_keys() {
  static const AccessKeys keys = [] {
    const EntryKeys& k = entry_keys();
    return AccessKeys{k.body_bytes_sent, k.level, k.method, k.path, k.protocol, k.remote_addr, k.remote_user, k.status, k.timestamp};
  }();
  return keys;
}

// A field as an entry gives it: a value the entry holds, or one made for the asking; absent
// when the entry has no such field.
class FieldRef {
 public:
  explicit FieldRef(const Value* held) : held_(held) {}
  explicit FieldRef(Value made) : made_(std::move(made)), owns_(true) {}

  const Value* get() const { return owns_ ? &made_ : held_; }
  // The value to keep elsewhere: the made one itself, or a copy of the held one. Present only.
  Value take() && { return owns_ ? std::move(made_) : held_->clone(); }

 private:
  const Value* held_ = nullptr;
  Value made_;
  bool owns_ = false;
};

enum class LogLevel { Other, Warning, Error };

// The entry of one access-log line, read from the pattern's groups. It holds no values: the
// level comes from the status, a field a filter or the extraction asks for is made for the
// asking, and the map of a kept entry is made in one step. A line the filters drop costs no
// texts but those it was asked for. Lives for one line; the groups and the cache outlive it.
class AccessEntry {
 public:
  AccessEntry(const AccessLogGroups& groups, AccessTextCache& cache)
      : groups_(groups), cache_(cache), keys_(access_keys()), status_(decimal(groups[6])) {
    if (groups[7] != "-") bytes_ = decimal(groups[7]);
  }

  // What `level_of` reads from the entry's map: the status's level word, when the status is
  // a number.
  LogLevel level() const {
    if (!status_ || *status_ < 400) return LogLevel::Other;
    return *status_ >= 500 ? LogLevel::Error : LogLevel::Warning;
  }

  // As the entry's map would give the field.
  FieldRef field(std::string_view key) const {
    for (std::size_t f = 0; f < kAccessFields; ++f) {
      if (keys_[f].view() != key) continue;
      if (!has(f)) break;
      Value made;
      with_value(f, [&](auto&& value) { made = Value(std::forward<decltype(value)>(value)); });
      return FieldRef(std::move(made));
    }
    return FieldRef(nullptr);
  }

  ValueMap to_map() const {
    ValueMap::Entries fields;
    fields.reserve(kAccessFields);
    for (std::size_t f = 0; f < kAccessFields; ++f)
      if (has(f)) with_value(f, [&](auto&& value) { fields.emplace_back(keys_[f], std::forward<decltype(value)>(value)); });
    return ValueMap::from_entries(std::move(fields));
  }

 private:
  bool has(std::size_t field) const {
    if (field == kBodyBytesSent) return bytes_.has_value();
    if (field == kLevel) return status_.has_value();
    return true;
  }

  // Hands the field's value to `use` as the integer or text it is made from, so that the
  // value is built in the place that keeps it.
  template <class Use>
  void with_value(std::size_t field, Use&& use) const {
    const AccessLogGroups& g = groups_;
    switch (field) {
      case kBodyBytesSent: return use(*bytes_);
      case kLevel: return use(status_level(*status_));
      case kMethod: return use(cache_.method.get(g[3]));
      case kPath: return use(cache_.path.get(g[4]));
      case kProtocol: return use(cache_.protocol.get(g[5]));
      case kRemoteAddr: return use(SharedText(g[0]));
      case kRemoteUser: return use(cache_.remote_user.get(g[1]));
      case kStatus: return status_ ? use(*status_) : use(SharedText(g[6]));
      default: return use(SharedText(g[2]));
    }
  }

  const AccessLogGroups& groups_;
  AccessTextCache& cache_;
  const AccessKeys& keys_;
  std::optional<std::int64_t> status_;
  std::optional<std::int64_t> bytes_;
};

// The entry of a JSON or raw line as a map, or nullopt when a JSON line does not parse.
std::optional<ValueMap> parse_map_line(LogFormat format, const SharedText& line) {
  if (format == LogFormat::Json) return parse_json_line(line.view());
  ValueMap entry;
  entry.insert(entry_keys().raw, Value(line));
  return entry;
}

// ---- levels ----

// ASCII letters compared without case. No text with a letter beyond ASCII lower-cases to
// one of the level words, so this is the full Unicode lower-casing for these words.
bool equals_folded(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (folded != lower_word[i]) return false;
  }
  return true;
}

// The level word under the first of "level", "severity" and "log_level" present. `Entry` is
// a ValueMap or a FieldList.
template <class Entry>
LogLevel level_of(const Entry& entry) {
  const EntryKeys& k = entry_keys();
  const Value* word = entry.find(k.level);
  if (word == nullptr) word = entry.find(k.severity);
  if (word == nullptr) word = entry.find(k.log_level);
  const SharedText* text = word != nullptr ? word->if_string() : nullptr;
  if (text == nullptr) return LogLevel::Other;
  for (std::string_view error_word : {"error", "fatal", "critical"})
    if (equals_folded(text->view(), error_word)) return LogLevel::Error;
  for (std::string_view warning_word : {"warn", "warning"})
    if (equals_folded(text->view(), warning_word)) return LogLevel::Warning;
  return LogLevel::Other;
}

LogLevel level_of(const AccessEntry& entry) { return entry.level(); }

// A field of any kind of entry.
template <class Entry>
FieldRef field_of(const Entry& entry, std::string_view key) {
  return FieldRef(entry.find(key));
}

FieldRef field_of(const AccessEntry& entry, std::string_view key) { return entry.field(key); }

// ---- filters ----

// In the order of kFilterOperators.
enum class FilterOp { Eq, Gt, Lt, Contains, Regex };
constexpr std::array<std::string_view, 5> kFilterOperators{"eq", "gt", "lt", "contains", "regex"};

// One condition, read in place from its element of `filters`, which outlives it.
struct LogFilter {
  const SharedText* field = nullptr;
  FilterOp op = FilterOp::Eq;
  const Value* value = nullptr;
  std::optional<regex::Regex> pattern;  // a "regex" filter's compiled text
};

// A filter that cannot be read is refused: dropped, it would let every line through.
Result<LogFilter, NodeError> read_filter(const Value& element, std::string_view name) {
  const ValueMap* fields = element.if_object();
  if (fields == nullptr) return std::unexpected(node_config::wrong_kind(name, "an object", element));
  const std::string field_name = fmt::format("{}.field", name);
  VERIDED_TRY(field, node_config::optional_text(*fields, "field", field_name));
  if (!*field) return std::unexpected(NodeError::missing_input(field_name));
  VERIDED_TRY(op, node_config::word_or(*fields, "operator", kFilterOperators, 0, fmt::format("{}.operator", name)));
  const Value* value = fields->find("value");
  if (value == nullptr) return std::unexpected(NodeError::missing_input(fmt::format("{}.value", name)));
  LogFilter filter{node_config::find_string(*fields, "field"), static_cast<FilterOp>(*op), value, {}};
  if (filter.op == FilterOp::Regex && value->is_string()) {
    auto compiled = regex::Regex::compile(value->as_string().view());
    if (!compiled)
      return std::unexpected(NodeError::invalid_input(fmt::format("{}.value", name), "a regular expression",
                                                      compiled.error().to_string()));
    filter.pattern = std::move(*compiled);
  }
  return filter;
}

Result<std::vector<LogFilter>, NodeError> read_filters(const ValueMap& inputs) {
  std::vector<LogFilter> filters;
  const core::Array* elements = node_config::find_array(inputs, "filters");
  if (elements == nullptr) return filters;
  for (std::size_t position = 0; position < elements->size(); ++position) {
    VERIDED_TRY(filter, read_filter((*elements)[position], fmt::format("filters[{}]", position)));
    filters.push_back(std::move(*filter));
  }
  return filters;
}

bool both_integers(const Value& a, const Value& b) { return a.is_integer() && b.is_integer(); }
bool both_floats(const Value& a, const Value& b) { return a.is_float() && b.is_float(); }
bool both_strings(const Value& a, const Value& b) { return a.is_string() && b.is_string(); }

// A pattern the engine fails on (a word-boundary pattern past its time limit) fails the entry.
bool pattern_matches(const LogFilter& filter, const Value& actual) {
  if (!filter.pattern || !actual.is_string()) return false;
  auto found = filter.pattern->is_match(actual.as_string().view());
  return found && *found;
}

// Whether the entry's value of the filter's field passes it; an entry without the field
// fails every filter that names it.
bool passes(const LogFilter& filter, const Value* actual) {
  if (actual == nullptr) return false;
  const Value& wanted = *filter.value;
  switch (filter.op) {
    case FilterOp::Eq:
      if (both_integers(*actual, wanted)) return actual->as_integer() == wanted.as_integer();
      return both_strings(*actual, wanted) && actual->as_string().view() == wanted.as_string().view();
    case FilterOp::Gt:
      if (both_integers(*actual, wanted)) return actual->as_integer() > wanted.as_integer();
      return both_floats(*actual, wanted) && actual->as_float() > wanted.as_float();
    case FilterOp::Lt:
      if (both_integers(*actual, wanted)) return actual->as_integer() < wanted.as_integer();
      return both_floats(*actual, wanted) && actual->as_float() < wanted.as_float();
    case FilterOp::Contains:
      return both_strings(*actual, wanted) && actual->as_string().view().find(wanted.as_string().view()) != std::string_view::npos;
    case FilterOp::Regex: return pattern_matches(filter, *actual);
  }
  return true;
}

template <class Entry>
bool passes_all(const std::vector<LogFilter>& filters, const Entry& entry) {
  for (const LogFilter& filter : filters)
    if (!passes(filter, field_of(entry, *filter.field).get())) return false;
  return true;
}

// ---- one execution ----

// The fields to extract, each name once, in the order first asked for, and for every name
// asked for (repeats included) the index of its list: a name asked for twice gathers each
// value twice.
struct Extraction {
  std::vector<SharedText> names;
  std::vector<std::size_t> lists;
};

Extraction extraction_of(const settings::Values& now) {
  Extraction extraction;
  if (!now.has("fields_to_extract")) return extraction;
  for (const Value& item : now.value("fields_to_extract").as_array()) {
    const SharedText& name = item.as_string();
    const auto known = std::find(extraction.names.begin(), extraction.names.end(), name);
    extraction.lists.push_back(static_cast<std::size_t>(known - extraction.names.begin()));
    if (known == extraction.names.end()) extraction.names.push_back(name);
  }
  return extraction;
}

// What one execution reads of its inputs besides the lines; every slice reads it at once.
struct LogRules {
  LogFormat format;
  const regex::Regex* pattern;
  std::vector<LogFilter> filters;
  Extraction extraction;
};

// What a run of lines has found: how many entries it kept, the level counts, and the values
// gathered for each extracted name (a list per name of the rules' extraction).
struct LogReport {
  std::size_t kept = 0;
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  std::vector<core::Array> extracted;
};

template <class Entry>
void count_level(const Entry& entry, LogReport& report) {
  switch (level_of(entry)) {
    case LogLevel::Error: ++report.errors; break;
    case LogLevel::Warning: ++report.warnings; break;
    case LogLevel::Other: break;
  }
}

template <class Entry>
void extract_fields(const Extraction& extraction, const Entry& entry, std::vector<core::Array>& extracted) {
  for (std::size_t list : extraction.lists) {
    FieldRef value = field_of(entry, extraction.names[list]);
    if (value.get() != nullptr) extracted[list].push_back(std::move(value).take());
  }
}

// What one slice of the lines is read with, and what it has found so far. Kept entries are
// written over the slice's own lines, each after its line was read: the k-th kept entry
// goes where the k-th line was.
struct LogScan {
  const LogRules& rules;
  std::span<Value> lines;
  AccessTextCache cache;
  EntryFields fields;
  LogReport report;
};

// Counts the entry's level and, when it passes the filters, extracts its fields and keeps it
// (made by `make`, only then).
template <class Entry, class Make>
void consider(LogScan& scan, const Entry& entry, Make make) {
  count_level(entry, scan.report);
  if (!passes_all(scan.rules.filters, entry)) return;
  extract_fields(scan.rules.extraction, entry, scan.report.extracted);
  scan.lines[scan.report.kept++] = Value(make());
}

void scan_line(LogScan& scan, const SharedText& line) {
  const LogRules& rules = scan.rules;
  switch (rules.format) {
    case LogFormat::AccessLog: {
      const std::optional<AccessLogGroups> groups = access_log_groups(*rules.pattern, line.view());
      if (!groups) return;
      const AccessEntry entry(*groups, scan.cache);
      consider(scan, entry, [&] { return entry.to_map(); });
      return;
    }
    case LogFormat::Syslog: {
      if (!parse_syslog_line(*rules.pattern, line.view(), scan.fields)) return;
      consider(scan, FieldList(scan.fields), [&] {
        return ValueMap::from_entries(EntryFields(std::make_move_iterator(scan.fields.begin()),
                                                  std::make_move_iterator(scan.fields.end())));
      });
      return;
    }
    case LogFormat::Json:
    case LogFormat::Raw: {
      std::optional<ValueMap> entry = parse_map_line(rules.format, line);
      if (entry) consider(scan, *entry, [&] { return std::move(*entry); });
      return;
    }
  }
}

// Reads the lines of one slice, letting each go once read; its kept entries end up first in
// the slice, in line order.
LogReport scan_slice(const LogRules& rules, std::span<Value> lines) {
  LogScan scan{rules, lines, {}, {}, {}};
  scan.report.extracted.resize(rules.extraction.names.size());
  for (Value& slot : lines) {
    const Value line = std::move(slot);
    if (const SharedText* text = line.if_string()) scan_line(scan, *text);
  }
  return std::move(scan.report);
}

// The extracted values of every slice, joined in slice order under their names; a name no
// kept entry had is left out.
ValueMap joined_extraction(const Extraction& extraction, std::vector<LogReport>& parts) {
  ValueMap::Entries named;
  for (std::size_t list = 0; list < extraction.names.size(); ++list) {
    std::size_t total = 0;
    for (const LogReport& part : parts) total += part.extracted[list].size();
    if (total == 0) continue;
    core::Array values = std::move(parts[0].extracted[list]);
    values.reserve(total);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      core::Array& more = parts[i].extracted[list];
      values.insert(values.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      core::Array().swap(more);
    }
    named.emplace_back(extraction.names[list], Value(std::move(values)));
  }
  return ValueMap::from_entries(std::move(named));
}

// Moves each slice's kept entries down behind those of the slices before it and drops the
// rest of the list, which then holds every kept entry in line order. A list left mostly
// empty gives its room back.
void close_up_kept(core::Array& lines, const std::vector<Slice>& slices, const std::vector<LogReport>& parts) {
  auto kept_end = lines.begin() + static_cast<std::ptrdiff_t>(parts[0].kept);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto from = lines.begin() + static_cast<std::ptrdiff_t>(slices[i].begin);
    kept_end = std::move(from, from + static_cast<std::ptrdiff_t>(parts[i].kept), kept_end);
  }
  lines.erase(kept_end, lines.end());
  if (lines.size() < lines.capacity() / 2) lines.shrink_to_fit();
}

// Lines are parsed independently of one another, so a long list is read in slices at once,
// and the slices' findings joined in line order: the outcome of one walk over the list.
constexpr std::size_t kLinesPerSlice = 16'384;

struct LogOutcome {
  core::Array kept;
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  ValueMap extracted;
};

// Reads the lines into the outcome; the list itself becomes the kept entries.
LogOutcome scan_lines(const LogRules& rules, core::Array& lines) {
  const std::vector<Slice> slices = slices_of(lines.size(), kLinesPerSlice);
  std::vector<LogReport> parts(slices.size());
  run_slices(slices.size(), [&](std::size_t i) {
    parts[i] = scan_slice(rules, std::span<Value>(lines).subspan(slices[i].begin, slices[i].size()));
  });
  LogOutcome outcome;
  for (const LogReport& part : parts) {
    outcome.errors += part.errors;
    outcome.warnings += part.warnings;
  }
  outcome.extracted = joined_extraction(rules.extraction, parts);
  close_up_kept(lines, slices, parts);
  outcome.kept = std::move(lines);
  return outcome;
}

// Holds only the inputs: nothing of the node is needed.
async::Task<NodeResult> process_logs(const settings::Values&, settings::Values now, ValueMap inputs) {
  VERIDED_CO_TRY(listed, owned_data_list(inputs, kLogLines));
  const LogFormat format = kLogFormatOfWord[now.word("format")];
  VERIDED_CO_TRY(pattern, pattern_of(format));
  VERIDED_CO_TRY(filters, read_filters(inputs));
  const LogRules rules{format, *pattern, std::move(*filters), extraction_of(now)};
  LogOutcome outcome = scan_lines(rules, **listed);
  const auto matched = static_cast<std::int64_t>(outcome.kept.size());
  co_return node_util::map_of("parsed_entries", std::move(outcome.kept), "error_count", outcome.errors, "warning_count",
                               outcome.warnings, "matched_count", matched, "extracted_fields",
                               std::move(outcome.extracted));
}

DeclaredType log_type() {
  DeclaredType type = declared_type(kLogTypeName, log_settings(), &log_outputs, &process_logs);
  // The registered record leaves out the last output, `extracted_fields`.
  type.registered_outputs.pop_back();
  return type;
}

}  // namespace

workflow::NodeMetadata log_processor_metadata() { return declared_type_metadata(log_type()); }

std::unique_ptr<workflow::NodeFactory> log_processor_factory() { return declared_factory(log_type()); }

}  // namespace verided::nodes::monitoring
