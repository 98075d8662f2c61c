// Instruction-set extensions of the running processor, read once: vector code picks its path from
// them at run time, so one build runs on every x86-64 machine.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
struct TCpuFeatures {
  bool Popcnt = false;
  bool Avx2 = false;
  bool Avx512BW = false;
};

inline const TCpuFeatures& CpuFeatures() {
  static const TCpuFeatures Features = [] {
    __builtin_cpu_init();  // callers may run before the run-time library's own initialization
    TCpuFeatures F;
    F.Popcnt = __builtin_cpu_supports("popcnt");
    F.Avx2 = __builtin_cpu_supports("avx2");
    F.Avx512BW = __builtin_cpu_supports("avx512bw");
    return F;
  }();
  return Features;
}
#endif
