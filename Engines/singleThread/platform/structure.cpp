#include "structure.hpp"

#include <iostream>

const BitVector BitVector::EMPTY;
const BitVector BitVector::SINGLE(0);

BitVector& BitVector::operator<<(int n) {
  if (n <= 0) return *this;
  for (int i = 0; i < 3; ++i) m_data[i] = (m_data[i] >> n) | (m_data[i + 1] << (32 - n));
  m_data[3] >>= n;
  return *this;
}

BitVector& BitVector::operator>>(int n) {
  if (n <= 0) return *this;
  for (int i = 3; i > 0; --i) m_data[i] = (m_data[i] << n) | (m_data[i - 1] >> (32 - n));
  m_data[0] <<= n;
  return *this;
}

void BitVector::print() const {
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
