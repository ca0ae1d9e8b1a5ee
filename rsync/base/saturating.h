// Sums of values that a server chooses: they stop at the largest (or
// smallest) 64-bit value instead of overflowing.
#pragma once

#include <cstdint>
#include <limits>

namespace rsync {

inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace rsync
