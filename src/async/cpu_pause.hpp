// A hint to the processor that the calling thread is spinning on a condition another
// thread (or the kernel) will change: it frees resources for the sibling hyper-thread and
// lowers the cost of leaving the loop.
#pragma once

namespace verided::async {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace verided::async
