// Unsigned numbers in decimal, as the exploration files write them: state numbers go into
// every record, so they are formatted without a library call, two digits a step.
#ifndef QUN_INTERNAL_DECIMAL_HPP
#define QUN_INTERNAL_DECIMAL_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace explore {

namespace decimal_detail {

inline const char* pairs() {
  static const char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  return PAIRS;
}

// The two digits of v < 100.
inline void pair(char* out, uint32_t v) { std::memcpy(out, pairs() + 2 * v, 2); }

// The four digits of v < 10000, leading zeros kept. v * 5243 >> 19 is v / 100 for every
// v < 43700: a multiplication instead of a division.
inline void four(char* out, uint32_t v) {
  const uint32_t high = v * 5243 >> 19;
  pair(out, high);
  pair(out + 2, v - high * 100);
}

// v < 10000 without leading zeros; its length.
inline size_t upToFour(char* out, uint32_t v) {
  if (v < 100) {
    if (v < 10) {
      out[0] = static_cast<char>('0' + v);
      return 1;
    }
    pair(out, v);
    return 2;
  }
  const uint32_t high = v * 5243 >> 19;
  if (high < 10) {
    out[0] = static_cast<char>('0' + high);
    pair(out + 1, v - high * 100);
    return 3;
  }
  pair(out, high);
  pair(out + 2, v - high * 100);
  return 4;
}

}  // namespace decimal_detail

// The number of decimal digits of u.
inline size_t digitCount(uint32_t u) {
  if (u < 100000) {
    if (u < 100) return u < 10 ? 1 : 2;
    if (u < 10000) return u < 1000 ? 3 : 4;
    return 5;
  }
  if (u < 10000000) return u < 1000000 ? 6 : 7;
  if (u < 1000000000) return u < 100000000 ? 8 : 9;
  return 10;
}

// Writes u in decimal at out (at most 10 letters, no terminator) and returns its length.
inline size_t decimal(char* out, uint32_t u) {
  using namespace decimal_detail;
  if (u < 10000) return upToFour(out, u);
  if (u < 100000000) {
    const uint32_t high = u / 10000;
    const size_t n = upToFour(out, high);
    four(out + n, u - high * 10000);
    return n + 4;
  }
  const uint32_t top = u / 100000000, rest = u - top * 100000000;
  const size_t n = upToFour(out, top);
  const uint32_t high = rest / 10000;
  four(out + n, high);
  four(out + n + 4, rest - high * 10000);
  return n + 8;
}

// A number kept in decimal, in a block that may be copied whole: state numbers mostly come
// one above the last, and a count of one more changes the last digit alone.
struct KeptDecimal {
  uint32_t number = 0;
  uint32_t length = 1;
  char digits[16] = {'0'};

  void set(uint32_t u) {
    if (u == number + 1 && u != 0) {
      increment();
    } else {
      number = u;
      length = static_cast<uint32_t>(decimal(digits, u));
    }
  }
  void increment() {
    ++number;
    size_t i = length;
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i > 0) {
      ++digits[i - 1];
      return;
    }
    std::memmove(digits + 1, digits, length);
    digits[0] = '1';
    ++length;
  }
};

inline void appendDecimal(std::string& out, uint32_t u) {
  char digits[10];
  out.append(digits, decimal(digits, u));
}

}  // namespace explore

#endif
