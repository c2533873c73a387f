/*
 * Shifts a 128-bit port set in place across its four words and prints it lowest position first.
 */
#include "structure.hpp"

#include <iostream>

// The constexpr constructors make both constants ready before any dynamic initialiser runs.
const BitVector BitVector::EMPTY;
const BitVector BitVector::SINGLE(0);

// Shifts move whole words first, then the remaining bits; a count of 0 changes nothing.
BitVector& BitVector::operator<<(int n) {
  if (n <= 0) return *this;
  if (n >= 128) {
    *this = EMPTY;
    return *this;
  }
  int words = n / 32, bits = n % 32;
  // Ascending order reads each source word before it is overwritten.
  for (int i = 0; i < 4; ++i) m_data[i] = i + words < 4 ? m_data[i + words] : 0;
  // Stopping here avoids a shift by 32, which is undefined.
  if (bits == 0) return *this;
  // With n = 40, position 70 moves to 38, then to 30.
  for (int i = 0; i < 3; ++i) m_data[i] = (m_data[i] >> bits) | (m_data[i + 1] << (32 - bits));
  m_data[3] >>= bits;
  return *this;
}

BitVector& BitVector::operator>>(int n) {
  if (n <= 0) return *this;
  if (n >= 128) {
    *this = EMPTY;
    return *this;
  }
  int words = n / 32, bits = n % 32;
  // Descending, since sources now lie below their targets.
  for (int i = 3; i >= 0; --i) m_data[i] = i - words >= 0 ? m_data[i - words] : 0;
  if (bits == 0) return *this;
  for (int i = 3; i > 0; --i) m_data[i] = (m_data[i] << bits) | (m_data[i - 1] >> (32 - bits));
  m_data[0] <<= bits;
  return *this;
}

void BitVector::print() const {
  // Trailing zeros are dropped: {0, 2} prints as [101].
  int hi = 127;
  while (hi >= 0 && !in(hi)) --hi;
  std::cout << '[';
  if (hi < 0) {
    std::cout << '0';
  } else {
    for (int p = 0; p <= hi; ++p) std::cout << (in(p) ? '1' : '0');
  }
  std::cout << "] ";
}
