// Priorities between interaction patterns of one compound.
#ifndef QUN_PRIORITY_HPP
#define QUN_PRIORITY_HPP

#include "qun-time.hpp"

class Compound;
class Interaction;
class Executable;

class Priority {
 public:
  // high may be null: low then gives way to every other legal connector.
  Priority(Compound* holder, Interaction* low, Interaction* high, QUN::Time delay);
  virtual ~Priority();
  Priority(const Priority&) = delete;
  Priority& operator=(const Priority&) = delete;

  // Registers the priority with its patterns and connectors (drives invalidation).
  virtual void setup();
  // Derives static connector levels for the priority heap.
  virtual void setupPrioLevel();
  virtual bool guard() const;

  void reset() {
    mEvaluated = false;
    mApplied = false;
    if (mOwner != nullptr) notePending();
  }
  void apply(Executable& eLow, Executable& eHigh);

  Compound* holder() const { return mHolder; }
  Interaction* low() const { return mLow; }
  Interaction* high() const { return mHigh; }
  bool evaluated() const { return mEvaluated; }
  void setEvaluated(bool evaluated = true) {
    mEvaluated = evaluated;
    if (!evaluated && mOwner != nullptr) notePending();
  }
  bool applied() const { return mApplied; }
  void setApplied(bool applied = true) { mApplied = applied; }
  const QUN::Time& delay() const { return mDelay; }

  Compound* mHolder;
  Interaction* mLow;
  Interaction* mHigh;
  bool mEvaluated;
  bool mApplied;
  QUN::Time mDelay;

 private:
  friend class Compound;
  friend struct ActivationTree;
  // Incremental activation: the compound whose priorities hold this one and its place there.
  void notePending();
  Compound* mOwner = nullptr;
  int mOwnerIndex = -1;
  bool mQueued = false;
  unsigned mScanStamp = 0;
};

#endif
