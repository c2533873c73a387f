// qun-lts-path: shortest paths from the initial state of an explored transition system.
#include <iostream>
#include <string>

#include "cli.hpp"
#include "lts.hpp"

namespace {

const char* const USAGE =
    "Usage: qun-lts-path [options] FILE[.aut] (--to N | --deadlocks | --last)\n"
    "Prints a shortest path (breadth-first over the transition file) from the initial state,\n"
    "one transition per line in the form of the transition file. When the state file of the\n"
    "same base name is there, the initial state's text comes first and each transition is\n"
    "followed by a tab and the record of the state it reaches.\n"
    "\n"
    "  --to N        the path to state N\n"
    "  --deadlocks   a path to every state of the deadlock file, in increasing order\n"
    "  --last        the path to the target of the last recorded transition: the error state\n"
    "                of a depth-first exploration that stopped at one\n"
    "  --no-texts    leave the state texts out\n"
    "  -h, --help    print this help\n"
    "\n"
    "Exit status: 0 on success, 1 on unreadable input or a state that cannot be reached,\n"
    "2 on a bad command line.\n";

int usageError(const std::string& message) {
  std::cerr << "qun-lts-path: " << message << "\n"
            << "Try 'qun-lts-path --help' for more information.\n";
  return 2;
}

void printPath(const qunlts::Exploration& ex, const qunlts::PathTree& tree, qunlts::StateId s,
               const char* what, bool texts) {
  std::vector<std::size_t> path = tree.pathTo(s);
  std::cout << "path to " << what << s << ": " << path.size()
            << (path.size() == 1 ? " transition" : " transitions") << "\n";
  auto record = [&](qunlts::StateId state) {
    const std::string* t = texts ? ex.text(state) : nullptr;
    return t ? std::to_string(state) + " : " + *t : std::string();
  };
  std::string first = record(ex.aut.initial);
  if (!first.empty()) std::cout << first << "\n";
  for (std::size_t i : path) {
    const qunlts::Transition& t = ex.aut.transitions[i];
    std::cout << "(" << t.source << ", " << t.label << ", " << t.target << ")";
    std::string r = record(t.target);
    if (!r.empty()) std::cout << "\t" << r;
    std::cout << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  qunlts::Args args(argc, argv);
  std::string input;
  enum { NONE, TO, DEADLOCKS, LAST } mode = NONE;
  qunlts::StateId target = 0;
  bool texts = true;

  while (!args.done()) {
    std::string a = args.next();
    std::string v;
    auto choose = [&](decltype(mode) m) {
      if (mode != NONE && mode != m) return false;
      mode = m;
      return true;
    };
    if (a == "-h" || a == "--help") {
      std::cout << USAGE;
      return 0;
    } else if (a == "--to") {
      if (!args.value(v) || !qunlts::parseCount(v, target))
        return usageError("option --to needs a state number");
      if (!choose(TO)) return usageError("choose one of --to, --deadlocks and --last");
    } else if (a == "--deadlocks") {
      if (!choose(DEADLOCKS)) return usageError("choose one of --to, --deadlocks and --last");
    } else if (a == "--last") {
      if (!choose(LAST)) return usageError("choose one of --to, --deadlocks and --last");
    } else if (a == "--no-texts") {
      texts = false;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option " + a);
    } else if (input.empty()) {
      input = a;
    } else {
      return usageError("only one transition file, please");
    }
    if (args.hasInlineValue()) return usageError("option " + a + " takes no value");
  }
  if (input.empty()) return usageError("no transition file given");
  if (mode == NONE) return usageError("say where to: --to N, --deadlocks or --last");

  qunlts::Exploration ex;
  std::string error;
  if (!qunlts::loadExploration(input, ex, error)) {
    std::cerr << "qun-lts-path: " << error << "\n";
    return 1;
  }
  for (const std::string& note : ex.notes) std::cerr << "qun-lts-path: note: " << note << "\n";
  qunlts::PathTree tree(ex.aut);

  if (mode == DEADLOCKS) {
    if (!ex.hasDeadlocks) {
      std::cerr << "qun-lts-path: " << ex.base << ".deadlock: no deadlock file beside the "
                << "transition file\n";
      return 1;
    }
    if (ex.deadlocks.empty()) {
      std::cout << "no deadlock state\n";
      return 0;
    }
    int rc = 0;
    bool firstBlock = true;
    for (qunlts::StateId d : ex.deadlocks) {
      if (!firstBlock) std::cout << "\n";
      firstBlock = false;
      if (!tree.reachable(d)) {
        std::cout << "deadlock state " << d << " is not reachable in the transition file\n";
        rc = 1;
        continue;
      }
      printPath(ex, tree, d, "deadlock state ", texts);
    }
    return rc;
  }

  const char* what = "state ";
  if (mode == LAST) {
    target = ex.aut.transitions.empty() ? ex.aut.initial : ex.aut.transitions.back().target;
    if (ex.errorState && *ex.errorState == target) what = "error state ";
  }
  if (target >= ex.aut.stateCount()) {
    std::cerr << "qun-lts-path: " << input << " has no state " << target << " (it has "
              << ex.aut.stateCount() << " states)\n";
    return 1;
  }
  if (!tree.reachable(target)) {
    std::cerr << "qun-lts-path: state " << target
              << " is not reachable from the initial state in " << input << "\n";
    return 1;
  }
  printPath(ex, tree, target, what, texts);
  return 0;
}
