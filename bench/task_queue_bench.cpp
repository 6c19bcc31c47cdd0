// Claims every task of one SQL task queue with several workers, each on its own pool as a
// separate process would be, and prints "tasks workers seconds claims_per_sec". Fails when
// a task is claimed twice or left unclaimed.
// Usage: bench_task_queue URL [TASKS] [WORKERS]
// A PostgreSQL URL gets a schema of its own for the run, dropped at the end.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "async/runtime.hpp"
#include "infra/queue/sql_task_queue.hpp"

namespace async = verided::async;
namespace infra = verided::infra;
namespace sql = verided::sql;

namespace {

using verided::bench::run;
using verided::bench::runtime;

// A failed connect is printed here and comes back as an empty optional, so callers only test the
// result and choose their exit code.
std::optional<sql::Pool> connect(const std::string& url, std::uint32_t max) {
  sql::PoolOptions options;
  options.max_connections = max;
  auto pool = run(sql::Pool::connect(url, options));
  if (!pool) {
    std::fprintf(stderr, "connect failed: %s\n", pool.error().display_text().c_str());
    return std::nullopt;
  }
  return *pool;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [TASKS] [WORKERS]\n", argv[0]);
    return 2;
  }
  std::string url = argv[1];
  const int tasks = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int workers = argc > 3 ? std::atoi(argv[3]) : 8;

  std::string schema;
  std::optional<sql::Pool> admin;
  if (url.rfind("postgres", 0) == 0) {
    schema = fmt::format("bench_tq_{}", ::getpid());
    // The admin pool connects before the search path is added to url, and its two schema
    // statements name the schema outright.
    admin = connect(url, 1);
    if (!admin || !run(admin->execute(sql::Query("CREATE SCHEMA " + schema)))) return 1;
    // Every pool opened from url after this line resolves unqualified tables in the new schema.
    // %3D is an encoded equals sign, and the joiner is & when the URL already has a query part.
    url += (url.find('?') == std::string::npos ? "?" : "&") + ("options=-csearch_path%3D" + schema);
  }

  int rc = 0;
  {
    auto producer_pool = connect(url, 4);
    if (!producer_pool) return 1;
    infra::SqlxTaskQueue producer(*producer_pool, "producer");
    if (!run(producer.ensure_schema())) return 1;
    for (int i = 0; i < tasks; ++i) {
      infra::WorkflowTask t;
      t.task_id = fmt::format("t{:06}", i);
      t.workflow_hash = "h";
      t.priority = i % 5;
      if (auto r = run(producer.submit(t)); !r) {
        std::fprintf(stderr, "submit failed: %s\n", r.error().message().c_str());
        return 1;
      }
    }

    // Each worker has its own single-threaded runtime and pool, as a worker process would.
    std::vector<std::vector<std::string>> claimed(workers);
    // Shared by all workers: the claim loop tests it on each pass, so one worker's failure stops
    // the others instead of leaving them to drain the queue.
    std::atomic<int> errors{0};
    // The clock starts before the threads do, so the measured time includes each worker's runtime,
    // connection and schema check as well as its claims and completions.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        auto rt = async::Runtime::create({async::RuntimeFlavour::SingleThread, 1, fmt::format("w{}", w)});
        if (!rt) {
          ++errors;
          return;
        }
        auto on = [&](auto task) { return (*rt)->block_on(std::move(task)); };
        sql::PoolOptions options;
        options.max_connections = 2;
        auto pool = on(sql::Pool::connect(url, options));
        if (!pool) {
          ++errors;
          return;
        }
        infra::SqlxTaskQueue q(*pool, fmt::format("w{}", w));
        if (!on(q.ensure_schema())) ++errors;
        while (errors == 0) {
          auto t = on(q.claim(q.worker_id()));
          if (!t) {
            std::fprintf(stderr, "claim: %s\n", t.error().message().c_str());
            ++errors;
            break;
          }
          // An empty claim does not yet mean the end. The worker leaves only when nothing is
          // pending (or the count fails), and otherwise tries to claim again at once.
          if (!*t) {
            auto left = on(q.pending_count());
            if (!left || *left == 0) break;
            continue;
          }
          // Each thread appends only to its own slot, and the outer vector is sized before any
          // thread starts, so no lock is needed.
          claimed[w].push_back((*t)->task_id);
          if (auto done = on(q.complete((*t)->task_id, "r")); !done) {
            std::fprintf(stderr, "complete: %s\n", done.error().message().c_str());
            ++errors;
          }
        }
        on(pool->close());
      });
    }
    for (auto& th : threads) th.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::set<std::string> unique;
    std::size_t total = 0;
    for (const auto& ids : claimed) {
      total += ids.size();
      unique.insert(ids.begin(), ids.end());
    }
    std::printf("%d %d %.3f %.1f\n", tasks, workers, secs, static_cast<double>(total) / secs);
    // Both counts are needed. If one of 10000 tasks is missed and another is claimed twice, total
    // is still 10000 but only 9999 ids are distinct.
    if (errors || total != static_cast<std::size_t>(tasks) || unique.size() != total) {
      std::fprintf(stderr, "claimed %zu (%zu distinct) of %d, %d errors\n", total, unique.size(), tasks,
                   errors.load());
      rc = 1;
    }
    // The producer's pool is closed inside the block, before the schema that its connections use
    // is dropped.
    run(producer_pool->close());
  }
  if (admin) {
    (void)run(admin->execute(sql::Query("DROP SCHEMA " + schema + " CASCADE")));
    run(admin->close());
  }
  return rc;
}
