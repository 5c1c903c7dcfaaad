// SPDX-License-Identifier: MIT
// What the row kernels of the stages share: which instruction-set kernels
// this build has, and whether the processor runs them.  A stage's plain
// kernels are always built; its kernels for wider instruction sets live in
// files of their own (name_sse2.cpp, name_avx2.cpp), each compiled for its
// instruction set, and are chosen at run time.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define ORTIX_X86_KERNELS 1
#endif

// Inlined into every caller, whatever its instruction set, so that no
// out-of-line copy compiled for a wider one is shared with the others.
#define ORTIX_KERNEL_INLINE inline __attribute__((always_inline))

namespace ortix {

inline bool cpu_runs_sse2() {
#ifdef ORTIX_X86_KERNELS
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

inline bool cpu_runs_avx2() {
#ifdef ORTIX_X86_KERNELS
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

} // namespace ortix
