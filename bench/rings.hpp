// Token rings for the cost-per-step benchmarks: a station asks, enters while it holds the
// token, leaves, and hands the token on when idle. Flat: every station and its four connectors
// in the root. Tree: the same ring three levels deep, ten cells of one station per group,
// the token passed through exported ports between cells and between groups.
#ifndef QUN_BENCH_RINGS_HPP
#define QUN_BENCH_RINGS_HPP

#include <string>
#include <vector>

#include "qun.hpp"

namespace rings {

class Station : public Atom {
 public:
  Station(const std::string& name, Compound* holder, bool token)
      : Atom(name.c_str(), holder),
        req(port("req")),
        enter(port("enter")),
        leave(port("leave")),
        give(port("give")),
        get(port("get")),
        mInitialToken(token) {
    holder->mComponents.add(this);
  }
  void initialize() override {
    mPhase = 0;
    mToken = mInitialToken;
    publish();
  }
  void execute(Port* p) override {
    if (p == req) mPhase = 1;
    else if (p == enter) mPhase = 2;
    else if (p == leave) mPhase = 0;
    else if (p == give) mToken = false;
    else if (p == get) mToken = true;
    publish();
  }
  Node* getState() override {
    return new Leaf(new Atomleaf((std::to_string(mPhase) + (mToken ? "T" : "F")).c_str()));
  }
  void setState(Node* state) override {
    const char* text = static_cast<Leaf*>(state)->getAleaf()->getVal();
    mPhase = text[0] - '0';
    mToken = text[1] == 'T';
    publish();
  }

  Port* req;
  Port* enter;
  Port* leave;
  Port* give;
  Port* get;

 private:
  Port* port(const char* name) {
    Port* p = new Port(name, this);
    addPort(p);
    return p;
  }
  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) mPorts[i]->mSynced = false;
    sync(5, req, mPhase == 0 ? 1 : 0, enter, mPhase == 1 && mToken ? 1 : 0, leave,
         mPhase == 2 ? 1 : 0, give, mPhase == 0 && mToken ? 1 : 0, get, mToken ? 0 : 1);
  }
  bool mInitialToken;
  bool mToken = false;
  int mPhase = 0;
};

inline Connector* connect(Compound* holder, const std::string& name, bool subconn,
                          std::vector<Port*> ports) {
  Connector* c = ports.size() == 1
                     ? new Connector(name.c_str(), holder, subconn, 1, ports[0])
                     : new Connector(name.c_str(), holder, subconn, 2, ports[0], ports[1]);
  holder->mConnectors.add(c);
  return c;
}

// A sub-connector over one port, whose exported port stands for it one level up.
inline Port* exported(Compound* holder, const std::string& name, Port* port) {
  Connector* c = connect(holder, name, true, {port});
  Port* x = new Port(name.c_str(), c);
  c->setxPort(x);
  return x;
}

class FlatRing : public Compound {
 public:
  explicit FlatRing(int n) : Compound("top", nullptr) {
    std::vector<Station*> s;
    for (int i = 0; i < n; ++i) s.push_back(new Station("S_" + std::to_string(i), this, i == 0));
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      connect(this, "req_" + k, false, {s[i]->req});
      connect(this, "enter_" + k, false, {s[i]->enter});
      connect(this, "leave_" + k, false, {s[i]->leave});
      connect(this, "pass_" + k, false, {s[i]->give, s[(i + 1) % n]->get});
    }
  }
};

// One station with its three own connectors; give and get exported.
class Cell : public Compound {
 public:
  Cell(const std::string& name, Compound* holder, bool token) : Compound(name.c_str(), holder) {
    holder->mComponents.add(this);
    Station* s = new Station("S", this, token);
    connect(this, "req", false, {s->req});
    connect(this, "enter", false, {s->enter});
    connect(this, "leave", false, {s->leave});
    give = exported(this, "give", s->give);
    get = exported(this, "get", s->get);
  }
  Port* give;
  Port* get;
};

// Cells in a row, the token passed between neighbours here; the first cell's get and the
// last cell's give exported again.
class Group : public Compound {
 public:
  Group(const std::string& name, Compound* holder, int cells, bool token)
      : Compound(name.c_str(), holder) {
    holder->mComponents.add(this);
    std::vector<Cell*> c;
    for (int i = 0; i < cells; ++i)
      c.push_back(new Cell("C_" + std::to_string(i), this, token && i == 0));
    for (int i = 0; i + 1 < cells; ++i)
      connect(this, "pass_" + std::to_string(i), false, {c[i]->give, c[i + 1]->get});
    give = exported(this, "give", c.back()->give);
    get = exported(this, "get", c.front()->get);
  }
  Port* give;
  Port* get;
};

class TreeRing : public Compound {
 public:
  static const int kCells = 10;
  // n stations, rounded up to whole groups.
  explicit TreeRing(int n) : Compound("top", nullptr) {
    const int groups = (n + kCells - 1) / kCells;
    std::vector<Group*> g;
    for (int i = 0; i < groups; ++i)
      g.push_back(new Group("G_" + std::to_string(i), this, kCells, i == 0));
    for (int i = 0; i < groups; ++i)
      connect(this, "pass_" + std::to_string(i), false, {g[i]->give, g[(i + 1) % groups]->get});
  }
};

}  // namespace rings

#endif
