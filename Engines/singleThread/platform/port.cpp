/*
 * Routes operations on a port to the holder it was built with: an atom, or a connector that
 * exports the port. Each constructor leaves the other holder null, and methods that serve both
 * test the atom first. Execution and guards thus pass from an exported port down into its
 * connector, whereas dates and deadlines are answered here from the port's own constraint.
 */
#include "port.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.hpp"
#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "internal/activation.hpp"

namespace {

char* copyName(const char* name) { return name != nullptr ? strdup(name) : nullptr; }

const char* printable(const char* name) { return name != nullptr ? name : ""; }

}  // namespace

Port::Port(const char* name, const Atom* atom)
    : mName(copyName(name)),
      mAtomHolder(const_cast<Atom*>(atom)),
      mConnHolder(nullptr),
      mSynced(false),
      mElected(false),
      mConnected(false),
      mInternal(false),
      mNext(nullptr) {}

void Port::setNext(Port* next) {
  mNext = next;
  activation::chainsTouched();
}

void Port::setInternal() {
  mInternal = true;
  if (mAtomHolder != nullptr) mAtomHolder->internalPortsChanged();
}

Port::Port(const char* name, const Connector* connector)
    : mName(copyName(name)),
      mAtomHolder(nullptr),
      mConnHolder(const_cast<Connector*>(connector)),
      mSynced(false),
      mElected(false),
      mConnected(false),
      mInternal(false),
      mNext(nullptr) {}

Port::~Port() {
  // An exported port's constraint is built by its connector and belongs to the port; an atom
  // port only refers to one of its atom's constraints.
  if (mConnHolder != nullptr) delete mConstraint;
  free(mName);
}

char* Port::label() {
  // Built on the first call and kept, so a later change of name would not show. Atom "A" with port
  // "p" gives "A:p"; an exported port shows its connector's name instead of its own.
  if (LABEL.empty()) {
    if (mAtomHolder != nullptr) {
      LABEL = printable(mAtomHolder->name());
      LABEL += ':';
      LABEL += printable(mName);
    } else if (mConnHolder != nullptr) {
      Compound* holder = mConnHolder->holder();
      LABEL = holder != nullptr ? printable(holder->name()) : "";
      LABEL += ':';
      LABEL += printable(mConnHolder->name());
    } else {
      LABEL = ':';
      LABEL += printable(mName);
    }
  }
  return &LABEL[0];
}

bool Port::guard() {
  if (mAtomHolder != nullptr) return true;
  if (mConnHolder != nullptr) return mConnHolder->guard();
  return false;
}

GenericClock* Port::displayClock() {
  if (mAtomHolder != nullptr) return mAtomHolder->clock();
  if (mConnHolder != nullptr && mConnHolder->holder() != nullptr)
    return mConnHolder->holder()->clock();
  return nullptr;
}

void Port::execute(const QUN::Time& t) {
  if (mAtomHolder != nullptr) {
    // Tested before the atom runs; the message is only a report, and the atom still executes.
    if (!mSynced)
      fprintf(stderr, "ERROR: the port %s.%s seems to appars several time in a connector\n",
              printable(mAtomHolder->name()), printable(mName));
    mAtomHolder->execute(this);
    mAtomHolder->resetLink();
  } else if (mConnHolder != nullptr) {
    mConnHolder->execute(t);
  }
}

void Port::execute() {
  // An atom takes the timed form with date 0, so both forms share the check and the link reset.
  if (mAtomHolder != nullptr)
    execute(QUN::Time(0));
  else if (mConnHolder != nullptr)
    mConnHolder->execute();
}

void Port::actuate(const QUN::Time& t) {
  if (mConnHolder != nullptr) mConnHolder->actuate(t);
}

namespace {

// Offset from the constraint's clock to the atom's clock.
QUN::Time constraintDrift(const Constraint* constraint, const Atom* atom) {
  if (constraint->mClock == nullptr) return QUN::Time(0);
  return constraint->mClock->drift(atom != nullptr ? atom->clock() : nullptr);
}

}  // namespace

QUN::Time Port::next(const QUN::Time& t) {
  if (mConstraint == nullptr) return t;
  // The date is shifted onto the constraint's clock and the answer shifted back: with d = 30, t =
  // 100 asks about 70, and an answer of 75 returns as 105.
  QUN::Time d = constraintDrift(mConstraint, mAtomHolder);
  return mConstraint->next(t - d) + d;
}

QUN::Time Port::deadline(const QUN::Time& t) {
  // Without a constraint there is no deadline, whereas next() then returns t itself.
  if (mConstraint == nullptr) return QUN::Time::MAX;
  QUN::Time d = constraintDrift(mConstraint, mAtomHolder);
  return mConstraint->deadline(t - d) + d;
}

void Port::notifyDependentPorts() {
  if (mAtomHolder != nullptr) mAtomHolder->notifyDependentConn();
}

void Port::setLink(Connector* c) {
  if (mAtomHolder != nullptr) {
    mAtomHolder->mLinks.add(c);
  } else if (mConnHolder != nullptr) {
    mConnHolder->mLinks.add(c);
    // The flag is only raised here, so one link within the same compound is enough, whatever is
    // linked afterwards.
    if (c->mHolder == mConnHolder->mHolder) mConnHolder->mSubconnSameHolder = true;
  }
}
