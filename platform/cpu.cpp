/*
 * Turns the calling thread's affinity set into 64-bit words, behind a replaceable function pointer
 * that starts as, and falls back to, the sched_getaffinity reader.
 */
#include "platform/cpu.h"

#include <sched.h>

namespace plat {

namespace {
processor_mask_provider g_provider = affinity_masks;
}

std::vector<uint64_t> affinity_masks() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::vector<uint64_t> masks((CPU_SETSIZE + 63) / 64, 0);
  // CPU 70, for example, sets bit 6 of masks[1].
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) masks[cpu / 64] |= uint64_t{1} << (cpu % 64);
  return masks;
}

processor_mask_provider processor_masks() { return g_provider; }

void set_processor_mask_provider(processor_mask_provider provider) {
  g_provider = provider ? provider : affinity_masks;
}

}  // namespace plat
