// Non-owning view over the candidates of one step of the timed engine: the feasible
// interactions of the legal connectors, then the enabled internal ports. Nothing is copied;
// every walk follows the model's own chains, and filters hide elements with mark bits.
#ifndef QUN_EXECUTABLES_HPP
#define QUN_EXECUTABLES_HPP

#include <cstdint>

#include "connector.hpp"
#include "executable.hpp"
#include "port.hpp"

// Holds just the two chain heads, so the chained objects must outlive the view, and relinking or
// marking them during a walk affects the rest of it.
class Executables {
 public:
  // A position is on an interaction while mConnector is set, with mInternal waiting at the head of
  // the port chain; once the connectors run out, mInternal alone moves. All three pointers null is
  // the end.
  class iterator {
   public:
    iterator() {}
    iterator(uint32_t mask, Connector* connector, Interaction* interaction, Port* internal)
        : mMask(mask), mConnector(connector), mInteraction(interaction), mInternal(internal) {}
    iterator(const iterator& it) = default;
    iterator& operator=(const iterator& it) {
      if (this != &it) {
        mMask = it.mMask;
        mConnector = it.mConnector;
        mInteraction = it.mInteraction;
        mInternal = it.mInternal;
      }
      return *this;
    }

    Executable* operator*() const {
      // The interaction is tested first because mInternal can already be set during the connector
      // walk. At the end this gives null.
      if (mInteraction != nullptr) return mInteraction;
      return mInternal;
    }
    iterator& operator++() {
      Executables::next(mMask, mConnector, mInteraction, mInternal);
      return *this;
    }
    iterator& operator+=(int n);
    bool operator==(const iterator& it) const {
      // The mask takes part, so a loop must compare with an end made from the same mask.
      return mMask == it.mMask && mConnector == it.mConnector &&
             mInteraction == it.mInteraction && mInternal == it.mInternal;
    }
    bool operator!=(const iterator& it) const { return !(*this == it); }

    uint32_t mMask;
    Connector* mConnector;
    Interaction* mInteraction;
    Port* mInternal;
  };

  // As a filter it hides an element carrying any mark bit; given to unmark it clears them all.
  static const unsigned ALL = 0xFFFFFFFFu;

  Executables() : mConnector(nullptr), mInternals(nullptr) {}
  virtual ~Executables() {}

  void initialize(Connector* connector, Port* internals) {
    mConnector = connector;
    mInternals = internals;
  }
  Connector* connector() const { return mConnector; }
  void setConnector(Connector* connector) { mConnector = connector; }
  Port* internals() const { return mInternals; }
  void setInternals(Port* internals) { mInternals = internals; }

  iterator begin(unsigned mask) const {
    Connector* connector = mConnector;
    Interaction* interaction = nullptr;
    Port* internal = mInternals;
    // init only picks the first connector's first interaction, which may be hidden or absent;
    // advance then moves to the first visible candidate.
    init(connector, interaction, internal);
    advance(mask, connector, interaction, internal);
    return iterator(mask, connector, interaction, internal);
  }
  iterator end(unsigned mask) const { return iterator(mask, nullptr, nullptr, nullptr); }
  iterator begin() const { return begin(ALL); }
  iterator end() const { return end(ALL); }

  unsigned count(unsigned mask) const;
  unsigned count() const { return count(ALL); }

  // The iterator must not be at the end, since its element is dereferenced.
  void mark(iterator it, unsigned m) { (*it)->mMark |= m; }
  void unmark(iterator it, unsigned m) { (*it)->mMark &= ~m; }
  void markAll(unsigned m);
  void unmarkAll(unsigned m);
  void unmarkAll() { unmarkAll(ALL); }

  Executable* operator[](unsigned index) const;

  Connector* mConnector;
  Port* mInternals;

 protected:
  // Cursor steps over (connector, interaction, internal port); shared with the iterator.
  // Inline: the engine walks the candidates several times a step.
  static bool visible(const Executable* e, unsigned mask) {
    // Mask 0x2 keeps an element marked 0x1 and hides one marked 0x3; a dominated element is hidden
    // under every mask.
    return (e->mMark & mask) == 0 && !e->mDominated;
  }
  static void init(Connector*& connector, Interaction*& interaction, Port*&) {
    if (connector != nullptr) interaction = connector->mFeasibleInter;
  }
  static void advance(unsigned mask, Connector*& connector, Interaction*& interaction,
                      Port*& internal) {
    // The current position is tested before moving, so next must step off the old element first.
    // Connectors with an empty feasible list are passed over.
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
  static void next(unsigned mask, Connector*& connector, Interaction*& interaction,
                   Port*& internal) {
    // Steps one link without filtering; an interaction that becomes null here makes advance go on
    // to the next connector. At the end nothing moves.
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
};

#endif
