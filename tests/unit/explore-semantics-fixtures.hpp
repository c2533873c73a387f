// Small models for the exploration semantics tests: atoms whose ports, offers and effects are
// given as functions, with state texts that exploration can restore, and readers of what an
// exploration wrote.
#ifndef QUN_TESTS_EXPLORE_SEMANTICS_FIXTURES_HPP
#define QUN_TESTS_EXPLORE_SEMANTICS_FIXTURES_HPP

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "constraint.hpp"
#include "port.hpp"
#include "priority.hpp"
#include "states.hpp"

namespace semantics_fixtures {

const QUN::Time MS = 1000;

// An atom with one integer of state; each port has an offer predicate, an effect and an
// optional window (a constraint on no clock: exploration's clocks read 0 anyway). Its text is
// "name=value", followed by whatever `mark` adds (an observer word, say).
class Cell : public Atom {
 public:
  using Predicate = std::function<bool(const Cell&)>;
  using Effect = std::function<void(Cell&)>;

  Cell(const char* name, Compound* holder, int initial = 0)
      : Atom(name, holder), initial(initial) {
    holder->mComponents.add(this);
  }

  Port* port(const char* name, Predicate offered, Effect effect, Constraint* window = nullptr) {
    Port* p = new Port(name, this);
    addPort(p);
    offers.push_back(std::move(offered));
    effects.push_back(std::move(effect));
    if (window != nullptr) mConstraints.add(window);
    windows.push_back(window);
    return p;
  }

  void initialize() override {
    value = initial;
    publish();
  }
  void execute(Port* p) override {
    for (int i = 0; i < mPorts.count(); ++i)
      if (mPorts[i] == p) effects[static_cast<size_t>(i)](*this);
    publish();
  }
  Node* getState() override {
    std::string st = std::string(name()) + "=" + std::to_string(value);
    if (mark) st += mark(*this);
    return new Leaf(new Atomleaf(st.c_str()));
  }
  void setState(Node* state) override {
    const char* text = static_cast<Leaf*>(state)->getAleaf()->getVal();
    value = std::atoi(std::strchr(text, '=') + 1);
    publish();
  }

  void publish() {
    for (int i = 0; i < mPorts.count(); ++i) {
      Port* p = mPorts[i];
      p->mSynced = false;
      const size_t k = static_cast<size_t>(i);
      if (!offers[k](*this)) continue;
      if (windows[k] != nullptr)
        rt_sync(1, p, 1, windows[k]);
      else
        sync(1, p, 1);
    }
  }

  int initial;
  int value = 0;
  std::function<std::string(const Cell&)> mark;

 private:
  std::vector<Predicate> offers;
  std::vector<Effect> effects;
  std::vector<Constraint*> windows;
};

inline Cell::Predicate always() {
  return [](const Cell&) { return true; };
}
inline Cell::Effect nothing() {
  return [](Cell&) {};
}

// A connector over the given ports; with a predicate for complete(), a broadcast that accepts
// the subsets the predicate accepts.
class Link : public Connector {
 public:
  template <class... P>
  Link(const char* name, Compound* holder, P*... ports)
      : Connector(name, holder, false, static_cast<int>(sizeof...(P)), ports...) {
    holder->mConnectors.add(this);
  }
  bool complete() override { return accepts ? accepts(this) : false; }
  void up() override {
    if (onUp) onUp();
  }
  void dn() override {
    if (onDn) onDn();
  }
  std::function<bool(Link*)> accepts;
  std::function<void()> onUp;
  std::function<void()> onDn;
};

// A priority held by `holder`, with an optional guard.
class Rule : public Priority {
 public:
  Rule(Compound* holder, Interaction* low, Interaction* high,
       std::function<bool()> holds = nullptr)
      : Priority(holder, low, high, QUN::Time(0)), holds(std::move(holds)) {
    holder->mPriorities.add(this);
  }
  bool guard() const override { return holds ? holds() : true; }
  std::function<bool()> holds;
};

inline Constraint* window(QUN::Time low, QUN::Time high, Urgency urgency = LAZY) {
  return new Constraint(static_cast<const GenericClock*>(nullptr), low, high, urgency);
}

// What one exploration found, with states named by their texts: transitions as
// (source, label, target) and the deadlock states.
struct Lts {
  std::set<std::string> states;
  std::multiset<std::tuple<std::string, std::string, std::string>> transitions;
  std::set<std::string> deadlocks;
};

// Reads the state, transition and deadlock files of one exploration. Deadlock records start
// with the state number in both traversals' forms.
inline Lts readLts(const std::string& stateFile, const std::string& aut,
                   const std::string& deadlockFile) {
  Lts lts;
  std::map<std::string, std::string> text;
  std::istringstream states(stateFile);
  for (std::string line; std::getline(states, line);) {
    const size_t at = line.find(" : ");
    if (at == std::string::npos) continue;
    text[line.substr(0, at)] = line.substr(at + 3);
    lts.states.insert(line.substr(at + 3));
  }
  std::istringstream records(aut);
  for (std::string line; std::getline(records, line);) {
    if (line.empty() || line[0] != '(') continue;
    const size_t first = line.find(", ");
    const size_t last = line.rfind(", ");
    lts.transitions.insert(std::make_tuple(text[line.substr(1, first - 1)],
                                           line.substr(first + 2, last - first - 2),
                                           text[line.substr(last + 2, line.size() - last - 3)]));
  }
  std::istringstream deadlocks(deadlockFile);
  for (std::string line; std::getline(deadlocks, line);) {
    const size_t end = line.find_first_not_of("0123456789");
    lts.deadlocks.insert(text[line.substr(0, end)]);
  }
  return lts;
}

}  // namespace semantics_fixtures

#endif
