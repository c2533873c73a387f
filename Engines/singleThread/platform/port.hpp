// Synchronisation points: ports of atoms, and exported ports standing for a connector's
// interactions one level up.
#ifndef QUN_PORT_HPP
#define QUN_PORT_HPP

#include <string>

#include "executable.hpp"
#include "qun-time.hpp"

class Atom;
class Connector;
class GenericClock;

class Port : public Executable {
 public:
  Port(const char* name, const Atom* atom);
  Port(const char* name, const Connector* connector);
  ~Port() override;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // "owner:name", built once; the text stays valid as long as the port.
  char* label() override;
  void execute(const QUN::Time& t) override;
  void actuate(const QUN::Time& t) override;
  QUN::Time deadline(const QUN::Time& t) override;
  QUN::Time next(const QUN::Time& t) override;
  GenericClock* displayClock() override;

  const char* name() const { return mName; }
  Atom* atomHolder() const { return mAtomHolder; }
  Connector* connHolder() const { return mConnHolder; }
  bool synced() const { return mSynced; }
  void setSynced(bool synced) { mSynced = synced; }
  bool elected() const { return mElected; }
  void setElected(bool elected) { mElected = elected; }
  bool isConnected() const { return mConnected; }
  void setConnected() { mConnected = true; }
  bool isInternal() const { return mInternal; }
  void setInternal();
  Port* next() const { return mNext; }
  void setNext(Port* next);

  void notifyDependentPorts();
  // Executes at time 0.
  void execute();
  void setLink(Connector* c);
  bool complete() const { return mSynced; }
  bool guard();

  std::string LABEL;
  char* mName;
  Atom* mAtomHolder;
  Connector* mConnHolder;
  bool mSynced;
  bool mElected;
  bool mConnected;
  bool mInternal;
  Port* mNext;
};

#endif
