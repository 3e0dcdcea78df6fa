// A 64-bit FNV-1a hash of a byte string: pins the exact bytes of a file a
// test makes without storing them in the test.
#pragma once

#include <cstdint>
#include <string>

inline uint64_t Fnv(const std::string& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}
