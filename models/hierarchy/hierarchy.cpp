// A two-level model that exercises the structural features the flat examples do not:
//  - sub-compound "sub" holds two workers; its connector "pair" is exported and synchronised by
//    the root's "sync" together with the controller's tick;
//  - inside "sub", "outer" is built over the exported port of "inner" (a sub-connector of the
//    same compound);
//  - "bcast": a sender and two optional receivers, any subset that contains the sender; "probe"
//    lets the first receiver listen on its own;
//  - "xfer": a single-interaction connector that carries the producer's value to the consumer
//    (up reads it, dn hands it down);
//  - priorities: xfer gives way to bcast, and bcast gives way to sync while the controller runs;
//  - "idle", the controller's halt, is marked dominated: it never runs in the loops that honour
//    that mark.
// The controller allows two rounds of the workers, and each worker works two shifts; every
// run ends.
#include <string>

#include "qun.hpp"

namespace {

// Works a fixed number of shifts: go starts one, fin ends it.
class Worker : public Atom {
 public:
  Worker(const char* name, const Compound* holder, int maxShifts)
      : Atom(name, holder),
        READY(new CtrlState("READY")),
        BUSY(new CtrlState("BUSY")),
        go(new Port("go", this)),
        fin(new Port("fin", this)),
        mShifts(maxShifts),
        shifts(0) {
    mCtrlStates.add(READY);
    mCtrlStates.add(BUSY);
    addPort(go);
    addPort(fin);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = READY;
    shifts = 0;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == READY && port == go && shifts < mShifts) {
      ++shifts;
      QUN_STATE = BUSY;
    } else if (QUN_STATE == BUSY && port == fin) {
      QUN_STATE = READY;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "READY", QUN_STATE == READY);
    setStatePlace(st, "BUSY", QUN_STATE == BUSY);
    setVariableState(st, "shifts", shifts);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = READY;
    if (getBoolVariableState(cursor)) QUN_STATE = BUSY;
    if (*cursor == ',') ++cursor;
    shifts = getIntVariableState(cursor);
    publish();
  }

  CtrlState* READY;
  CtrlState* BUSY;
  Port* go;
  Port* fin;

 private:
  void publish() {
    go->mSynced = false;
    fin->mSynced = false;
    sync(2, go, static_cast<int>(QUN_STATE == READY && shifts < mShifts), fin,
         static_cast<int>(QUN_STATE == BUSY));
  }

  int mShifts;
  int shifts;
};

class Controller : public Atom {
 public:
  Controller(const char* name, const Compound* holder, int maxRounds)
      : Atom(name, holder),
        RUN(new CtrlState("RUN")),
        STOP(new CtrlState("STOP")),
        DONE(new CtrlState("DONE")),
        tick(new Port("tick", this)),
        halt(new Port("halt", this)),
        mRounds(maxRounds),
        rounds(0) {
    mCtrlStates.add(RUN);
    mCtrlStates.add(STOP);
    mCtrlStates.add(DONE);
    addPort(tick);
    addPort(halt);
    setBehaviourOnText();
  }

  void initialize() override {
    rounds = 0;
    QUN_STATE = mRounds > 0 ? RUN : STOP;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == RUN && port == tick) {
      ++rounds;
      if (rounds >= mRounds) QUN_STATE = STOP;
    } else if (QUN_STATE == STOP && port == halt) {
      QUN_STATE = DONE;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "RUN", QUN_STATE == RUN);
    setStatePlace(st, "STOP", QUN_STATE == STOP);
    setStatePlace(st, "DONE", QUN_STATE == DONE);
    setVariableState(st, "rounds", rounds);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = RUN;
    if (getBoolVariableState(cursor)) QUN_STATE = STOP;
    if (getBoolVariableState(cursor)) QUN_STATE = DONE;
    if (*cursor == ',') ++cursor;
    rounds = getIntVariableState(cursor);
    publish();
  }

  CtrlState* RUN;
  CtrlState* STOP;
  CtrlState* DONE;
  Port* tick;
  Port* halt;

 private:
  void publish() {
    tick->mSynced = false;
    halt->mSynced = false;
    sync(2, tick, static_cast<int>(QUN_STATE == RUN), halt, static_cast<int>(QUN_STATE == STOP));
  }

  int mRounds;
  int rounds;
};

class Sender : public Atom {
 public:
  Sender(const char* name, const Compound* holder, int messages)
      : Atom(name, holder), SEND(new CtrlState("SEND")), out(new Port("out", this)),
        mMessages(messages), left(messages) {
    mCtrlStates.add(SEND);
    addPort(out);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = SEND;
    left = mMessages;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == SEND && port == out && left > 0) --left;
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "SEND", QUN_STATE == SEND);
    setVariableState(st, "left", left);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = SEND;
    if (*cursor == ',') ++cursor;
    left = getIntVariableState(cursor);
    publish();
  }

  CtrlState* SEND;
  Port* out;

 private:
  void publish() {
    out->mSynced = false;
    sync(1, out, static_cast<int>(QUN_STATE == SEND && left > 0));
  }

  int mMessages;
  int left;
};

// Listens while ON; a receiver made with once set stops listening after its first message.
class Receiver : public Atom {
 public:
  Receiver(const char* name, const Compound* holder, bool once)
      : Atom(name, holder), ON(new CtrlState("ON")), OFF(new CtrlState("OFF")),
        in(new Port("in", this)), mOnce(once), heard(0) {
    mCtrlStates.add(ON);
    mCtrlStates.add(OFF);
    addPort(in);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = ON;
    heard = 0;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == ON && port == in) {
      ++heard;
      if (mOnce) QUN_STATE = OFF;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "ON", QUN_STATE == ON);
    setStatePlace(st, "OFF", QUN_STATE == OFF);
    setVariableState(st, "heard", heard);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = ON;
    if (getBoolVariableState(cursor)) QUN_STATE = OFF;
    if (*cursor == ',') ++cursor;
    heard = getIntVariableState(cursor);
    publish();
  }

  CtrlState* ON;
  CtrlState* OFF;
  Port* in;

 private:
  void publish() {
    in->mSynced = false;
    sync(1, in, static_cast<int>(QUN_STATE == ON));
  }

  bool mOnce;
  int heard;
};

class Producer : public Atom {
 public:
  Producer(const char* name, const Compound* holder, int items)
      : Atom(name, holder), READY(new CtrlState("READY")), put(new Port("put", this)),
        data(10), mItems(items), sent(0) {
    mCtrlStates.add(READY);
    addPort(put);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = READY;
    data = 10;
    sent = 0;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == READY && port == put && sent < mItems) {
      ++sent;
      data += 5;
    }
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "READY", QUN_STATE == READY);
    setVariableState(st, "data", data);
    setVariableState(st, "sent", sent);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = READY;
    if (*cursor == ',') ++cursor;
    data = getIntVariableState(cursor);
    sent = getIntVariableState(cursor);
    publish();
  }

  CtrlState* READY;
  Port* put;
  int data;

 private:
  void publish() {
    put->mSynced = false;
    sync(1, put, static_cast<int>(QUN_STATE == READY && sent < mItems));
  }

  int mItems;
  int sent;
};

class Consumer : public Atom {
 public:
  Consumer(const char* name, const Compound* holder)
      : Atom(name, holder), READY(new CtrlState("READY")), get(new Port("get", this)), got(0),
        received(0) {
    mCtrlStates.add(READY);
    addPort(get);
    setBehaviourOnText();
  }

  void initialize() override {
    QUN_STATE = READY;
    got = 0;
    received = 0;
    publish();
  }

  void execute(Port* port) override {
    if (QUN_STATE == READY && port == get) ++received;
    publish();
  }

  Node* getState() override {
    std::string st;
    setStatePlace(st, "READY", QUN_STATE == READY);
    setVariableState(st, "got", got);
    setVariableState(st, "received", received);
    return new Leaf(new Atomleaf(st.c_str()));
  }

  void setState(Node* state) override {
    char* cursor = static_cast<Leaf*>(state)->getAleaf()->getVal();
    if (getBoolVariableState(cursor)) QUN_STATE = READY;
    if (*cursor == ',') ++cursor;
    got = getIntVariableState(cursor);
    received = getIntVariableState(cursor);
    publish();
  }

  CtrlState* READY;
  Port* get;
  // Written by the transfer connector before the transition runs.
  int got;

 private:
  void publish() {
    get->mSynced = false;
    sync(1, get, static_cast<int>(QUN_STATE == READY));
  }

  int received;
};

// A connector owns the port it exports (the engine never deletes exported ports); no connector
// looks at its ports while the tree is torn down.
class Single : public Connector {
 public:
  Single(const char* name, const Compound* holder, bool subconn, Port* p)
      : Connector(name, holder, subconn, 1, p) {
    setGuardOnOffers();
    setDataOnPorts();
  }
  ~Single() override { delete mxPort; }
};

class Rendezvous2 : public Connector {
 public:
  Rendezvous2(const char* name, const Compound* holder, bool subconn, Port* p0, Port* p1)
      : Connector(name, holder, subconn, 2, p0, p1) {
    setGuardOnOffers();
    setDataOnPorts();
  }
  ~Rendezvous2() override { delete mxPort; }
};

// The sender (port 0) with any of the receivers that listen.
class Broadcast : public Connector {
 public:
  Broadcast(const char* name, const Compound* holder, Port* sender, Port* r1, Port* r2)
      : Connector(name, holder, false, 3, sender, r1, r2) {
    setGuardOnOffers();
    setDataOnPorts();
  }
  bool complete() override { return mPorts[0]->complete(); }
};

// Moves the producer's value to the consumer; one interaction, decided by the guard alone.
class Transfer : public Connector {
 public:
  Transfer(const char* name, const Compound* holder, Producer* from, Consumer* to)
      : Connector(name, holder, false, 2, from->put, to->get), mFrom(from), mTo(to), value(0) {
    setDataOnPorts();
  }
  bool isBroadcast() override { return false; }
  bool guard() override { return mPorts[0]->complete() && mPorts[1]->complete(); }
  void up() override { value = mFrom->data; }
  void dn() override { mTo->got = value; }

 private:
  Producer* mFrom;
  Consumer* mTo;
  int value;
};

// A priority that holds only while the controller is running.
class WhileRunning : public Priority {
 public:
  WhileRunning(Compound* holder, Interaction* low, Interaction* high, const Controller* ctl)
      : Priority(holder, low, high, QUN::Time(0)), mCtl(ctl) {}
  bool guard() const override { return mCtl->QUN_STATE == mCtl->RUN; }

 private:
  const Controller* mCtl;
};

class Crew : public Compound {
 public:
  Crew(const char* name, const Compound* holder) : Compound(name, holder) {
    Worker* w1 = new Worker("w1", this, 2);
    Worker* w2 = new Worker("w2", this, 2);
    mComponents.add(w1);
    mComponents.add(w2);

    pair = new Rendezvous2("pair", this, true, w1->go, w2->go);
    pair->setxPort(new Port("pair", pair));
    mConnectors.add(pair);

    Single* inner = new Single("inner", this, true, w1->fin);
    inner->setxPort(new Port("inner", inner));
    mConnectors.add(inner);
    mConnectors.add(new Rendezvous2("outer", this, false, inner->xPort(), w2->fin));
  }

  Connector* pair;
};

class Top : public Compound {
 public:
  Top() : Compound("top", nullptr) {
    Crew* sub = new Crew("sub", this);
    Controller* ctl = new Controller("ctl", this, 2);
    Sender* snd = new Sender("snd", this, 3);
    Receiver* r1 = new Receiver("r1", this, true);
    Receiver* r2 = new Receiver("r2", this, false);
    Producer* prod = new Producer("prod", this, 2);
    Consumer* cons = new Consumer("cons", this);
    mComponents.add(sub);
    mComponents.add(ctl);
    mComponents.add(snd);
    mComponents.add(r1);
    mComponents.add(r2);
    mComponents.add(prod);
    mComponents.add(cons);

    Single* idle = new Single("idle", this, false, ctl->halt);
    idle->setDominated(true);
    mConnectors.add(idle);
    Rendezvous2* sync = new Rendezvous2("sync", this, false, sub->pair->xPort(), ctl->tick);
    mConnectors.add(sync);
    Broadcast* bcast = new Broadcast("bcast", this, snd->out, r1->in, r2->in);
    mConnectors.add(bcast);
    // r1 may also listen on its own; in a pass of the first optimised loop this one runs
    // before bcast and takes r1's offer away from it.
    mConnectors.add(new Single("probe", this, false, r1->in));
    Transfer* xfer = new Transfer("xfer", this, prod, cons);
    mConnectors.add(xfer);

    mPriorities.add(new Priority(this, Interaction::Create(xfer, 1, prod->put),
                                 Interaction::Create(bcast, 1, snd->out), QUN::Time(0)));
    mPriorities.add(new WhileRunning(this, Interaction::Create(bcast, 1, snd->out),
                                     Interaction::Create(sync, 1, ctl->tick), ctl));
  }
};

}  // namespace

Compound* Compound::Create(int, char**) { return new Top(); }
