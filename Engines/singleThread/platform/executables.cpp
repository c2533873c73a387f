/*
 * Counts, marks and indexes candidates by walking the view's filtered iterators from the start.
 */
#include "executables.hpp"

unsigned Executables::count(unsigned mask) const {
  unsigned n = 0;
  const iterator last = end(mask);
  for (iterator it = begin(mask); it != last; ++it) ++n;
  return n;
}

void Executables::markAll(unsigned m) {
  // Mask 0 ignores marks, so marking cannot hide elements mid-walk; dominated ones are still
  // skipped.
  const iterator last = end(0);
  for (iterator it = begin(0); it != last; ++it) mark(it, m);
}

void Executables::unmarkAll(unsigned m) {
  const iterator last = end(0);
  for (iterator it = begin(0); it != last; ++it) unmark(it, m);
}

Executable* Executables::operator[](unsigned index) const {
  iterator it = begin();
  const iterator last = end();
  for (; it != last && index > 0; ++it) --index;
  // An index past the last candidate stops at the end iterator, which dereferences to null.
  return *it;
}

Executables::iterator& Executables::iterator::operator+=(int n) {
  for (; n > 0; --n) ++*this;
  return *this;
}
