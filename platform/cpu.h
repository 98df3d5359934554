// Processor information: the logical processors this process may run on.
//
// The provider gives the affinity set as 64-bit masks, one bit per logical
// processor (sched_getaffinity); an empty result means the information is
// unavailable. Tests replace the provider.
#pragma once

#include <cstdint>
#include <vector>

namespace plat {

using processor_mask_provider = std::vector<uint64_t> (*)();

std::vector<uint64_t> affinity_masks();

// The provider in use (affinity_masks by default); null restores it.
processor_mask_provider processor_masks();
void set_processor_mask_provider(processor_mask_provider provider);

}  // namespace plat
