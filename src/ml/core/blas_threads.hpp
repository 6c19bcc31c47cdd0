// The thread counts of numeric work, where the user sets them: the environment
// (OPENBLAS_NUM_THREADS, then OMP_NUM_THREADS) and OpenBLAS's own setting, which
// threadpoolctl and openblas_set_num_threads change while the process runs.
//
// OpenBLAS starts its pool when it is loaded, sized from OPENBLAS_NUM_THREADS; the Python
// package loads it with that variable at 1, so importing starts no thread, and
// start_blas_threads grows the pool to the user's count on the first call that needs it.
// The data-parallel pool (parallel_map.hpp) takes its count from the same place at each
// fan-out, so one limit holds for both. Every function here is thread-safe.
#pragma once

#include <cstddef>

namespace verided::ml::core {

// The processors this thread may run on (its CPU affinity: under taskset or a container's
// CPU set that is fewer than the machine has), at least 1.
std::size_t processor_count();

// The count the user gave the process: OPENBLAS_NUM_THREADS, else the first level of
// OMP_NUM_THREADS, else the processors this process may run on (its CPU affinity). A value
// that is not a positive integer is ignored. Read from the environment at each call.
std::size_t configured_thread_count();

// Grows OpenBLAS's pool from the one thread it was loaded with to configured_thread_count(),
// on the first call that finds it at 1; while another count is set (threadpoolctl's limit,
// openblas_set_num_threads) it is kept and the pool is left as it is. Once grown, a call
// costs one atomic load. A limit of 1 set before the first such call cannot be told from
// the load's 1 and is raised.
void start_blas_threads();

// The thread limit in force for numeric work: OpenBLAS's setting as the user has it (the
// data-parallel pool keeps OpenBLAS on one thread while it fans out; that is not the user's
// setting), or configured_thread_count() while OpenBLAS still sits at the one thread it was
// loaded with. At least 1.
std::size_t numeric_thread_limit();

// While one lives anywhere in the process, OpenBLAS runs each call on its calling thread
// alone; the last one to end gives OpenBLAS back the setting it found. The data-parallel
// pool holds one around every map that fans out.
class SerialBlasScope {
 public:
  SerialBlasScope();
  ~SerialBlasScope();
  SerialBlasScope(const SerialBlasScope&) = delete;
  SerialBlasScope& operator=(const SerialBlasScope&) = delete;
};

namespace blas_threads_detail {
// Around fork (parallel_map.cpp registers them): the child has no scope alive.
void before_fork();
void after_fork_in_parent();
void after_fork_in_child();
}  // namespace blas_threads_detail

}  // namespace verided::ml::core
