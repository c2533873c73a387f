// Non-owning view over the candidates of one step of the timed engine: the feasible
// interactions of the legal connectors, then the enabled internal ports. Nothing is copied;
// every walk follows the model's own chains, and filters hide elements with mark bits.
#ifndef QUN_EXECUTABLES_HPP
#define QUN_EXECUTABLES_HPP

#include <cstdint>

class Connector;
class Interaction;
class Port;
class Executable;

class Executables {
 public:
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

    Executable* operator*() const;
    iterator& operator++();
    iterator& operator+=(int n);
    bool operator==(const iterator& it) const {
      return mMask == it.mMask && mConnector == it.mConnector &&
             mInteraction == it.mInteraction && mInternal == it.mInternal;
    }
    bool operator!=(const iterator& it) const { return !(*this == it); }

    uint32_t mMask;
    Connector* mConnector;
    Interaction* mInteraction;
    Port* mInternal;
  };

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

  iterator begin(unsigned mask) const;
  iterator end(unsigned mask) const { return iterator(mask, nullptr, nullptr, nullptr); }
  iterator begin() const { return begin(ALL); }
  iterator end() const { return end(ALL); }

  unsigned count(unsigned mask) const;
  unsigned count() const { return count(ALL); }

  void mark(iterator it, unsigned m);
  void unmark(iterator it, unsigned m);
  void markAll(unsigned m);
  void unmarkAll(unsigned m);
  void unmarkAll() { unmarkAll(ALL); }

  Executable* operator[](unsigned index) const;

  Connector* mConnector;
  Port* mInternals;

 protected:
  // Cursor steps over (connector, interaction, internal port); shared with the iterator.
  static void init(Connector*& connector, Interaction*& interaction, Port*& internal);
  static void advance(unsigned mask, Connector*& connector, Interaction*& interaction,
                      Port*& internal);
  static void next(unsigned mask, Connector*& connector, Interaction*& interaction,
                   Port*& internal);
};

#endif
