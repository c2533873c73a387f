#include "executables.hpp"

#include "connector.hpp"
#include "executable.hpp"
#include "port.hpp"

namespace {

inline bool visible(const Executable* e, unsigned mask) {
  return (e->mMark & mask) == 0 && !e->mDominated;
}

}  // namespace

void Executables::init(Connector*& connector, Interaction*& interaction, Port*&) {
  if (connector != nullptr) interaction = connector->mFeasibleInter;
}

void Executables::advance(unsigned mask, Connector*& connector, Interaction*& interaction,
                          Port*& internal) {
  while (connector != nullptr) {
    for (; interaction != nullptr; interaction = interaction->mNext) {
      if (visible(interaction, mask)) return;
    }
    connector = connector->mNext;
    interaction = connector != nullptr ? connector->mFeasibleInter : nullptr;
  }
  for (; internal != nullptr; internal = internal->mNext) {
    if (visible(internal, mask)) return;
  }
}

void Executables::next(unsigned mask, Connector*& connector, Interaction*& interaction,
                       Port*& internal) {
  if (interaction != nullptr) {
    interaction = interaction->mNext;
  } else if (connector != nullptr) {
    connector = connector->mNext;
    interaction = connector != nullptr ? connector->mFeasibleInter : nullptr;
  } else if (internal != nullptr) {
    internal = internal->mNext;
  }
  advance(mask, connector, interaction, internal);
}

Executables::iterator Executables::begin(unsigned mask) const {
  Connector* connector = mConnector;
  Interaction* interaction = nullptr;
  Port* internal = mInternals;
  init(connector, interaction, internal);
  advance(mask, connector, interaction, internal);
  return iterator(mask, connector, interaction, internal);
}

unsigned Executables::count(unsigned mask) const {
  unsigned n = 0;
  const iterator last = end(mask);
  for (iterator it = begin(mask); it != last; ++it) ++n;
  return n;
}

void Executables::mark(iterator it, unsigned m) {
  Executable* e = *it;
  e->mMark |= m;
}

void Executables::unmark(iterator it, unsigned m) {
  Executable* e = *it;
  e->mMark &= ~m;
}

void Executables::markAll(unsigned m) {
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
  return *it;
}

Executable* Executables::iterator::operator*() const {
  if (mInteraction != nullptr) return mInteraction;
  return mInternal;
}

Executables::iterator& Executables::iterator::operator++() {
  Executables::next(mMask, mConnector, mInteraction, mInternal);
  return *this;
}

Executables::iterator& Executables::iterator::operator+=(int n) {
  for (; n > 0; --n) ++*this;
  return *this;
}
