// The express operations on SQLite: create, read through the read cache, list, count,
// update, delete and restore, the required-fields read, write events, registration with
// automatic table creation, and tenant and clearance isolation over every operation.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <set>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "events/in_memory_event_bus.hpp"
#include "support/bus_capture.hpp"
#include "support/event_capture.hpp"
#include "vantor/event_payload.hpp"
#include "vantor/express/express_fixture.hpp"
#include "vantor/express/read_cache.hpp"
#include "vantor/express/statements.hpp"
#include "vantor/reservoir.hpp"

namespace verided::vantor::express {
namespace {

using namespace testing;
using async::ClearanceVerdict;
using async::ClearanceVerdictScope;

// Renders one field as a string, so a single comparison tells a missing key, a null and a value
// apart: they read "<absent>", "<null>" and the text itself. Values that are not strings go
// through to_text, so an integer compares as its digits.
std::string text(const Record& r, std::string_view key) {
  const Value* v = r.find(key);
  if (!v) return "<absent>";
  if (v->is_null()) return "<null>";
  return v->is_string() ? std::string(v->as_string().view()) : v->to_text();
}

// The value, or the fallback after reporting the error.
template <class T>
T got(Result<T, VantorError> r, T fallback) {
  // On an error the test is marked failed but goes on with the fallback. Callers pick a fallback
  // that also fails their check: a count falls back to -1 where 1 is expected, and a refused
  // delete falls back to true where false is expected.
  if (r) return std::move(*r);
  ADD_FAILURE() << r.error().debug();
  return fallback;
}

// The text of a NotFound or QueryBuild error, else its display text.
std::string said(const VantorError& e) {
  if (const auto* n = e.as<VantorError::NotFound>()) return n->text;
  if (const auto* q = e.as<VantorError::QueryBuild>()) return q->text;
  return e.to_string();
}

// The record must carry an integer id; the pointer from find is dereferenced directly.
std::int64_t key_of(const Record& r) { return r.find("id")->as_integer(); }

// Leaves id out, so the key comes from the insert, and always fills secret, so there is something
// for the masking to hide.
Record note(std::string title, std::string secret = "s") {
  return {{"title", Value(std::move(title))}, {"secret", Value(std::move(secret))}};
}

// GoogleTest builds a new fixture for each test, so every test has its own engine with the cache
// on and its own Note table. The helpers run the coroutines to completion and answer plain
// records, under whatever clearance is in force on the calling test.
class ExpressSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ExpressDb constructor cannot fail a test itself, so it keeps its error as text. The
    // check must come first: without an open engine, db.add would dereference a null pointer. A
    // fatal failure in SetUp, even one raised inside add, keeps the test body from running.
    ASSERT_EQ(db.error(), "");
    notes = db.table();
    db.add(note_model(notes));
  }
  Record create(Record r) {
    auto created = run_task(db.x().create("Note", std::move(r)));
    // The error is streamed only when the check fails, so error() is not touched on a success. The
    // check is non-fatal, and the caller then gets an empty record.
    EXPECT_TRUE(created) << created.error().to_string();
    return created ? *created : Record{};
  }
  // Reads a Note without required fields and without a tenant. An error and a missing row both
  // come back as nullopt, but the error has also failed the test, so in a passing test nullopt
  // means that no row was visible.
  std::optional<Record> read(Value key, bool include_deleted = false) {
    auto r = run_task(db.x().read("Note", std::move(key), {}, std::nullopt, include_deleted));
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::nullopt;
  }

  ExpressDb db{Dialect::Sqlite};
  std::string notes;
};

TEST_F(ExpressSqlite, CreateReturnsTheStoredRowMaskedForTheCaller) {
  Record created = create(note("first", "s3cret"));
  EXPECT_TRUE(created.find("id")->is_integer());
  EXPECT_EQ(text(created, "title"), "first");
  EXPECT_EQ(text(created, "secret"), "[REDACTED]");  // no clearance: PII hidden
  EXPECT_EQ(text(created, "deleted_at"), "<null>");

  // Level 3 is enough to show a PII field. The full text coming back proves that the masking
  // changed only what create answered, not what it stored.
  ClearanceVerdictScope cleared(ClearanceVerdict::verified(3));
  auto again = read(Value(key_of(created)));
  ASSERT_TRUE(again);
  EXPECT_EQ(text(*again, "secret"), "s3cret");
  // The same row, cached unmasked, is masked again for a caller without clearance.
  ClearanceVerdictScope lowered(ClearanceVerdict::verified(0));
  EXPECT_EQ(text(*read(Value(key_of(created))), "secret"), "[REDACTED]");
}

TEST_F(ExpressSqlite, ASuppliedKeyIsTheKeyReadBack) {
  Record created = create({{"id", Value(7)}, {"title", Value("seven")}});
  EXPECT_EQ(key_of(created), 7);
}

// A run of creates of one shape binds each record onto the insert planned for that shape;
// a record of another shape, between them or after, is written as it is.
TEST_F(ExpressSqlite, CreatesOfChangingShapesWriteEachRecordAsGiven) {
  // Without clearance the secrets would come back as "[REDACTED]" and could not be compared with
  // the values given.
  ClearanceVerdictScope cleared(ClearanceVerdict::verified(5));
  // The shapes run {title, secret} twice, {id, title}, {title, secret} again, {title}, all three
  // fields, and {title, secret} once more. The repeat exercises the reuse of a planned insert, and
  // the changes show that a plan made for one shape is not applied to another.
  const std::vector<Record> given = {
      note("a", "x"), note("b", "y"), {{"id", Value(70)}, {"title", Value("seventy")}}, note("c", "z"),
      {{"title", Value("untold")}}, {{"id", Value(90)}, {"title", Value("ninety")}, {"secret", Value("w")}},
      note("d", "v")};
  for (const Record& record : given) {
    const Record created = create(record);
    for (const char* key : {"id", "title", "secret"}) {
      // Only the fields the record gave are compared; a key picked by the insert has no given
      // value to match.
      if (const Value* value = record.find(key)) EXPECT_EQ(*created.find(key), *value) << record.debug();
    }
    // A field left out must be stored as null and not keep the value bound before it: the record
    // with id 70 follows one whose secret is "y", and must not show "y".
    if (!record.contains("secret")) EXPECT_EQ(text(created, "secret"), "<null>") << record.debug();
    EXPECT_EQ(*read(Value(key_of(created))), created) << record.debug();
  }
}

// SQLite hands booleans and whole floats back as integers: create's read-back, a read by
// key (uncached) and a list all type them by their fields, and agree on the record.
TEST(ExpressTyping, CreateReadAndListGiveTheSameTypedRecord) {
  ExpressDb db(Dialect::Sqlite, false);
  ASSERT_EQ(db.error(), "");
  auto m = ModelDefinition::create("Line", db.table());
  ASSERT_TRUE(m);
  m->add_field(key_field())
      .add_field(field("active", Kind::Boolean))
      .add_field(field("price", Kind::Float))
      .add_field(field("qty", Kind::Integer))
      .add_field(field("label", Kind::Text));
  db.add(*m);
  // The price is sent as the integer 2 for a Float field, so the float 2.0 in the answer can only
  // come from typing by the field, not from the type of the value sent.
  auto created = run_task(db.x().create("Line", {{"active", Value(true)}, {"price", Value(2)}, {"qty", Value(3)},
                                                 {"label", Value("a:b")}}));
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(*created->find("active"), Value(true));
  EXPECT_TRUE(created->find("price")->is_float());
  EXPECT_EQ(created->find("price")->as_float(), 2.0);
  EXPECT_EQ(*created->find("qty"), Value(3));

  auto read = run_task(db.x().read("Line", *created->find("id")));
  // Two layers are tested before the double dereference below: the Result may hold an error, and
  // the optional inside it may hold no row.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, *created);
  ListOptions all;
  auto listed = run_task(db.x().list("Line", all));
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ(listed->front(), *created);
}

TEST_F(ExpressSqlite, ModelsAreFoundByExactNameOnly) {
  // This differs from the registered "Note" only in case, and the answer is an error that names
  // the model rather than an empty read.
  auto r = run_task(db.x().read("note", Value(1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(said(r.error()), "model not registered: note");
}

// Operations ask whether a binding is set before taking it: binding and clearing it take
// effect on the next operation.
TEST_F(ExpressSqlite, AReservoirBoundEngineServesOnlyCallersOfItsReservoir) {
  const std::int64_t id = key_of(create(note("bound")));
  const auto outcome = [](const auto& r) { return r ? std::string("ok") : said(r.error()); };
  // Runs a read, a create and a list anew at each call, under the binding and the caller boundary
  // then in force, and gives "ok" or the error text for each. A round that is served also adds a
  // Note row.
  const auto outcomes = [&] {
    return std::vector<std::string>{outcome(run_task(db.x().read("Note", Value(id)))),
                                    outcome(run_task(db.x().create("Note", note("more")))),
                                    outcome(run_task(db.x().list("Note", ListOptions{})))};
  };
  const std::vector<std::string> served{"ok", "ok", "ok"};
  db.x().engine()->set_reservoir_binding("reservoir-a");
  // A caller without any boundary is refused just like a caller of another reservoir, and with the
  // same text: a missing boundary does not count as access to everything.
  for (auto boundary : {std::optional<std::string>(), std::optional<std::string>("reservoir-b")}) {
    reservoir::CallerBoundaryScope scope(boundary);
    EXPECT_EQ(outcomes(), std::vector<std::string>(3, "access denied"));
  }
  {
    reservoir::CallerBoundaryScope scope(std::string("reservoir-a"));
    EXPECT_EQ(outcomes(), served);
  }
  // No boundary scope is open here, so this round also shows that an unbound engine serves callers
  // that have no boundary.
  db.x().engine()->set_reservoir_binding(std::nullopt);
  EXPECT_EQ(outcomes(), served);
}

TEST_F(ExpressSqlite, TheReadCacheAnswersRepeatedReadsUntilAWriteOfTheModel) {
  const std::int64_t id = key_of(create(note("cached")));
  ASSERT_TRUE(read(Value(id)));
  // Changed behind the engine's back: a cached read does not see it.
  db.exec(fmt::format("UPDATE \"{}\" SET title = 'behind' WHERE id = {}", notes, id));
  EXPECT_EQ(text(*read(Value(id)), "title"), "cached");
  // A key given as digits shares the integer key's entry.
  EXPECT_EQ(text(*read(Value(std::to_string(id))), "title"), "cached");
  EXPECT_EQ(db.x().cache()->size(), 1u);
  // include_deleted reads bypass the cache.
  EXPECT_EQ(text(*read(Value(id), true), "title"), "behind");

  // Only secret is written, yet the answer must show the title changed by the raw statement. It
  // would still say "cached" if the update answered from the cache entry, and so would the read
  // after it if the entry outlived the write.
  auto updated = run_task(db.x().update("Note", Value(id), {{"secret", Value("x")}}, true, {}));
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(text(*updated, "title"), "behind");
  EXPECT_EQ(text(*read(Value(id)), "title"), "behind");
}

TEST_F(ExpressSqlite, WritesToACachedRecordNeverReachTheCacheOrAnotherCaller) {
  const std::int64_t id = key_of(create(note("kept", "s3cret")));
  // A clearance that masks nothing: the hits answer the cached record as it is.
  ClearanceVerdictScope cleared(ClearanceVerdict::verified(5));
  ASSERT_TRUE(read(Value(id)));  // fills the cache
  // Each entry changes its record by a different route, since a record that shares storage with
  // the cached one would have to separate itself on every one of them. A single route left out
  // would let a caller change the cache.
  const std::vector<std::pair<std::string, std::function<void(Record&)>>> writes = {
      {"insert", [](Record& r) { r.insert("title", Value("inserted")); }},
      {"subscript", [](Record& r) { r["title"] = Value("subscripted"); }},
      {"found value", [](Record& r) { *r.find("title") = Value("through find"); }},
      {"erase", [](Record& r) { r.erase("title"); }},
      {"clear", [](Record& r) { r.clear(); }},
  };
  for (const auto& [how, write] : writes) {
    Record mine = *read(Value(id));
    // A second hit taken before the write, so the checks below catch a change that leaks into a
    // record already handed out as well as one that leaks into the cache.
    const Record other = *read(Value(id));
    write(mine);
    EXPECT_EQ(text(other, "title"), "kept") << how;
    EXPECT_EQ(text(*read(Value(id)), "title"), "kept") << how;
    EXPECT_EQ(text(*read(Value(id)), "secret"), "s3cret") << how;
  }
  // The clearance in force at each hit still decides the masking.
  ClearanceVerdictScope lowered(ClearanceVerdict::verified(0));
  EXPECT_EQ(text(*read(Value(id)), "secret"), "[REDACTED]");
  EXPECT_EQ(db.x().cache()->size(), 1u);
}

TEST_F(ExpressSqlite, ConcurrentFirstReadsBothSucceedAndLeaveOneEntry) {
  const std::int64_t id = key_of(create(note("raced")));
  // Both threads wait here until the other has arrived, so the reads start together and both may
  // find the cache empty. The single entry at the end shows that two stores of the same row end up
  // under one key.
  std::latch start(2);
  // The vector is sized before the threads start and each thread writes only its own element, so
  // no lock is needed. The joins make both writes visible to the comparison.
  std::vector<std::string> titles(2);
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&, i] {
      start.arrive_and_wait();
      auto r = run_task(db.x().read("Note", Value(id)));
      titles[i] = r && *r ? text(**r, "title") : "<failed>";
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(titles, (std::vector<std::string>{"raced", "raced"}));
  EXPECT_EQ(db.x().cache()->size(), 1u);
}

TEST_F(ExpressSqlite, WithoutACacheEveryReadRunsItsStatement) {
  // The fixture's own engine has its cache on, so this test opens a second one with the cache off.
  ExpressDb plain(Dialect::Sqlite, false);
  const std::string t = plain.table();
  plain.add(note_model(t));
  auto created = run_task(plain.x().create("Note", note("a")));
  ASSERT_TRUE(created);
  const auto id = key_of(*created);
  plain.exec(fmt::format("UPDATE \"{}\" SET title = 'b' WHERE id = {}", t, id));
  auto r = run_task(plain.x().read("Note", Value(id)));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(text(**r, "title"), "b");
  // With the query cache off there is no cache object at all, so code that calls cache() must be
  // ready for a null pointer.
  EXPECT_EQ(plain.x().cache(), nullptr);
}

// An operation on this thread after the model was registered again uses the new one (the
// look-up keeps the last entry per thread).
TEST(ExpressRegistration, AModelRegisteredAgainIsTheOneTheNextReadUses) {
  ExpressDb db{Dialect::Sqlite, /*cache=*/false};
  ASSERT_EQ(db.error(), "");
  db.add(note_model(db.table()));
  auto created = run_task(db.x().create("Note", note("first table")));
  ASSERT_TRUE(created) << created.error().to_string();
  const Value id(key_of(*created));
  auto before = run_task(db.x().read("Note", id));
  ASSERT_TRUE(before && *before);

  // The same model name now points at a new, empty table. The id exists only in the first table,
  // so finding a row afterwards would mean that the earlier model was still in use.
  db.add(note_model(db.table()));
  auto after = run_task(db.x().read("Note", id));
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_FALSE(*after) << "read the table of the model registered before";
}

// A read that waits answers with the model it began with, though another read of another
// model started on its thread meanwhile. Both reads wait on one thread for the engine's one
// connection, which a third task holds a moment; the second model shows the same field
// unclassified, so a read answered by it would not mask the first one's secret.
TEST(ExpressReads, AReadThatWaitsKeepsItsModelWhileAnotherRunsOnItsThread) {
  // The pool is fixed at one connection and the lightweight pool is off, so holding that one
  // connection is enough to make both reads wait.
  ExpressDb db{Dialect::Sqlite, /*cache=*/false, [](connection::VantorConfig& c) {
                 c.pool_size = connection::PoolSize::fixed(1);
                 c.enable_lightweight_pool = false;
               }};
  ASSERT_EQ(db.error(), "");
  db.add(note_model(db.table(), "Note"));
  auto open_notes = ModelDefinition::create("OpenNote", db.table());
  ASSERT_TRUE(open_notes);
  // field() declares Public unless told otherwise, so this model leaves secret unmasked for
  // everyone, while Note declares a field of the same name as PII.
  open_notes->add_field(key_field()).add_field(field("title", Kind::Text)).add_field(field("secret", Kind::Text));
  db.add(std::move(*open_notes));
  auto note_row = run_task(db.x().create("Note", note("kept", "s3cret")));
  auto open_row = run_task(db.x().create("OpenNote", note("open", "plain")));
  ASSERT_TRUE(note_row && open_row);
  const Value note_id(key_of(*note_row)), open_id(key_of(*open_row));

  async::testing::TaskRunner one_thread({async::RuntimeFlavour::SingleThread, 1, "one-thread"});
  auto [secret, open] = one_thread.run([&]() -> async::Task<std::pair<std::string, std::string>> {
    using namespace boost::asio::experimental::awaitable_operators;
    // Taken before the reads start, so neither can finish until the connection is given back.
    auto held = co_await db.x().engine()->read_pool().acquire();
    EXPECT_TRUE(held);
    // Answers a value, not void, because the && operator leaves void results out of its tuple and
    // the binding below expects three.
    auto hold_a_moment = [&]() -> async::Task<bool> {
      // Waiting on a timer suspends only this task, so the single thread is free to start both
      // reads and let them queue for the connection. A blocking sleep would hold up the reads as
      // well, and they would not overlap.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await timer.async_wait(boost::asio::use_awaitable);
      held = std::unexpected(sql::SqlError::pool_closed());  // gives the connection back
      co_return true;
    };
    // && runs the three tasks concurrently and completes when all have finished. The reads stand
    // first, so they begin before the task that releases the connection.
    auto [a, b, released] =
        co_await (db.x().read("Note", note_id) && db.x().read("OpenNote", open_id) && hold_a_moment());
    EXPECT_TRUE(released);
    co_return std::pair{a && *a ? text(**a, "secret") : "not read", b && *b ? text(**b, "secret") : "not read"};
  }());
  // No clearance scope is open, so Note's own model must hide the value. Seeing "s3cret" here
  // would mean that the read was finished with the model of OpenNote.
  EXPECT_EQ(secret, "[REDACTED]");
  EXPECT_EQ(open, "plain");
}

TEST_F(ExpressSqlite, SoftDeleteUpdateAndRestore) {
  const std::int64_t id = key_of(create(note("kept")));
  // remove and restore answer whether they changed a row, so a repeated call gives false and not
  // an error.
  EXPECT_TRUE(*run_task(db.x().remove("Note", Value(id), std::nullopt)));
  EXPECT_FALSE(*run_task(db.x().remove("Note", Value(id), std::nullopt)));  // already deleted
  EXPECT_FALSE(read(Value(id)));

  // An update leaves a soft-deleted row unchanged and answers not found.
  auto updated = run_task(db.x().update("Note", Value(id), {{"title", Value("changed")}}, true, {}));
  ASSERT_FALSE(updated);
  EXPECT_EQ(said(updated.error()), "record not found after update in model Note");
  EXPECT_EQ(text(*read(Value(id), true), "title"), "kept");

  EXPECT_TRUE(*run_task(db.x().restore("Note", Value(id), std::nullopt)));
  EXPECT_FALSE(*run_task(db.x().restore("Note", Value(id), std::nullopt)));
  EXPECT_EQ(text(*read(Value(id)), "title"), "kept");
}

TEST_F(ExpressSqlite, BulkUpdateReachesOnlyLiveRowsUnlessTheFilterNamesTheMarker) {
  const std::int64_t gone = key_of(create(note("a")));
  const std::int64_t live = key_of(create(note("b")));
  ASSERT_TRUE(*run_task(db.x().remove("Note", Value(gone), std::nullopt)));

  // No filter means all rows of the model, but the deleted one is left out: of the two rows only
  // the live one changes, so succeeded is 1.
  auto all = run_task(db.x().bulk_update("Note", std::nullopt, {{"title", Value("x")}}, std::nullopt));
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(all->succeeded, 1);
  EXPECT_EQ(text(*read(Value(gone), true), "title"), "a");
  EXPECT_EQ(text(*read(Value(live)), "title"), "x");

  // The false asks for rows where deleted_at is not null. Because the filter names the marker
  // column itself, the limit to live rows no longer applies, and the one match is the deleted row.
  std::vector<vantor::query::FilterCondition> deleted{vantor::query::FilterCondition::null_check("deleted_at", false)};
  auto marked = run_task(db.x().bulk_update("Note", deleted, {{"title", Value("y")}}, std::nullopt));
  ASSERT_TRUE(marked) << marked.error().to_string();
  EXPECT_EQ(marked->succeeded, 1);
  EXPECT_EQ(text(*read(Value(gone), true), "title"), "y");
}

TEST_F(ExpressSqlite, HardDeleteAndRestoreWithoutAMarker) {
  const std::string t = db.table();
  auto plain = ModelDefinition::create("Plain", t);
  plain->add_field(key_field()).add_field(field("title", Kind::Text));
  db.add(*plain);
  auto created = run_task(db.x().create("Plain", {{"title", Value("x")}}));
  ASSERT_TRUE(created);
  EXPECT_TRUE(*run_task(db.x().remove("Plain", Value(key_of(*created)), std::nullopt)));
  // Deleted rows are asked for as well, so an empty answer means the row is really gone and not
  // merely marked.
  auto gone = run_task(db.x().read("Plain", Value(key_of(*created)), {}, std::nullopt, true));
  EXPECT_FALSE(*gone);
  // The refusal depends on the model having no marker column, so it is an error and not the false
  // that a row with nothing to restore would give.
  auto restored = run_task(db.x().restore("Plain", Value(1), std::nullopt));
  ASSERT_FALSE(restored);
  EXPECT_EQ(said(restored.error()), "restore requires a soft-delete column; model has none");
}

TEST_F(ExpressSqlite, ListFiltersOrdersPagesAndCounts) {
  for (auto t : {"a", "b", "c", "d", "e"}) create(note(t));
  const auto last = key_of(create(note("f")));
  ASSERT_TRUE(*run_task(db.x().remove("Note", Value(last), std::nullopt)));

  ListOptions page;
  // The live titles in descending order are e, d, c, b, a, with f deleted. Offset 1 skips e and
  // limit 2 takes d and c.
  page.order_by = "title";
  page.descending = true;
  page.limit = 2;
  page.offset = 1;
  auto listed = run_task(db.x().list("Note", page));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(text((*listed)[0], "title"), "d");
  EXPECT_EQ(text((*listed)[1], "title"), "c");
  EXPECT_EQ(text((*listed)[0], "secret"), "[REDACTED]");

  ListOptions filtered;
  filtered.filters = std::vector{query::FilterCondition::compare("title", query::FilterOp::Kind::Gte, Value("c"))};
  EXPECT_EQ(run_task(db.x().list("Note", filtered))->size(), 3u);  // c, d, e; f is deleted
  EXPECT_EQ(*run_task(db.x().count("Note", filtered.filters, std::nullopt)), 3);
  EXPECT_EQ(*run_task(db.x().count("Note", std::nullopt, std::nullopt)), 5);
  EXPECT_EQ(*run_task(db.x().count("Note", std::nullopt, std::nullopt, true)), 6);

  ListOptions negative;
  // A negative offset is refused with an error, not treated as zero.
  negative.offset = -1;
  auto refused = run_task(db.x().list("Note", negative));
  ASSERT_FALSE(refused);
  EXPECT_EQ(said(refused.error()), "OFFSET must be non-negative, got -1");
}

// Past SQLite's 32766 variables the rows go in chunks inside one transaction: all or none.
TEST_F(ExpressSqlite, BulkCreatePastTheBindLimitWritesAllOrNothing) {
  // 17000 rows at two binds each need 34000 variables, more than the 32766 that fit one statement,
  // so at least two chunks are written. A smaller count could fit in one chunk and would no longer
  // test the shared transaction.
  constexpr int kRows = 17000;  // two binds a row
  std::vector<Record> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back(note(fmt::format("t{}", i)));
  auto created = run_task(db.x().bulk_create("Note", rows, true, {}));
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->size(), static_cast<std::size_t>(kRows));

  const std::string t = db.table();
  auto unique = note_model(t, "Unique");
  // Index 1 is title, because note_model adds id first and title second. The flag must be set
  // before add, which creates the table from the model.
  unique.fields[1].unique = true;
  db.add(unique);
  rows.push_back(note("t0"));  // the last chunk fails on the first chunk's title
  auto failed = run_task(db.x().bulk_create("Unique", rows, true, {}));
  ASSERT_FALSE(failed);
  // The first chunk was accepted before the last one failed, so a count of 0 shows that it was
  // rolled back too.
  EXPECT_EQ(*run_task(db.x().count("Unique", std::nullopt, std::nullopt)), 0);
}

TEST_F(ExpressSqlite, RequiredFieldsMustBeVisibleAndPresent) {
  const auto id = key_of(create({{"title", Value("t")}, {"secret", Value(nullptr)}}));
  // No row has key 999, yet the answer is an error about the field: the required names are checked
  // against the model even when there is nothing to read. With a known field the same key gives an
  // empty result, as the last check of this test shows.
  auto unknown = run_task(db.x().read("Note", Value(999), {"nope"}));
  ASSERT_FALSE(unknown);
  const auto* e = unknown.error().as<VantorError::RequiredFieldUnavailable>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->reason, RequiredFieldUnavailableReason::UnknownField);
  EXPECT_EQ(e->required_index, 0u);

  // The stored secret is null, but without clearance the reason given is the missing clearance. A
  // caller who may not see the field therefore does not learn that it is empty; only the read at
  // level 5 reports NullValue.
  auto hidden = run_task(db.x().read("Note", Value(id), {"title", "secret"}));
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().as<VantorError::RequiredFieldUnavailable>()->reason,
            RequiredFieldUnavailableReason::ClearanceAbsent);
  {
    // A verdict that is present but too low has a reason of its own, distinct from having no
    // verdict at all.
    ClearanceVerdictScope low(ClearanceVerdict::verified(1));
    auto r = run_task(db.x().read("Note", Value(id), {"title", "secret"}));
    EXPECT_EQ(r.error().as<VantorError::RequiredFieldUnavailable>()->reason,
              RequiredFieldUnavailableReason::InsufficientClearance);
  }
  ClearanceVerdictScope high(ClearanceVerdict::verified(5));
  auto null_value = run_task(db.x().read("Note", Value(id), {"title", "secret"}));
  ASSERT_FALSE(null_value);
  const auto* n = null_value.error().as<VantorError::RequiredFieldUnavailable>();
  EXPECT_EQ(n->reason, RequiredFieldUnavailableReason::NullValue);
  // The index is the position in the list of required fields, counted from 0: title is 0 and
  // secret is 1.
  EXPECT_EQ(n->required_index, 1u);
  EXPECT_FALSE(*run_task(db.x().read("Note", Value(999), {"title"})));  // no row: no record
}

TEST_F(ExpressSqlite, WritesPublishTheirEventsAndAFailingBusOnlyWarns) {
  auto bus = events::InMemoryEventBus::create();
  auto capture = std::make_shared<verided::testing::BusCapture>();
  ASSERT_TRUE(run_task(bus->subscribe("Note", capture)));
  db.x().set_event_bus(bus);
  const auto id = key_of(create(note("e")));
  ASSERT_TRUE(run_task(db.x().update("Note", Value(id), {{"title", Value("f")}, {"secret", Value("z")}}, true, {})));
  ASSERT_TRUE(*run_task(db.x().remove("Note", Value(id), std::nullopt)));
  // Waits for the create, update and delete events. They are then looked up by type, so the test
  // does not depend on the order in which they arrive.
  auto seen = capture->wait_for(3);
  ASSERT_EQ(seen.size(), 3u);
  std::map<std::string, events::DomainEvent> by_type;
  for (auto& e : seen) by_type[e.event_type] = e;
  const auto& created = by_type.at("vantor.Note.create");
  EXPECT_EQ(created.topic, "Note");
  EXPECT_EQ(created.actor, "vantor");
  EXPECT_EQ(created.payload.as_object().find("record_id")->as_string(), std::to_string(id));
  const auto& updated = by_type.at("vantor.Note.update");
  // Two fields were changed, but only secret is classified; title is Public and is not counted.
  EXPECT_EQ(updated.payload.as_object().find("classified_fields_changed_count")->as_int(), 1);
  EXPECT_TRUE(by_type.count("vantor.Note.delete"));

  // A bus that refuses: the write stands and one warning tells why.
  ASSERT_TRUE(run_task(bus->shutdown()));
  // Opened after the bus was shut down, so it holds only the warnings of the operations that
  // follow. The exact count of 1 also shows that the read after the create adds none.
  verided::testing::DiagCapture diag(observability::Level::Warn);
  const auto later = key_of(create(note("after")));
  EXPECT_TRUE(read(Value(later)));
  ASSERT_TRUE(diag.wait_for([](const observability::Event& e) {
    return e.target == "verided_vantor::express" && e.message.starts_with("failed to publish vantor write event: ");
  }));
  EXPECT_EQ(diag.events_for("verided_vantor::express").size(), 1u);
}

// ---- isolation: tenants and row classification over every operation ----

class ExpressIsolation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db.error(), "");
    db.add(doc_model(db.table()));
    // The rows are created at level 5 because a row above the caller's clearance is written but
    // not returned. At a lower level make would have no key to answer for own_secret.
    ClearanceVerdictScope admin(ClearanceVerdict::verified(5));
    own_public = make("A", DataClassification::Public, "mine");
    own_secret = make("A", DataClassification::PII, "top");
    other = make("B", DataClassification::Public, "theirs");
  }
  // The tenant and the level are passed beside the record and not as field values, so the row's
  // scope comes from the call. The body is derived from the title: "mine" gets "b-mine".
  std::int64_t make(std::string tenant, DataClassification level, std::string title) {
    auto r = run_task(db.x().create_scoped("Doc", {{"title", Value(title)}, {"body", Value("b-" + title)}}, true,
                                           {tenant, level}));
    EXPECT_TRUE(r) << r.error().to_string();
    return key_of(*r);
  }
  // The row as an unrestricted caller of its tenant sees it, deleted or not.
  std::string title_of(std::int64_t id, std::string tenant) {
    // Replaces the caller's clearance until this function returns, so a case running at level 1
    // can still check rows above that level. The read includes deleted rows and so bypasses the
    // cache, which makes it show the row as stored.
    ClearanceVerdictScope admin(ClearanceVerdict::verified(5));
    auto r = run_task(db.x().read("Doc", Value(id), {}, tenant, true));
    return r && *r ? text(**r, "title") + (text(**r, "deleted_at") == "<null>" ? "" : "(deleted)") : "<none>";
  }

  ExpressDb db{Dialect::Sqlite};
  std::int64_t own_public = 0, own_secret = 0, other = 0;
};

// Runs each operation as tenant A at level 1, where only own_public is within reach: own_secret is
// above the clearance and other belongs to tenant B. After a refused write the cases read the row
// back with title_of, because an error alone would not prove that the row is unchanged.
TEST_F(ExpressIsolation, OtherTenantsAndHigherRowsAreNeverReadCountedOrChanged) {
  const std::optional<std::string> a = "A";
  ClearanceVerdictScope caller(ClearanceVerdict::verified(1));  // tenant A, clearance Internal
  struct Case {
    std::string name;
    std::function<bool()> isolated;
  };
  // The order matters, because the cases share the same rows. The soft-delete step prepares the
  // restore cases, the delete cases bring the rows back to life, and the bulk update renames
  // own_public from "mine" to "bulk", which the last case relies on.
  const std::vector<Case> cases = {
      {"read another tenant's row", [&] { return !got(run_task(db.x().read("Doc", Value(other), {}, a, true)), std::optional<Record>(Record{})); }},
      {"read a row above the clearance",
       [&] { return !got(run_task(db.x().read("Doc", Value(own_secret), {}, a, true)), std::optional<Record>(Record{})); }},
      {"list", [&] {
         ListOptions o;
         o.tenant_id = a;
         // Deleted rows are included, so only the tenant and the clearance can be what hides the
         // other two rows.
         o.include_deleted = true;
         auto rows = got(run_task(db.x().list("Doc", o)), Records{});
         return rows.size() == 1 && key_of(rows[0]) == own_public;
       }},
      {"count", [&] { return got(run_task(db.x().count("Doc", std::nullopt, a, true)), std::int64_t(-1)) == 1; }},
      {"an update of another tenant's row", [&] {
         // The answer is NotFound, as for a key that does not exist, so the caller cannot tell
         // from the error that another tenant's row is there.
         auto r = run_task(db.x().update("Doc", Value(other), {{"title", Value("hacked")}}, true, {a, {}}));
         return !r && r.error().as<VantorError::NotFound>() && title_of(other, "B") == "theirs";
       }},
      {"an update of a row above the clearance", [&] {
         auto r = run_task(db.x().update("Doc", Value(own_secret), {{"title", Value("hacked")}}, true, {a, {}}));
         return !r && r.error().as<VantorError::NotFound>() && title_of(own_secret, "A") == "top";
       }},
      {"(soft-delete both rows for the restore cases)", [&] {
         // Each row is removed under its own tenant and at level 5, since the restricted caller
         // could not reach either. It is a preparation step, but its result is checked because the
         // cases after it mean nothing unless both rows are deleted.
         ClearanceVerdictScope admin(ClearanceVerdict::verified(5));
         return got(run_task(db.x().remove("Doc", Value(other), "B")), false) &&
                got(run_task(db.x().remove("Doc", Value(own_secret), "A")), false);
       }},
      {"an update of another tenant's deleted row", [&] {
         auto r = run_task(db.x().update("Doc", Value(other), {{"title", Value("hacked")}}, true, {a, {}}));
         return !r && r.error().as<VantorError::NotFound>() && title_of(other, "B") == "theirs(deleted)";
       }},
      {"an update of a deleted row above the clearance", [&] {
         auto r = run_task(db.x().update("Doc", Value(own_secret), {{"title", Value("hacked")}}, true, {a, {}}));
         return !r && r.error().as<VantorError::NotFound>() && title_of(own_secret, "A") == "top(deleted)";
       }},
      {"restore another tenant's row", [&] {
         // false means that no row was restored. The fallback is true, so an error makes the case
         // fail instead of passing as a refusal.
         return !got(run_task(db.x().restore("Doc", Value(other), a)), true) && title_of(other, "B") == "theirs(deleted)";
       }},
      {"restore a row above the clearance", [&] {
         return !got(run_task(db.x().restore("Doc", Value(own_secret), a)), true) && title_of(own_secret, "A") == "top(deleted)";
       }},
      {"delete another tenant's row", [&] {
         // The row is restored first under its own tenant. If it were still deleted, the removal
         // below would answer false for that reason alone and prove nothing about isolation.
         ClearanceVerdictScope admin(ClearanceVerdict::verified(5));
         (void)run_task(db.x().restore("Doc", Value(other), "B"));
         // The inner scope takes over from the admin scope until the case ends, so the removal
         // itself is tried at level 1.
         ClearanceVerdictScope back(ClearanceVerdict::verified(1));
         return !got(run_task(db.x().remove("Doc", Value(other), a)), true) && title_of(other, "B") == "theirs";
       }},
      {"delete a row above the clearance", [&] {
         ClearanceVerdictScope admin(ClearanceVerdict::verified(5));
         (void)run_task(db.x().restore("Doc", Value(own_secret), "A"));
         ClearanceVerdictScope back(ClearanceVerdict::verified(1));
         return !got(run_task(db.x().remove("Doc", Value(own_secret), a)), true) && title_of(own_secret, "A") == "top";
       }},
      {"classified field masked", [&] {
         auto r = run_task(db.x().read("Doc", Value(own_public), {}, a));
         return r && *r && text(**r, "body") == "[REDACTED]" && text(**r, "title") == "mine";
       }},
      {"create above the clearance commits but is not returned", [&] {
         // The row is written under tenant A at a level above the caller's. It stays in the table
         // for the later cases but out of the caller's reach, so it does not add to their counts.
         auto r = run_task(db.x().create_scoped("Doc", {{"title", Value("hi")}}, true, {a, DataClassification::GDPR}));
         return !r && r.error().to_string().find("row-classified model: the write may have committed") !=
                          std::string::npos;
       }},
      {"a bulk update reaches only the tenant's rows at or below the clearance", [&] {
         // No filter is given, and the count is still 1: own_secret and the row created above the
         // clearance are too high, and other is tenant B's. An update without a filter is accepted
         // here, while the bulk delete further down needs one.
         auto r = run_task(db.x().bulk_update("Doc", std::nullopt, {{"title", Value("bulk")}}, a));
         return r && r->succeeded == 1 && title_of(own_public, "A") == "bulk" && title_of(own_secret, "A") == "top" &&
                title_of(other, "B") == "theirs";
       }},
      {"a bulk delete reaches only the tenant's rows at or below the clearance", [&] {
         // The filter names exactly the two titles the caller may not touch. The call succeeds
         // with 0 rows, so rows out of reach are passed over and not reported as an error.
         const std::vector<query::FilterCondition> named{
             query::FilterCondition::in_list("title", {Value("theirs"), Value("top")})};
         auto r = run_task(db.x().bulk_delete("Doc", named, a));
         return r && r->succeeded == 0 && title_of(own_secret, "A") == "top" && title_of(other, "B") == "theirs";
       }},
      {"a bulk delete must name rows beyond the tenant", [&] {
         // The filter repeats only what the tenant argument already says, so it would take in all
         // the tenant's rows within reach. That does not count as naming rows, and the delete is
         // refused while the statement is being built.
         const std::vector<query::FilterCondition> tenant_only{
             query::FilterCondition::compare("tenant_id", query::FilterOp::Kind::Eq, Value("A"))};
         auto r = run_task(db.x().bulk_delete("Doc", tenant_only, a));
         return !r && r.error().as<VantorError::QueryBuild>();
       }},
      {"bulk writes without a tenant are refused on a multi-tenant model", [&] {
         auto r = run_task(db.x().bulk_update("Doc", std::nullopt, {{"title", Value("x")}}, std::nullopt));
         return !r && r.error().as<VantorError::TenantScopedMethodRequired>();
       }},
      {"aggregates on a row-classified model are refused", [&] {
         // The plain count above is answered for this model, limited to the rows the caller may
         // see. A grouped count is refused even though a tenant is given.
         auto r = run_task(db.x().count_by("Doc", "title", std::nullopt, a));
         return !r && r.error().as<VantorError::RowClassifiedAggregateRefused>();
       }},
      {"an upsert onto another tenant's key", [&] {
         // The key is already taken by tenant B's row, so this exercises the conflict side of the
         // upsert: it must fail and leave that row alone, not take it over.
         auto r = run_task(db.x().upsert("Doc", {{"id", Value(other)}, {"title", Value("hacked")}}, true,
                                         {a, DataClassification::Public}));
         return !r && title_of(other, "B") == "theirs";
       }},
      {"a tenant is required", [&] {
         // A tenant made only of spaces counts as none. Spaces around a real name are kept, as the
         // test after this one shows.
         auto r = run_task(db.x().read("Doc", Value(own_public), {}, std::string("   ")));
         return !r && r.error().as<VantorError::TenantRequired>();
       }},
      {"a classification is required to create", [&] {
         // The tenant is given but the level is left empty: no default level is filled in, and the
         // create is refused.
         auto r = run_task(db.x().create_scoped("Doc", {{"title", Value("x")}}, true, {a, {}}));
         return !r && r.error().as<VantorError::RowClassificationRequired>();
       }},
      // A bulk create answers with the tenant's whole list, not only the rows it wrote.
      {"a bulk create answers the tenant's rows at or below the clearance, masked", [&] {
         auto r = run_task(db.x().bulk_create("Doc", {{{"title", Value("new")}, {"body", Value("b")}}}, true,
                                              {a, DataClassification::Public}));
         if (!r || r->size() != 2) return false;
         std::set<std::string> titles;
         for (const Record& row : *r) {
           if (text(row, "tenant_id") != "A" || text(row, "body") != "[REDACTED]") return false;
           titles.insert(text(row, "title"));
         }
         // The rows within reach are own_public and the new one. The first title is read back, not
         // written out, because the bulk update has changed it: the set is "bulk" and "new".
         return titles == std::set<std::string>{title_of(own_public, "A"), "new"};
       }},
  };
  // The checks are non-fatal, so one broken case does not hide the ones after it, though a failed
  // preparation step can make later cases fail too. The name tells which case it was.
  for (const auto& c : cases) EXPECT_TRUE(c.isolated()) << c.name;
}

TEST_F(ExpressIsolation, TheTenantIsWrittenAsGivenAndCallerValuesAreReplaced) {
  ClearanceVerdictScope admin(ClearanceVerdict::verified(5));
  // The record itself claims tenant "B" and level 0, and the scope passed beside it must win on
  // both: the row holds " t1 " with its spaces, and Internal is stored as 1.
  auto r = run_task(db.x().create_scoped(
      "Doc", {{"title", Value("x")}, {"tenant_id", Value("B")}, {"classification_level", Value(0)}}, true,
      {std::string(" t1 "), DataClassification::Internal}));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(text(*r, "tenant_id"), " t1 ");
  EXPECT_EQ(r->find("classification_level")->as_integer(), 1);
}

// ---- the read cache ----

TEST(ReadCache, KeysEscapeEverySegmentSoNoTenantSpellsAnother) {
  auto m = doc_model("docs");
  // The tenant's name contains the separator. Left as it is, the key would be
  // vantor:v3:dbx:t1:Doc:read:Doc:read:7, which begins just like the keys of tenant t1. With each
  // colon written as %3A it stays a single segment.
  auto k1 = read_cache::build_key("dbx", m, "read", "7", std::string("t1:Doc:read"));
  auto k2 = read_cache::build_key("dbx", m, "read", "7", std::string("t1"));
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(k2->text(), "vantor:v3:dbx:t1:Doc:read:7");
  EXPECT_EQ(k1->text(), "vantor:v3:dbx:t1%3ADoc%3Aread:Doc:read:7");
  EXPECT_NE(k1->text(), k2->text());
  EXPECT_TRUE(read_cache::key_proves_tenant(k2->text(), "dbx", "t1"));
  EXPECT_FALSE(read_cache::key_proves_tenant(k1->text(), "dbx", "t1"));
  // The percent sign must be escaped as well as the colon. Otherwise a name that literally
  // contains %3A would give the same segment as a name with a colon.
  EXPECT_EQ(read_cache::escape_segment("50%:x"), "50%25%3Ax");
  // Refused because a key without a tenant would be shared by all tenants of the model.
  EXPECT_FALSE(read_cache::build_key("dbx", m, "read", "7", std::nullopt));  // multi-tenant needs one
  // A model without tenants drops the tenant it is given, so its key has one segment fewer and is
  // the same for every caller.
  auto single = read_cache::build_key("dbx", note_model("notes"), "read", "7", std::string("t1"));
  EXPECT_EQ(single->text(), "vantor:v3:dbx:Note:read:7");
  // The text a read renders directly is the key's, refusal included.
  for (const auto& tenant : {std::optional<std::string>("t1:Doc:read"), std::optional<std::string>("50%"),
                             std::optional<std::string>()})
    for (const auto& model : {m, note_model("notes")}) {
      auto key = read_cache::build_key("d:b", model, "read", "7:8", tenant);
      auto text = read_cache::build_key_text("d:b", model, "read", "7:8", tenant);
      // Both must succeed or both must fail before they are compared. Of the six combinations only
      // the multi-tenant model without a tenant is refused, and there the error texts are
      // compared.
      ASSERT_EQ(bool(key), bool(text)) << model.name;
      if (key) EXPECT_EQ(*text, key->text());
      else EXPECT_EQ(text.error().to_string(), key.error().to_string());
    }
  // A model without tenants renders its keys from a head made once: the same texts.
  for (const std::string record : {"7", "7:8", "50%", "", "%:%"})
    EXPECT_EQ(read_cache::key_text_under(read_cache::untenanted_key_head("d:b%", "Note", "read"), record),
              *read_cache::build_key_text("d:b%", note_model("notes"), "read", record, std::nullopt))
        << record;
}

TEST(ReadCache, DatabaseIdentityDropsCredentialsAndKeepsTheQuery) {
  using read_cache::database_identity;
  const auto base = database_identity("postgres://u:p@db:5432/app");
  // The two letters "db" and 16 more characters.
  EXPECT_EQ(base.size(), 18u);
  EXPECT_TRUE(base.starts_with("db"));
  // The case of the scheme, the credentials and the fragment do not count, so these spellings of
  // one database share an identity.
  EXPECT_EQ(database_identity("POSTGRES://other:pw@db:5432/app#frag"), base);
  EXPECT_EQ(database_identity("postgres://db:5432/app?password=x"), base);
  // A password in the query is dropped, but other parameters do count, as do the port and SQLite's
  // mode.
  EXPECT_NE(database_identity("postgres://db:5432/app?sslmode=require"), base);
  EXPECT_NE(database_identity("postgres://db:5433/app"), base);
  EXPECT_NE(database_identity("sqlite:a.db?mode=ro"), database_identity("sqlite:a.db?mode=rwc"));
  EXPECT_TRUE(database_identity("sqlite::memory:").starts_with("db"));
}

TEST(ReadCache, ConditionalStoresVersionsExpiryAndInvalidation) {
  read_cache::InMemoryCacheBackend cache(std::chrono::seconds(60), 100);
  auto m = doc_model("docs");
  const std::string key = read_cache::build_key("d", m, "read", "1", std::string("t1"))->text();
  const std::string other_tenant = read_cache::build_key("d", m, "read", "1", std::string("t2"))->text();
  using Kind = cache::SetIfVersionOutcome::Kind;
  // Expecting version 99 of a key that is not there answers Missing and stores nothing, as the
  // next call shows by finding the key still free.
  EXPECT_EQ(cache.store_if_version(key, Value(1), 99).kind, Kind::Missing);
  // An empty expectation means the key must be absent. The version handed out here is what a later
  // conditional store has to name.
  const auto first = cache.store_if_version(key, Value(1), std::nullopt);
  EXPECT_EQ(first.kind, Kind::Stored);
  // A refused store reports the version that is present, so the caller can tell what it lost to.
  EXPECT_EQ(cache.store_if_version(key, Value(2), std::nullopt), cache::SetIfVersionOutcome::present(first.version));
  EXPECT_EQ(cache.store_if_version(key, Value(3), first.version + 7).kind, Kind::Present);
  EXPECT_EQ(cache.store_if_version(key, Value(4), first.version).kind, Kind::Stored);
  // Only the stores of 1 and 4 were accepted; the refused 2 and 3 left no trace.
  EXPECT_EQ(cache.lookup(key)->value.as_integer(), 4);
  cache.store(other_tenant, Value(5));
  // The pattern with a tenant removes only t1's entry. Without one, as further down, it matches
  // the entries of both tenants, which is why key is stored again first and the count is 2.
  EXPECT_EQ(cache.erase_containing(read_cache::model_pattern("Doc", std::string("t1"))), 1u);
  EXPECT_TRUE(cache.lookup(other_tenant));
  cache.store(key, Value(6));
  EXPECT_EQ(cache.erase_containing(read_cache::model_pattern("Doc", std::nullopt)), 2u);

  cache.store(key, Value(7));
  // Moving the clock 61 seconds on takes the entry past its 60 second lifetime without waiting. An
  // expired entry then counts as absent everywhere: the lookup misses, the size is 0, and a store
  // that expects no entry succeeds.
  cache.set_clock_offset(std::chrono::seconds(61));
  EXPECT_FALSE(cache.lookup(key));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.store_if_version(key, Value(8), std::nullopt).kind, Kind::Stored);

  // At capacity a store first drops the expired entries.
  read_cache::InMemoryCacheBackend small(std::chrono::seconds(60), 2);
  small.store(key, Value(1));
  small.store(other_tenant, Value(2));
  small.set_clock_offset(std::chrono::seconds(61));
  // The cache holds two entries at most and both have expired. They make way for the new one, so
  // the size goes from 2 to 1.
  small.store(read_cache::build_key("d", m, "read", "2", std::string("t1"))->text(), Value(3));
  EXPECT_EQ(small.size(), 1u);
}

// ---- opening and registration ----

TEST(ExpressOpen, InMemorySqliteIsPinnedToOneConnectionOnlyWhenMigrating) {
  // Each SQLite connection to :memory: opens a database of its own, so a table created on one
  // connection would be missing on the next. Pinning the pool to one connection keeps the migrated
  // tables in view.
  EXPECT_EQ(VantorExpress::default_config("sqlite::memory:", true).pool_size.count(), 1u);
  EXPECT_NE(VantorExpress::default_config("sqlite::memory:", false).pool_size.kind(),
            connection::PoolSize::Kind::Fixed);
  EXPECT_EQ(VantorExpress::default_config("SQLITE::memory:", true).pool_size.count(), 1u);

  auto x = run_task(VantorExpress::open("sqlite::memory:", true));
  ASSERT_TRUE(x) << x.error().to_string();
  // With migration on, registering the model also creates its table, which is why the create below
  // works without a create_table call.
  ASSERT_TRUE(run_task((*x)->register_model(note_model("mem_notes"))));
  auto created = run_task((*x)->create("Note", note("m")));
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_TRUE(*run_task((*x)->read("Note", Value(key_of(*created)))));
  // Closed twice on purpose: a second close must do no harm.
  run_task((*x)->close());
  run_task((*x)->close());
}

TEST(ExpressRegistration, AFailedMigrationPoisonsTheModel) {
  ExpressDb db(Dialect::Sqlite);
  ASSERT_EQ(db.error(), "");
  // A view holds the table's name: CREATE TABLE IF NOT EXISTS passes, CREATE INDEX fails.
  const std::string t = db.table();
  db.exec(fmt::format("CREATE VIEW \"{}\" AS SELECT 1 AS other", t));
  auto broken = [&](std::string name) {
    // Each call builds on the same table name but under a model name of its own, so Warned and
    // Strict are tracked apart while failing in the same way.
    auto m = note_model(t, std::move(name));
    FieldDef tag = field("tag", Kind::Text);
    tag.index = true;
    m.add_field(tag);
    return m;
  };
  MigratingRegistrar warn(db.shared(), AutoMigrateMode::Warn);
  verided::testing::DiagCapture diag(observability::Level::Warn);
  // In Warn mode the failed migration is only logged and the registration succeeds. The model is
  // remembered as poisoned, though, so registering it a second time is refused.
  EXPECT_TRUE(run_task(warn.register_model(broken("Warned"))));
  EXPECT_EQ(diag.events_for("verided_vantor::fabric").size(), 1u);
  auto again = run_task(warn.register_model(broken("Warned")));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().as<VantorError::SchemaPoisoned>());

  // In FailFast mode the first attempt already gives the error. The new model name matters, since
  // a name that is already poisoned could be refused before any table statement ran.
  MigratingRegistrar strict(db.shared(), AutoMigrateMode::FailFast);
  auto failed = run_task(strict.register_model(broken("Strict")));
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().as<VantorError::DdlFailed>());
  EXPECT_TRUE(failed.error().as<VantorError::DdlFailed>()->message.starts_with("auto_migrate failed for model 'Strict': "));
  EXPECT_TRUE(db.x().lookup_model("Strict"));  // registered all the same
  EXPECT_TRUE(strict.poisoned("Strict"));
}

// ---- key rules ----

TEST(ExpressKeys, CoercionAndRecordIds) {
  auto notes = note_model("notes");
  // Text is accepted for an integer key if all of it parses, a leading plus included. In "4x" the
  // digit alone is not enough, and the error names the key, the text and the model.
  EXPECT_EQ(coerce_primary_key(notes, Value("+42"))->as_integer(), 42);
  auto bad = coerce_primary_key(notes, Value("4x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(said(bad.error()),
            "primary key 'id' expects Integer but received string '4x' which cannot be parsed as i64 (model: 'Note')");
  auto texts = ModelDefinition::create("T", "t");
  texts->add_field(key_field(Kind::Text));
  // Coercion goes the other way too: for a Text key the integer 5 becomes "5".
  EXPECT_EQ(coerce_primary_key(*texts, Value(5))->as_string().view(), "5");
  texts->fields[0].classification = DataClassification::PII;
  // A classified text key is not written out but replaced by "sha256:", 7 characters, and a digest
  // of 64 hex digits.
  EXPECT_EQ(cache_record_text(*texts, Value("abc")).size(), 7u + 64u);
}

// The one formatting of a record id that write events, write errors and the Python module
// function share: the key column (first primary key, else "id") decides whether text is
// shown or fingerprinted.
TEST(ExpressKeys, RecordIdsForEvents) {
  using event_payload::format_record_id_for_event;
  auto plain = ModelDefinition::create("T", "t");
  plain->add_field(key_field(Kind::Text));
  // A copy, so classifying its key leaves plain as it was. The key of plain has no declared level
  // either, but as a flagged primary key it is shown as text, unlike the unflagged id of
  // id_by_name.
  auto classified = *plain;
  classified.fields[0].classification = DataClassification::PII;
  // A user_id key decides, not an unclassified field named id.
  auto user_key = ModelDefinition::create("U", "u");
  auto user_id = FieldDef::make("user_id", Kind::Text);
  user_id.primary_key = true;
  user_id.classification = DataClassification::PII;
  auto id = FieldDef::make("id", Kind::Text);
  id.classification = DataClassification::Public;
  user_key->add_field(user_id).add_field(id);
  // No flagged key: the field named id, undeclared and so classified, decides.
  auto id_by_name = ModelDefinition::create("N", "n");
  id_by_name->add_field(FieldDef::make("id", Kind::Text));
  auto empty = ModelDefinition::create("E", "e");
  struct Case {
    const ModelDefinition* model;
    std::optional<Value> id;
    std::string_view text;
  };
  // Only text is ever fingerprinted: integers, booleans and floats are shown even when the key is
  // classified, the last two with their type. The lowest 64-bit integer is written as a
  // subtraction because its digits without the sign do not fit the type.
  const Case cases[] = {
      {&*plain, std::nullopt, "<missing>"},
      {&*plain, Value(), "<null>"},
      {&classified, Value(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {&*plain, Value("abc"), "abc"},
      {&classified, Value("abc"), "sha256:ba7816bf"},
      {&*user_key, Value("abc"), "sha256:ba7816bf"},
      {&*id_by_name, Value("abc"), "sha256:ba7816bf"},
      {&*empty, Value("abc"), "abc"},
      {&*plain, Value(true), "Bool(true)"},
      {&classified, Value(1.5), "Float(1.5)"},
  };
  for (const auto& c : cases) {
    // A null pointer says that no id was given and yields "<missing>", while a pointer to a null
    // value yields "<null>".
    const Value* id = c.id ? &*c.id : nullptr;
    EXPECT_EQ(format_record_id_for_event(*c.model, id), c.text) << c.model->name;
  }
}

}  // namespace
}  // namespace verided::vantor::express

#include "vantor/express/fabric_guard.hpp"

namespace verided::vantor::express {
namespace {

TEST(FabricGuard, ClosedFabricsAndEmptyBodiesAreRefused) {
  IntegrityState state;
  const core::ValueMap body{{"a", core::Value(1)}};
  // A delete has no body to check, so it passes with a null one; a create needs a body with
  // content.
  EXPECT_TRUE(check_write_allowed(state, {"delete", "User", nullptr}));
  EXPECT_TRUE(check_write_allowed(state, {"create", "User", &body}));
  auto empty = check_write_allowed(state, {"create", "User", nullptr});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().as<VantorError::Config>()->text,
            "fabric integrity: create on User received empty body; refusing to write");
  EXPECT_FALSE(check_write_allowed(state, {"Delete", "User", nullptr}));  // not exempt
  // Counts the refused create and the refused "Delete". The exemption matches the operation name
  // exactly, so the capitalised form is checked for a body like any other write.
  EXPECT_EQ(state.null_body_writes.load(), 2u);
  state.closed = true;
  // The same delete passed while the fabric was open: being exempt from the body check does not
  // exempt it from the closed check. This refusal goes to a counter of its own.
  auto closed = check_write_allowed(state, {"delete", "User", nullptr});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().as<VantorError::Config>()->text, "fabric is closed; cannot perform delete on User");
  EXPECT_EQ(state.writes_after_close.load(), 1u);
}

TEST(FabricGuard, QueryStatisticsAndSlowQueries) {
  using namespace std::chrono;
  QueryTracker tracker(milliseconds(100));
  EXPECT_TRUE(tracker.select_slow().empty());
  // These five sit exactly on the 100 millisecond threshold, and the single query recorded last is
  // one nanosecond over it, so the pair pins the comparison down to strictly greater.
  for (int i = 0; i < 5; ++i) tracker.record_query("five", milliseconds(100));
  for (int i = 0; i < 9; ++i) tracker.record_query("nine", milliseconds(1));
  tracker.record_query("one", milliseconds(100) + nanoseconds(1));
  auto all = tracker.stats();
  ASSERT_EQ(all.size(), 3u);
  // The statistics come with the most frequent query first, 9, 5 and then 1, and not in the order
  // of recording or by duration.
  EXPECT_EQ(all[0].first, "nine");
  EXPECT_EQ(all[1].first, "five");
  EXPECT_EQ(all[2].first, "one");
  auto slow = tracker.select_slow();
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].first, "one");  // exactly at the threshold is not slow
}

}  // namespace
}  // namespace verided::vantor::express
