/*
 * Builds the INSERT, upsert and DELETE statements of a model from records, keys and filters. A
 * write first checks the record's keys, then binds each value through the value rules, and quotes
 * names as it writes the text, so that placeholders and values keep one order. Single inserts go
 * through an InsertShape, which an InsertPlan keeps to bind later records of the same keys;
 * upserts and bulk inserts collect their rows in a RowWriter. Single inserts and upserts share a
 * per-thread memo of the last text. The remaining functions keep the tenant column of a row, its
 * conflict guard and its WHERE clause in agreement.
 */
#include "vantor/query/write_statements.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/query/value_rules.hpp"
#include "vantor/sql_text/cast_hints.hpp"

namespace verided::vantor::query {

namespace {

using core::Value;
using model::FieldDef;
using model::identifier_fingerprint;
using TypeKind = model::FieldType::Kind;
namespace hints = sql_cast_hints;


// Serves the automatic timestamps and, through field_hint, the kinds that are bound as text.
const std::uint8_t kTextHint = hints::hint_code(hints::CastKind::Text);

// The columns, placeholders, values and hints of one row being written. Column names are
// the model's own or literals, so views into them outlive the build.
struct RowWriter {
  std::vector<std::string_view> columns;
  // Can be longer than the other three lists: a bulk insert adds a literal NULL here for a field
  // its item lacks, without a value or hint.
  std::vector<std::string_view> placeholders;
  std::vector<Value> values;
  std::vector<std::uint8_t> hints;

  // Room for every field of the model and the two automatic timestamps.
  explicit RowWriter(const ModelDefinition& m) {
    const std::size_t most = m.fields.size() + 2;
    columns.reserve(most);
    placeholders.reserve(most);
    values.reserve(most);
    hints.reserve(most);
  }

  // Appends to all four lists at once, so a value, its hint and its placeholder stay at matching
  // places.
  void add(std::string_view column, std::string_view placeholder, Value value, std::uint8_t hint) {
    columns.push_back(column);
    placeholders.push_back(placeholder);
    values.push_back(std::move(value));
    hints.push_back(hint);
  }
};

Result<void, VantorError> check_record_key(const ModelDefinition& m, std::string_view k, const FieldDef* f,
                                           std::string_view key_column,
                                           const std::optional<std::string>& caller_handled,
                                           std::string_view operation) {
  // These three pass before the field is looked at. The key would otherwise be refused below as a
  // primary key, and a tenant or caller-handled column need not be a declared field.
  if (k == key_column || (caller_handled && k == *caller_handled) || (m.multi_tenant && k == m.tenant_column_name()))
    return {};
  if (!f)
    return std::unexpected(
        build_error(fmt::format("unknown column in {} fields ({})", operation, m.unknown_field_text(k))));
  // A record may not set what the framework writes itself.
  if (f->primary_key || f->auto_managed || f->soft_delete)
    return std::unexpected(
        build_error(fmt::format("column '{}' is not writable (primary key, auto-managed, or soft-delete)", k)));
  return {};
}

Result<void, VantorError> check_record_keys(const ModelDefinition& m, const Record& record,
                                            const std::optional<std::string>& caller_handled,
                                            std::string_view operation) {
  const std::string_view key_column = m.primary_key_column();
  // Ends at the first refused key, so the record's order decides which error is reported.
  for (const auto& [key, value] : record)
    if (auto r = check_record_key(m, key.view(), m.find_field(key.view()), key_column, caller_handled, operation); !r)
      return r;
  return {};
}

// The record's entry of each field, by field position (kNone where it has none), and the
// entry of the primary key column: one look-up per record key instead of one per field.
// The keys are checked as check_record_keys checks them, in the record's order.
class FieldValues {
 public:
  explicit FieldValues(std::size_t fields) {
    // slots_ points at whichever store is in use, and every slot starts as "no entry" because a
    // record need not name every field.
    if (fields > kInline) {
      heap_.assign(fields, InsertPlan::kNone);
      slots_ = heap_.data();
    } else {
      inline_.fill(InsertPlan::kNone);
      slots_ = inline_.data();
    }
  }
  // A copy's slots_ would still point into the object it was copied from.
  FieldValues(const FieldValues&) = delete;
  FieldValues& operator=(const FieldValues&) = delete;

  Result<void, VantorError> fill(const ModelDefinition& m, const Record& record,
                                 const std::optional<std::string>& caller_handled, std::string_view operation) {
    const std::string_view key_column = m.primary_key_column();
    const auto& entries = record.entries();
    for (std::uint32_t e = 0; e < entries.size(); ++e) {
      const std::string_view k = entries[e].first.view();
      const FieldDef* first = nullptr;
      // Runs through all fields instead of stopping at the first match, so fields that share a
      // name all get the entry; the key check sees the first of them.
      for (std::size_t i = 0; i < m.fields.size(); ++i) {
        if (m.fields[i].name != k) continue;
        if (!first) first = &m.fields[i];
        slots_[i] = e;
      }
      // Goes by the column name, so it also finds the key of a model that declares no field for
      // it.
      if (k == key_column) key_entry_ = e;
      if (auto r = check_record_key(m, k, first, key_column, caller_handled, operation); !r) return r;
    }
    return {};
  }

  // The result is a position in the record's entries, or kNone; test it before indexing.
  std::uint32_t at(std::size_t field) const { return slots_[field]; }
  std::uint32_t key_entry() const { return key_entry_; }

 private:
  // Models of up to kInline fields keep their slots in place.
  static constexpr std::size_t kInline = 32;
  std::array<std::uint32_t, kInline> inline_;
  std::vector<std::uint32_t> heap_;
  std::uint32_t* slots_ = nullptr;
  std::uint32_t key_entry_ = InsertPlan::kNone;
};

// The last INSERT text this thread built and what it was built from. A run of inserts
// into one table (a transaction of creates, a loop of them) writes the same columns each
// time: the same names give the same text, checked once when it was first built.
// `Columns` gives the column names and placeholders of a statement by position.
class InsertTextMemo {
 public:
  template <class Columns>
  const std::string* find(const ModelDefinition& m, const Columns& row, std::string_view suffix) const {
    // The cheap tests come first, and equal sizes are needed before the loop may index both lists
    // by position.
    if (!built_ || dialect_ != m.dialect || table_ != m.table || suffix_ != suffix || columns_.size() != row.size())
      return nullptr;
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i] != row.name(i) || placeholders_[i] != row.placeholder(i)) return nullptr;
    // Points into the memo: the next keep on this thread overwrites the text, so insert_text
    // copies it at once.
    return &text_;
  }

  // Keeps strings of its own, not the views it is given, because the memo lives as long as the
  // thread and can outlive the model.
  template <class Columns>
  void keep(const ModelDefinition& m, const Columns& row, std::string_view suffix, const std::string& text) {
    dialect_ = m.dialect;
    table_ = m.table;
    suffix_ = suffix;
    columns_.clear();
    placeholders_.clear();
    for (std::size_t i = 0; i < row.size(); ++i) {
      columns_.emplace_back(row.name(i));
      placeholders_.emplace_back(row.placeholder(i));
    }
    text_ = text;
    // Tells a filled memo from a fresh one, whose other members must not be compared.
    built_ = true;
  }

 private:
  bool built_ = false;
  Dialect dialect_ = Dialect::Sqlite;
  std::string table_;
  std::string suffix_;
  std::vector<std::string> columns_;
  std::vector<std::string> placeholders_;
  std::string text_;
};

// One memo per thread, so it needs no lock.
thread_local InsertTextMemo insert_text_memo;

// A column the caller may write, apart from the one the calling surface handles itself.
bool caller_writes(const FieldDef& f, const std::optional<std::string>& skip) {
  return !f.primary_key && !f.auto_managed && !f.soft_delete && !(skip && f.name == *skip);
}

// The pointers lead into the model's fields, in their order, and hold as long as the model does. A
// bulk insert takes both its column list and its rows from one such list.
std::vector<const FieldDef*> writable_except(const ModelDefinition& m, const std::optional<std::string>& skip) {
  std::vector<const FieldDef*> fields;
  fields.reserve(m.fields.size());
  for (const auto& f : m.fields)
    if (caller_writes(f, skip)) fields.push_back(&f);
  return fields;
}

// A key given as null counts as no key: the column is then left out and the database may generate
// it.
const Value* present_key(const ModelDefinition& m, const Record& record) {
  const Value* key = record.find(m.primary_key_column());
  return key && !key->is_null() ? key : nullptr;
}

// Moves the value only when it lies in `made`. Otherwise it belongs to the record or to a field's
// default and has to be copied.
Value taken(const Value* value, Value& made) { return value == &made ? std::move(made) : *value; }

Result<void, VantorError> write_key(const ModelDefinition& m, const Value& key, RowWriter& row) {
  const FieldDef* f = m.primary_key_field();
  // The field may be null when the model does not declare its key; the key is then bound unchanged
  // and without a hint.
  VERIDED_TRY(bound, column_value(m, f, key));
  row.add(m.primary_key_column(), m.column_placeholder(m.primary_key_column()), std::move(*bound), field_hint(f));
  return {};
}

Result<void, VantorError> write_field(const ModelDefinition& m, const FieldDef& f, const Value& value,
                                      RowWriter& row) {
  VERIDED_TRY(bound, column_value(m, &f, value));
  // field_hint goes by the field, not by the value, so a NULL still tells the binder its column's
  // kind.
  row.add(f.name, m.bind_placeholder(f.field_type), std::move(*bound), field_hint(&f));
  return {};
}

// What a field gets that is not nullable, not required, has no default and is missing from the
// record.
Value zero_value(const ModelDefinition& m, const FieldDef& f) {
  switch (f.field_type.effective_kind()) {
    case TypeKind::Integer: return Value(0);
    case TypeKind::Float: return Value(0.0);
    case TypeKind::Boolean: return Value(false);
    case TypeKind::Json: return Value("{}");
    case TypeKind::Vector: return Value("[]");
    case TypeKind::Bytes: return Value(core::SharedBytes());
    // MySQL DATETIME refuses an empty text in strict mode, as a native TIMESTAMPTZ does.
    case TypeKind::Timestamp: return m.native() || m.dialect == Dialect::MySql ? now_for(m) : Value("");
    case TypeKind::Uuid: return Value(m.native() ? "00000000-0000-0000-0000-000000000000" : "");
    default: return Value("");
  }
}

void write_timestamps(const ModelDefinition& m, RowWriter& row) {
  if (!m.auto_timestamps_enabled) return;
  // The clock is read once for each column, so the two times of a new row can differ slightly.
  row.add("created_at", time_placeholder(m), now_for(m), kTextHint);
  row.add("updated_at", time_placeholder(m), now_for(m), kTextHint);
}

Result<std::string, VantorError> quoted_list(const ModelDefinition& m, const std::vector<std::string>& names) {
  VERIDED_TRY(quoted, dialect::quote_identifier_list(names, m.dialect));
  return fmt::format("{}", fmt::join(*quoted, ", "));
}

// "INSERT INTO {table} ({columns}) VALUES ({placeholders})" and the suffix after a space,
// written into one buffer: the table is checked first, then each column in order.
template <class Columns>
Result<std::string, VantorError> insert_text(const ModelDefinition& m, const Columns& row, std::string_view suffix) {
  using namespace std::string_view_literals;
  // A hit skips the identifier checks as well. That holds because a text is kept only after all of
  // its names have passed them.
  if (const std::string* known = insert_text_memo.find(m, row, suffix)) return *known;
  std::string sql;
  // An estimate to avoid regrowth; a longer statement still fits.
  sql.reserve(40 + m.table.size() + 24 * row.size() + suffix.size());
  sql += "INSERT INTO "sv;
  if (auto r = dialect::append_quoted(sql, m.table, m.dialect); !r) return std::unexpected(r.error());
  sql += " ("sv;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) sql += ", "sv;
    if (auto r = dialect::append_quoted(sql, row.name(i), m.dialect); !r) return std::unexpected(r.error());
  }
  sql += ") VALUES ("sv;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) sql += ", "sv;
    // Placeholders are SQL fragments such as "?::TIMESTAMPTZ" and go in unquoted.
    sql += row.placeholder(i);
  }
  sql += ')';
  if (!suffix.empty()) {
    sql += ' ';
    sql += suffix;
  }
  // Every failed name has returned by now, so no broken text gets into the memo.
  insert_text_memo.keep(m, row, suffix, sql);
  return sql;
}

// The columns of a row writer, as insert_text reads them.
struct RowColumns {
  // A reference: the writer must outlive this view and keep its lists while the text is built.
  const RowWriter& row;
  std::size_t size() const { return row.columns.size(); }
  std::string_view name(std::size_t i) const { return row.columns[i]; }
  std::string_view placeholder(std::size_t i) const { return row.placeholders[i]; }
};

Result<BuiltStatement, VantorError> insert_statement(const ModelDefinition& m, RowWriter row,
                                                     std::string_view suffix) {
  // The text is built before the values and hints are moved out, while the row is still whole.
  VERIDED_TRY(sql, insert_text(m, RowColumns{row}, suffix));
  return BuiltStatement{std::move(*sql), std::move(row.values), std::move(row.hints)};
}

// ---- the columns of an insert ----

using Column = InsertPlan::Column;
using Source = InsertPlan::Column::Source;

const FieldDef* column_field(const ModelDefinition& m, const Column& c) {
  // Null for the automatic timestamps and for a key without a declared field; column_value_in and
  // field_hint both accept that.
  return c.field == InsertPlan::kNone ? nullptr : &m.fields[c.field];
}

std::string_view column_name(const ModelDefinition& m, const Column& c) {
  switch (c.source) {
    case Source::Key: return m.primary_key_column();
    case Source::CreatedAt: return "created_at";
    case Source::UpdatedAt: return "updated_at";
    // Record, Default and Zero columns carry a field index; a key column may not, which is why it
    // has its own case.
    default: return m.fields[c.field].name;
  }
}

std::string_view column_placeholder(const ModelDefinition& m, const Column& c) {
  switch (c.source) {
    case Source::Key: return m.column_placeholder(m.primary_key_column());
    // The automatic times take the placeholder that goes with now_for, whatever the model may
    // declare under these names.
    case Source::CreatedAt:
    case Source::UpdatedAt: return time_placeholder(m);
    default: return m.bind_placeholder(m.fields[c.field].field_type);
  }
}

std::uint8_t column_hint(const ModelDefinition& m, const Column& c) {
  if (c.source == Source::CreatedAt || c.source == Source::UpdatedAt) return kTextHint;
  return field_hint(column_field(m, c));
}

// The columns of an insert, as insert_text reads them.
struct InsertColumns {
  const ModelDefinition& m;
  const std::vector<Column>& columns;
  std::size_t size() const { return columns.size(); }
  std::string_view name(std::size_t i) const { return column_name(m, columns[i]); }
  std::string_view placeholder(std::size_t i) const { return column_placeholder(m, columns[i]); }
};

// The value of an insert's column for the record (see InsertPlan::value_at).
Result<const Value*, VantorError> insert_column_value(const ModelDefinition& m, const Column& c, const Record& record,
                                                      Value& made) {
  // The result points into the record, at the field's default or at `made`, and is good only until
  // one of them changes or `made` is used again.
  switch (c.source) {
    case Source::Key:
    case Source::Record: return column_value_in(m, column_field(m, c), record.entries()[c.entry].second, made);
    // A default goes through the same rules as a value from the record, so an unsuitable one fails
    // the insert.
    case Source::Default: return column_value_in(m, &m.fields[c.field], *m.fields[c.field].default_value, made);
    // Zeros skip those rules: the empty text that zero_value gives a Timestamp in a text column
    // would not read as a time there.
    case Source::Zero: made = zero_value(m, m.fields[c.field]); break;
    case Source::CreatedAt:
    case Source::UpdatedAt: made = now_for(m); break;
  }
  return &made;
}

// The columns an insert of a record writes, in statement order: the key when the record
// has it (not null); each field the caller writes that the record, the field's default
// or the zero of its type fills (a nullable field with neither is left out); then the
// automatic timestamps. A required field the record lacks ends them as `missing`.
struct InsertShape {
  std::vector<Column> columns;
  const FieldDef* missing = nullptr;
};

InsertShape insert_shape(const ModelDefinition& m, const Record& record, const FieldValues& given,
                         const std::optional<std::string>& caller_handled) {
  InsertShape shape;
  shape.columns.reserve(m.fields.size() + 2);
  const std::uint32_t key = given.key_entry();
  // The same rule as present_key: a null key is not written.
  if (key != InsertPlan::kNone && !record.entries()[key].second.is_null()) {
    const FieldDef* f = m.primary_key_field();
    // The position comes from pointer arithmetic, so the key field has to be an element of
    // m.fields.
    const auto field = f ? static_cast<std::uint32_t>(f - m.fields.data()) : InsertPlan::kNone;
    // The last flag is true only for an undeclared key, which is bound unchanged; a declared one
    // may have to be coerced first.
    shape.columns.push_back({Source::Key, field, key, !f});
  }
  for (std::uint32_t i = 0; i < m.fields.size(); ++i) {
    const FieldDef& f = m.fields[i];
    if (!caller_writes(f, caller_handled)) continue;
    // A null in the record counts as given: it is written as NULL, and the default does not step
    // in.
    if (const std::uint32_t entry = given.at(i); entry != InsertPlan::kNone) {
      shape.columns.push_back({Source::Record, i, entry, decides_plainly(m, f)});
    } else if (f.required) {
      // Stops with the columns gathered so far. build_insert still converts those, so a bad value
      // in an earlier field is reported before the missing one.
      shape.missing = &f;
      return shape;
    } else if (f.default_value) {
      // No entry is set, since the value comes from the model.
      shape.columns.push_back({Source::Default, i});
    } else if (!f.nullable) {
      shape.columns.push_back({Source::Zero, i});
    }
  }
  if (m.auto_timestamps_enabled) {
    shape.columns.push_back({Source::CreatedAt});
    shape.columns.push_back({Source::UpdatedAt});
  }
  // Done in one pass once the columns are complete, so no branch above has to set a hint.
  for (Column& c : shape.columns) c.hint = column_hint(m, c);
  return shape;
}

// The INSERT of a record, with the columns it writes and the record's key entry.
struct BuiltInsert {
  BuiltStatement statement;
  std::vector<Column> columns;
  std::uint32_t key_entry = InsertPlan::kNone;
};

// The record's keys are checked first, in its order; then the values of the columns in
// order, up to a required field the record lacks; then the names in the text.
Result<BuiltInsert, VantorError> build_insert(const ModelDefinition& m, const Record& record,
                                              const std::optional<std::string>& caller_handled) {
  FieldValues given(m.fields.size());
  // The keys come first, so an unknown column is reported even when a value is wrong too.
  if (auto r = given.fill(m, record, caller_handled, "insert"); !r) return std::unexpected(r.error());
  InsertShape shape = insert_shape(m, record, given, caller_handled);
  BuiltStatement s;
  s.values.reserve(shape.columns.size());
  s.hints.reserve(shape.columns.size());
  Value made;
  for (const Column& c : shape.columns) {
    VERIDED_TRY(value, insert_column_value(m, c, record, made));
    // `made` serves one column after another, so its value has to be taken before the next round
    // overwrites it.
    s.values.push_back(taken(*value, made));
    s.hints.push_back(c.hint);
  }
  if (shape.missing)
    return std::unexpected(build_error(fmt::format("missing required field: {}", shape.missing->name)));
  // Reads the columns that the return below moves away, so the two cannot change places.
  VERIDED_TRY(sql, insert_text(m, InsertColumns{m, shape.columns}, ""));
  s.sql = std::move(*sql);
  return BuiltInsert{std::move(s), std::move(shape.columns), given.key_entry()};
}

VantorError clause_identifier_error(std::string_view role, const VantorError& e) {
  // Takes the bare text of an invalid identifier when the error is one, and the full message of
  // any other error.
  const auto* inner = e.as<VantorError::InvalidIdentifier>();
  return VantorError::InvalidIdentifier{fmt::format("upsert conflict clause argument `{}` is not usable as a SQL "
                                                    "identifier: {}",
                                                    role, inner ? inner->text : e.to_string())};
}

// Runs over the whole batch before anything is built. `supplies_key` is set by item 0, and every
// later item has to agree with it.
Result<void, VantorError> check_bulk_items(const ModelDefinition& m, const std::vector<Value>& items,
                                           const std::optional<std::string>& caller_handled, bool& supplies_key) {
  if (items.empty()) return std::unexpected(build_error("bulk insert requires at least one item"));
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_object()) return std::unexpected(build_error("bulk insert items must be objects"));
    if (auto r = check_record_keys(m, items[i].as_object(), caller_handled, "bulk insert"); !r) return r;
    // A null key counts as omitted here, just as when the rows are written.
    const bool supplies = present_key(m, items[i].as_object()) != nullptr;
    if (i == 0) {
      supplies_key = supplies;
    } else if (supplies != supplies_key) {
      return std::unexpected(build_error(fmt::format(
          "bulk insert batch disagrees on the primary key: item 0 {0} `{1}`, item {2} {3}. A multi-row INSERT carries "
          "one column list for every row, so a mixed batch would either drop the keys that were supplied or send "
          "NULL into a database-generated one. Split the batch by whether it supplies `{1}`.",
          supplies_key ? "supplies" : "omits", m.primary_key_column(), i, supplies ? "supplies it" : "omits it")));
    }
  }
  return {};
}

}  // namespace

// Gives the UPDATE without its WHERE. Callers add the condition and then its values, which keeps
// them behind the one or two times bound here. The hints stay empty.
Result<BuiltStatement, VantorError> soft_delete_head(const ModelDefinition& m, const FieldDef& marker) {
  VERIDED_TRY(table, m.quoted_table());
  VERIDED_TRY(column, m.quote(marker.name));
  BuiltStatement s;
  s.sql = fmt::format("UPDATE {} SET {} = {}", *table, *column, time_placeholder(m));
  s.values.push_back(now_for(m));
  if (m.auto_timestamps_enabled) {
    VERIDED_TRY(updated, m.quote("updated_at"));
    s.sql += fmt::format(", {} = {}", *updated, time_placeholder(m));
    // Goes after the marker's time, as its placeholder does in the text.
    s.values.push_back(now_for(m));
  }
  return s;
}

// The hint follows the effective kind. Json, Uuid, Timestamp and Vector values share the text
// hint, and an undeclared column gets none.
std::uint8_t field_hint(const FieldDef* field) {
  if (!field) return hints::kNoHint;
  switch (field->field_type.effective_kind()) {
    case TypeKind::Integer: return hints::hint_code(hints::CastKind::Int8);
    case TypeKind::Float: return hints::hint_code(hints::CastKind::Float8);
    case TypeKind::Boolean: return hints::hint_code(hints::CastKind::Bool);
    case TypeKind::Bytes: return hints::hint_code(hints::CastKind::Bytes);
    default: return kTextHint;
  }
}

Result<BuiltStatement, VantorError> build_insert_sql(const ModelDefinition& m, const Record& record,
                                                     const std::optional<std::string>& caller_handled) {
  VERIDED_TRY(built, build_insert(m, record, caller_handled));
  return std::move(built->statement);
}

// The first record is built in full, and the plan remembers its key names, in order, with the
// columns they led to. Later records that pass fits can then be bound to the same text.
Result<PlannedInsert, VantorError> InsertPlan::build(const ModelDefinition& m, const Record& record) {
  VERIDED_TRY(built, build_insert(m, record, std::nullopt));
  InsertPlan plan;
  plan.keys_.reserve(record.size());
  for (const auto& entry : record) plan.keys_.push_back(entry.first);
  plan.key_entry_ = built->key_entry;
  plan.columns_ = std::move(built->columns);
  return PlannedInsert{std::move(built->statement), std::move(plan)};
}

bool InsertPlan::fits(const Record& record) const {
  const auto& entries = record.entries();
  // Equal sizes also make the plan's key entry a valid index into this record.
  if (entries.size() != keys_.size()) return false;
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (!(entries[i].first == keys_[i])) return false;
  // The key is written exactly when the plan's record had it not null.
  const bool key_written = !columns_.empty() && columns_.front().source == Column::Source::Key;
  // A key that is set fits a plan that writes it, and a null key one that does not; the two mixed
  // cases fail. Nulls in other fields do not matter, as their columns are written either way.
  return key_entry_ == kNone || entries[key_entry_].second.is_null() != key_written;
}

std::vector<std::uint8_t> InsertPlan::hints() const {
  std::vector<std::uint8_t> out;
  out.reserve(columns_.size());
  for (const Column& c : columns_) out.push_back(c.hint);
  return out;
}

// The plan's own columns are meant here: their entries index the record, so it has to pass fits
// first.
Result<const Value*, VantorError> InsertPlan::value_at(const ModelDefinition& m, const Column& column,
                                                       const Record& record, Value& made) {
  return insert_column_value(m, column, record, made);
}

Result<void, VantorError> check_tenant_guard(const ModelDefinition& m, const std::optional<std::string>& guard) {
  // No guard is fine at this point; build_upsert_sql has already refused that for a multi-tenant
  // model.
  if (!guard || model::is_valid_sql_identifier(*guard)) return {};
  return std::unexpected(build_error(fmt::format(
      "tenant guard column for model {} is not a valid SQL identifier of at most 63 bytes (got {} bytes, must "
      "match [a-zA-Z_][a-zA-Z0-9_]*). It is interpolated as an identifier, so it is rejected rather than escaped.",
      m.name, guard->size())));
}

Result<BuiltStatement, VantorError> build_insert_ignore_sql(const ModelDefinition& m, const Record& record) {
  VERIDED_TRY(insert, build_insert_sql(m, record));
  // Only the text changes. The rewrite adds no placeholder, so values and hints stay as built.
  insert->sql = insert_ignore_rewrite(m.dialect, insert->sql);
  return insert;
}

Result<BuiltStatement, VantorError> build_upsert_sql(const ModelDefinition& m, const Record& record,
                                                     const std::optional<std::string>& guard,
                                                     const std::optional<std::string>& caller_handled,
                                                     std::optional<std::uint8_t> clearance) {
  // Comes before all other work, so no text is ever built for a multi-tenant model without a
  // guard.
  if (m.multi_tenant && !guard)
    return std::unexpected(build_error(fmt::format(
        "multi_tenant model {} upserted with no conflict guard: build_upsert requires the calling surface to pass "
        "the tenant column its INSERT carries. Refusing to emit an unguarded ON "
        "CONFLICT DO UPDATE, which would let an `id` collision overwrite or re-own another tenant's row.",
        m.name)));
  if (auto r = check_tenant_guard(m, guard); !r) return std::unexpected(r.error());
  if (auto r = check_record_keys(m, record, caller_handled, "upsert"); !r) return std::unexpected(r.error());
  RowWriter row(m);
  std::vector<std::string> update_columns;
  if (const Value* key = present_key(m, record))
    if (auto r = write_key(m, *key, row); !r) return std::unexpected(r.error());
  // Unlike a single insert, an upsert leaves out an optional field the record lacks and writes
  // neither default nor zero, so a conflicting row keeps what it has there.
  for (const FieldDef* f : writable_except(m, caller_handled)) {
    if (const Value* v = record.find(f->name)) {
      if (auto r = write_field(m, *f, *v, row); !r) return std::unexpected(r.error());
      // The key never enters this list, so a conflict cannot change it.
      update_columns.push_back(f->name);
    } else if (f->required) {
      return std::unexpected(build_error(fmt::format("missing required field: {}", f->name)));
    }
  }
  write_timestamps(m, row);
  // created_at is written on insert but not listed here, so a conflicting row keeps its creation
  // time.
  if (m.auto_timestamps_enabled) update_columns.push_back("updated_at");
  // A conflict must not assign the columns its own conditions test: the row would change tenant or
  // level, and MySQL evaluates the assignments from left to right, so later ones would test the
  // new value.
  strip_tenant_columns(update_columns, m, guard);
  strip_classification_column(update_columns, m);
  std::optional<ClearanceBound> bound;
  // Without both a classified model and a clearance the clause has no level condition.
  if (m.row_classified && clearance) bound = ClearanceBound{std::string(m.classification_column_name()), *clearance};
  VERIDED_TRY(clause, upsert_conflict_clause(m.dialect, m.table, m.primary_key_column(), update_columns, guard, bound));
  // The clause binds nothing, so the row's values are the statement's values.
  return insert_statement(m, std::move(row), *clause);
}

// With quoting left out, table docs, key id, update column name and guard org give "ON
// CONFLICT(id) DO UPDATE SET name = excluded.name WHERE docs.org = excluded.org".
Result<std::string, VantorError> upsert_conflict_clause(Dialect dialect, std::string_view table,
                                                        std::string_view primary_key,
                                                        const std::vector<std::string>& update_columns,
                                                        const std::optional<std::string>& guard_column,
                                                        const std::optional<ClearanceBound>& bound) {
  // `role` names the offending argument in the error, since any of several names can be the bad
  // one.
  auto quote = [&](std::string_view name, std::string_view role) -> Result<std::string, VantorError> {
    auto q = dialect::quote_identifier(name, dialect);
    if (!q) return std::unexpected(clause_identifier_error(role, q.error()));
    return q;
  };
  VERIDED_TRY(t, quote(table, "table"));
  VERIDED_TRY(pk, quote(primary_key, "pk"));
  // What the conflicting row must satisfy to be changed: on MySQL tested per assignment,
  // elsewhere as the DO UPDATE condition. The bound's level is a number, written as one.
  std::vector<std::string> conditions;
  if (guard_column) {
    VERIDED_TRY(g, quote(*guard_column, "tenant_column"));
    if (dialect == Dialect::MySql)
      // The key test keeps a clash on another unique column from overwriting a
      // different row of the same tenant.
      conditions.push_back(fmt::format("{0} = VALUES({0}) AND {1} = VALUES({1})", *g, *pk));
    else
      conditions.push_back(fmt::format("{0}.{1} = excluded.{1}", *t, *g));
  }
  if (bound) {
    VERIDED_TRY(c, quote(bound->column, "classification_column"));
    const unsigned level = bound->clearance;
    conditions.push_back(dialect == Dialect::MySql ? fmt::format("{} <= {}", *c, level)
                                                   : fmt::format("{}.{} <= {}", *t, *c, level));
  }
  // Empty without guard and bound; the tests below then leave the condition out.
  const std::string condition = fmt::format("{}", fmt::join(conditions, " AND "));
  std::vector<std::string> items;
  for (const auto& c : update_columns) {
    VERIDED_TRY(q, quote(c, "update_columns"));
    if (dialect != Dialect::MySql)
      items.push_back(fmt::format("{0} = excluded.{0}", *q));
    else if (!condition.empty())
      items.push_back(fmt::format("{0} = IF({1}, VALUES({0}), {0})", *q, condition));
    else
      items.push_back(fmt::format("{0} = VALUES({0})", *q));
  }
  if (dialect == Dialect::MySql) {
    // MySQL's clause needs at least one assignment; setting the key to itself leaves the row as it
    // was.
    if (items.empty()) return fmt::format("ON DUPLICATE KEY UPDATE {0} = {0}", *pk);
    return fmt::format("ON DUPLICATE KEY UPDATE {}", fmt::join(items, ", "));
  }
  // With nothing to assign the conditions have no use, and a conflicting row is left alone.
  if (items.empty()) return fmt::format("ON CONFLICT({}) DO NOTHING", *pk);
  std::string out = fmt::format("ON CONFLICT({}) DO UPDATE SET {}", *pk, fmt::join(items, ", "));
  if (!condition.empty()) out += " WHERE " + condition;
  return out;
}

std::string insert_ignore_rewrite(Dialect dialect, std::string_view insert_sql) {
  std::string out(insert_sql);
  // Without a conflict target this covers a clash on any unique column, whereas the upsert clause
  // names the key.
  if (dialect != Dialect::MySql) return out + " ON CONFLICT DO NOTHING";
  // The first match is the head of the statement, and 11 is the length of "INSERT INTO".
  if (auto at = out.find("INSERT INTO"); at != std::string::npos) out.replace(at, 11, "INSERT IGNORE INTO");
  return out;
}

void strip_tenant_columns(std::vector<std::string>& update_columns, const ModelDefinition& m,
                          const std::optional<std::string>& guard_column) {
  std::erase_if(update_columns, [&](const std::string& c) {
    // Both tests are needed: a guard may be given for a model that is not multi-tenant, and the
    // tenant column goes even when no guard names it.
    return (guard_column && c == *guard_column) || (m.multi_tenant && c == m.tenant_column_name());
  });
}

void strip_classification_column(std::vector<std::string>& update_columns, const ModelDefinition& m) {
  if (!m.row_classified) return;
  // Leaves the level of an existing row untouched on conflict.
  std::erase_if(update_columns, [&](const std::string& c) { return c == m.classification_column_name(); });
}

Result<BuiltStatement, VantorError> build_bulk_insert_sql(const ModelDefinition& m, const std::vector<Value>& items,
                                                          const std::optional<std::string>& caller_handled) {
  bool supplies_key = false;
  if (auto r = check_bulk_items(m, items, caller_handled, supplies_key); !r) return std::unexpected(r.error());
  const auto fields = writable_except(m, caller_handled);
  std::vector<std::string> columns;
  // The order built here (key, fields, timestamps) must match the order in which each row is
  // written below, because one column list serves every row.
  if (supplies_key) columns.emplace_back(m.primary_key_column());
  for (const FieldDef* f : fields) columns.push_back(f->name);
  if (m.auto_timestamps_enabled) {
    columns.emplace_back("created_at");
    columns.emplace_back("updated_at");
  }
  VERIDED_TRY(column_list, quoted_list(m, columns));
  BuiltStatement s;
  std::vector<std::string> rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    const Record& record = item.as_object();
    RowWriter row(m);
    if (supplies_key) {
      const Value* key = present_key(m, record);
      // check_bulk_items has settled this already; the test stands before the pointer is followed.
      if (!key)
        return std::unexpected(build_error(fmt::format(
            "bulk insert lost the primary key `{}` after the batch agreed it was supplied", m.primary_key_column())));
      if (auto r = write_key(m, *key, row); !r) return std::unexpected(r.error());
    }
    for (const FieldDef* f : fields) {
      if (const Value* v = record.find(f->name)) {
        if (auto r = write_field(m, *f, *v, row); !r) return std::unexpected(r.error());
      } else if (f->required) {
        return std::unexpected(build_error(fmt::format("missing required field: {}", f->name)));
      } else {
        // The shared column list has no way to skip a field for one row. The literal takes its
        // place and binds nothing, so placeholders and values still match.
        row.placeholders.push_back("NULL");
      }
    }
    write_timestamps(m, row);
    rows.push_back(fmt::format("({})", fmt::join(row.placeholders, ", ")));
    // Row after row, in the order in which the placeholders stand in the text.
    for (auto& v : row.values) s.values.push_back(std::move(v));
    for (auto h : row.hints) s.hints.push_back(h);
  }
  VERIDED_TRY(table, m.quoted_table());
  // Two items of two columns give "VALUES (?, ?), (?, ?)" and four values.
  s.sql = fmt::format("INSERT INTO {} ({}) VALUES {}", *table, *column_list, fmt::join(rows, ", "));
  return s;
}

Result<BuiltStatement, VantorError> build_bulk_delete_sql(const ModelDefinition& m, const std::vector<Value>& keys) {
  // An empty list would give "IN ()", which is not valid on every dialect.
  if (keys.empty()) return std::unexpected(build_error("bulk delete requires at least one id"));
  VERIDED_TRY(key_column, m.quote(m.primary_key_column()));
  const FieldDef* key_field = m.primary_key_field();
  const std::string_view placeholder = m.column_placeholder(m.primary_key_column());
  std::string list;
  // Three keys give "?, ?, ?", each with the cast the key column may need.
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", " : "") + std::string(placeholder);
  const FieldDef* marker = m.soft_delete_field();
  BuiltStatement s;
  if (!marker) {
    VERIDED_TRY(table, m.quoted_table());
    s.sql = fmt::format("DELETE FROM {} WHERE {} IN ({})", *table, *key_column, list);
  } else {
    VERIDED_TRY(head, soft_delete_head(m, *marker));
    s = std::move(*head);
    // Rows deleted before are left out, so they keep their first deletion time. The marker's
    // quoting is not tested again, as soft_delete_head has just quoted the same name.
    s.sql += fmt::format(" WHERE {} IN ({}) AND {} IS NULL", *key_column, list, *m.quote(marker->name));
  }
  for (const auto& k : keys) {
    // The keys follow the times bound by the head, and each is coerced to the key's kind; one that
    // does not fit fails the whole delete.
    VERIDED_TRY(bound, column_value(m, key_field, k));
    s.values.push_back(std::move(*bound));
  }
  return s;
}

Result<BuiltStatement, VantorError> build_delete_by_filter_sql(const ModelDefinition& m, const Value& filter) {
  VERIDED_TRY(conditions, parse_filter(filter, m));
  VERIDED_TRY(where, render_filter_condition(*conditions, std::nullopt, m.dialect, m));
  // A filter that yields no condition is refused, since the delete would otherwise reach every
  // row.
  if (!*where) return std::unexpected(build_error("filter-based delete requires at least one condition"));
  const FieldDef* marker = m.soft_delete_field();
  BuiltStatement s;
  if (!marker) {
    VERIDED_TRY(table, m.quoted_table());
    s.sql = fmt::format("DELETE FROM {} WHERE {}", *table, (*where)->text);
  } else {
    VERIDED_TRY(head, soft_delete_head(m, *marker));
    s = std::move(*head);
    // As in the bulk delete, rows already marked are not marked again.
    s.sql += fmt::format(" WHERE {} AND {} IS NULL", (*where)->text, *m.quote(marker->name));
  }
  // The filter's values come after the head's, as its text does.
  for (auto& v : (*where)->values) s.values.push_back(std::move(v));
  return s;
}

// Returns a record of the key and, for a multi-tenant model with a tenant given, the tenant under
// its column. The second result names that column, or is empty when nothing was added.
std::pair<Record, std::optional<std::string>> inject_tenant_into_record(const ModelDefinition& m,
                                                                        std::string_view key_column,
                                                                        const Value& key,
                                                                        const std::optional<std::string>& tenant) {
  Record record;
  record.insert(key_column, key);
  std::optional<std::string> column;
  if (m.multi_tenant && tenant) {
    column = std::string(m.tenant_column_name());
    record.insert(*column, Value(*tenant));
  }
  return {std::move(record), std::move(column)};
}

// The clause must already hold a condition, because the tenant test is joined to it with AND.
Result<WhereClause, VantorError> append_tenant_conjunct(const ModelDefinition& m, WhereClause clause,
                                                        const std::optional<std::string>& tenant) {
  if (!m.multi_tenant) return clause;
  // A missing tenant is an error; passing the clause on as it is would leave the statement
  // unconfined.
  if (!tenant) return std::unexpected(VantorError::TenantRequired{m.name});
  // Added last, because the tenant's placeholder ends the text.
  clause.values.push_back(Value(*tenant));
  VERIDED_TRY(column, m.quote(m.tenant_column_name()));
  clause.text = fmt::format("{} AND {} = {}", clause.text, *column, m.column_placeholder(m.tenant_column_name()));
  return clause;
}

// Success gives the guard to use: the tenant column when the row carries the tenant under just
// that name, or none for a model without tenants and a row without one. Every other pairing is
// refused.
Result<std::optional<std::string>, VantorError> check_upsert_guard_merge(const ModelDefinition& m,
                                                                         const std::optional<std::string>& merged) {
  const std::string_view tenant = m.tenant_column_name();
  if (m.multi_tenant) {
    if (merged && *merged == tenant) return std::optional<std::string>(std::string(tenant));
    if (merged)
      return std::unexpected(build_error(fmt::format(
          "upsert guard/merge disagreement on model {}: the row carries the tenant under {}, but the conflict guard "
          "names {} — the ON CONFLICT clause would guard a column the INSERT does not authoritatively carry",
          m.name, *merged, tenant)));
    return std::unexpected(build_error(
        fmt::format("upsert guard/merge disagreement on model {}: the conflict guard names {} but nothing was merged "
                    "under it — the ON CONFLICT clause would guard a column the INSERT does not carry at all",
                    m.name, tenant)));
  }
  // An empty optional is a success here and means that no guard is needed.
  if (!merged) return std::optional<std::string>();
  return std::unexpected(build_error(
      fmt::format("upsert guard/merge disagreement on model {}: the row carries a tenant under {} but there is NO "
                  "conflict guard — a same-primary-key upsert from another tenant would overwrite this row",
                  m.name, *merged)));
}

// The counterpart for updates: the column that confines the WHERE clause must be the one removed
// from the SET list. Both present and equal, or both absent, pass; the result names the column to
// strip.
Result<std::optional<std::string>, VantorError> check_update_predicate_strip(
    const ModelDefinition& m, const std::optional<std::string>& predicate) {
  const std::string_view tenant = m.tenant_column_name();
  if (m.multi_tenant) {
    if (predicate && *predicate == tenant) return std::optional<std::string>(std::string(tenant));
    if (predicate)
      return std::unexpected(build_error(fmt::format(
          "update predicate/strip disagreement on model {0}: the WHERE clause confines this statement to {1} but the "
          "SET-list strip protects {2} — the patch could re-assign {1}, moving the written rows out of the scope "
          "that selected them",
          m.name, *predicate, tenant)));
    return std::unexpected(build_error(
        fmt::format("update predicate/strip disagreement on model {}: the SET-list strip protects {} but NO tenant "
                    "conjunct confines the statement — the patch would apply to every row in the table, not only "
                    "the caller's",
                    m.name, tenant)));
  }
  if (!predicate) return std::optional<std::string>();
  return std::unexpected(build_error(fmt::format(
      "update predicate/strip disagreement on model {0}: the WHERE clause confines this statement to {1} but "
      "NOTHING is stripped from the SET list — a caller-supplied patch could re-assign {1} and hand the row to "
      "another tenant",
      m.name, *predicate)));
}

// Splits a patch into the names of its Public fields and a mere count of the rest, so the names of
// the others do not leave this function.
std::pair<std::vector<std::string>, std::size_t> classified_fields_in_patch(const ModelDefinition& m,
                                                                            const Record& patch) {
  std::vector<std::string> public_fields;
  std::size_t others = 0;
  for (const auto& [key, value] : patch) {
    const FieldDef* f = m.find_field(key.view());
    // A key that matches no field stays non-public and is only counted.
    bool is_public = false;
    if (f) {
      // The policy's classification outranks the field's own. With neither, only fields in a
      // migration window and those the framework manages count as public.
      if (f->policy_classification)
        is_public = *f->policy_classification == DataClassification::Public;
      else if (f->classification)
        is_public = *f->classification == DataClassification::Public;
      else
        is_public = f->migration_window || f->primary_key || f->auto_managed || f->soft_delete;
    }
    // is_public is set only where a field was found, so `f` is not null in the first branch.
    if (is_public)
      public_fields.push_back(f->name);
    else
      ++others;
  }
  return {std::move(public_fields), others};
}

}  // namespace verided::vantor::query
