// The difference of two unsigned 16-bit images kept as signed samples: the low 16 bits of
// a - b, without saturation. Every vector path gives the scalar path's bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/filter_options.h"

namespace ulvane {

// difference[i] = (int16) (a[i] - b[i]) for i below count, on the calling thread.
void SubtractSamples(const std::uint16_t* a, const std::uint16_t* b, std::int16_t* difference,
                     std::size_t count, const FilterOptions& options = {});

}  // namespace ulvane
