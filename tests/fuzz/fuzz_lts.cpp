// Fuzz target: the companion tools' readers on arbitrary files. The transition file is read
// with and without the checks; what reads back is written in the strict form and must read
// back strictly as the same records; every reachable state's path must chain from the initial
// state to it. The side-file readers must take any text without fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lts.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "lts fault: %s\n", what);
  std::abort();
}

// Checks pathTo() against reachable(): an unreachable state must give an empty path, and a
// reachable one a list of transition indices that leads to it from the initial state.
void checkPaths(const qunlts::Aut& aut) {
  qunlts::PathTree tree(aut);
  // 0, 1 and ~0ull are tried whether or not a transition names them, which brings in unreachable
  // states. They stand first so that the cut to 64 targets keeps them.
  std::vector<qunlts::StateId> targets = {aut.initial, 0, 1, ~0ull};
  for (const qunlts::Transition& t : aut.transitions) targets.push_back(t.target);
  if (targets.size() > 64) targets.resize(64);
  for (qunlts::StateId s : targets) {
    const std::vector<size_t> path = tree.pathTo(s);
    if (!tree.reachable(s)) {
      if (!path.empty()) fail("a path to an unreachable state");
      continue;
    }
    // Follows the path by hand: with transitions 0->1 and 1->2, the path {0, 1} moves at from 0 to
    // 1 to 2. For the initial state itself an empty path passes, since at already equals s.
    qunlts::StateId at = aut.initial;
    for (size_t i : path) {
      if (i >= aut.transitions.size()) fail("a path through no transition");
      if (aut.transitions[i].source != at) fail("a path that does not chain");
      at = aut.transitions[i].target;
    }
    if (at != s) fail("a path that ends elsewhere");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The low four bits of the first byte choose the read options and the rest is the file: 5 allows
  // a missing header and checks the counts.
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  qunlts::AutReadOptions options;
  options.allowMissingHeader = flags & 1;
  options.allowBlankLines = flags & 2;
  options.checkCounts = flags & 4;
  options.strict = flags & 8;
  qunlts::Aut aut;
  std::istringstream in(text);
  const qunlts::Problem p = qunlts::readAut(in, aut, options);
  (void)aut.stateCount();
  // This runs even when readAut reported a problem, so PathTree must cope with whatever was read
  // up to then. The limit bounds the cost of one input.
  if (aut.transitions.size() <= 5000) checkPaths(aut);

  if (!p.found()) {
    std::ostringstream out;
    const qunlts::Problem w =
        qunlts::writeStrictAut(out, aut, aut.transitions.size(), aut.stateCount());
    // A refusal by the writer is not a fault; what it does accept must survive the round trip.
    if (!w.found()) {
      qunlts::Aut again;
      qunlts::AutReadOptions strict;
      strict.strict = true;
      strict.checkCounts = false;
      std::istringstream back(out.str());
      const qunlts::Problem r = qunlts::readAut(back, again, strict);
      if (r.found()) fail("the strict form does not read back");
      // Compared before the loop, which indexes both lists with the same i.
      if (again.transitions.size() != aut.transitions.size())
        fail("records lost in the strict form");
      for (size_t i = 0; i < aut.transitions.size(); ++i) {
        const qunlts::Transition& a = aut.transitions[i];
        const qunlts::Transition& b = again.transitions[i];
        if (a.source != b.source || a.target != b.target || a.label != b.label)
          fail("a record changed in the strict form");
      }
    }
  }

  // The readers below get a stream each, since reading consumes it. Their results are dropped: a
  // crash is what would show a fault.
  std::map<qunlts::StateId, std::string> texts;
  std::istringstream s1(text);
  (void)qunlts::readStates(s1, texts);
  std::vector<qunlts::DeadlockRecord> deadlocks;
  std::istringstream s2(text);
  (void)qunlts::readDeadlocks(s2, deadlocks);
  std::vector<qunlts::PrunedRecord> pruned;
  std::istringstream s3(text);
  (void)qunlts::readPruned(s3, pruned);
  // Without a newline find() gives npos, and substr() then takes the whole text.
  qunlts::Transition t;
  (void)qunlts::parseTransition(text.substr(0, text.find('\n')), t);
  (void)qunlts::shortLabel(text);
  (void)qunlts::dotEscape(text);
  return 0;
}
