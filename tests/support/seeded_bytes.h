#pragma once
// File contents for tests: deterministic, different per seed, with no runs a reader could
// mistake for structure.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane_test {

inline std::string SeededBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace orvane_test
