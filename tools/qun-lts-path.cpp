// qun-lts-path: shortest paths from the initial state of an explored transition system.
#include <iostream>
#include <new>
#include <string>

#include "cli.hpp"
#include "lts.hpp"

namespace {

// Prints shortest paths from the initial state to a given state, to the deadlock states or to the
// last recorded target. The options settle on exactly one of these modes, then the whole
// exploration is loaded and a breadth-first tree built over its transitions. The tree yields
// transition indices, which printPath turns back into records and, where known, state texts.
// Reachability is tested before a path is asked for, since an empty path also stands for the
// initial state itself.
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
    "Long options may be shortened to any unambiguous prefix.\n"
    "\n"
    "Exit status: 0 on success; 1 on unreadable input, a state that cannot be reached, --last\n"
    "when the run recorded no error state, a failed write or too little memory; 2 on a bad\n"
    "command line.\n";

int usageError(const std::string& message) {
  std::cerr << "qun-lts-path: " << message << "\n"
            << "Try 'qun-lts-path --help' for more information.\n";
  return 2;
}

// Expects s to be reachable, which both callers test first, and tree to be built from ex.aut, as
// its indices are used on that transition list. The prefix what ends in a space: "deadlock state "
// with state 7 and two steps gives "path to deadlock state 7: 2 transitions".
void printPath(std::ostream& out, const qunlts::Exploration& ex, const qunlts::PathTree& tree,
               qunlts::StateId s, const char* what, bool texts) {
  std::vector<std::size_t> path = tree.pathTo(s);
  out << "path to " << what << s << ": " << path.size()
      << (path.size() == 1 ? " transition" : " transitions") << "\n";
  // An empty result means nothing to print, either because texts are off or because the state has
  // none. A real record is never empty, as it holds at least the number and " : ".
  auto record = [&](qunlts::StateId state) {
    const std::string* t = texts ? ex.text(state) : nullptr;
    return t ? std::to_string(state) + " : " + *t : std::string();
  };
  // Printed even when s is the initial state; the path then has 0 transitions and this text is all
  // that follows the heading.
  std::string first = record(ex.aut.initial);
  if (!first.empty()) out << first << "\n";
  // Indices run from the initial state onwards, so each source is the target printed on the line
  // before.
  for (std::size_t i : path) {
    const qunlts::Transition& t = ex.aut.transitions[i];
    out << "(" << t.source << ", " << t.label << ", " << t.target << ")";
    std::string r = record(t.target);
    if (!r.empty()) out << "\t" << r;
    out << "\n";
  }
}

// Starting at 256 keeps these apart from 'h' and also from 0, which mode uses for "none chosen
// yet".
enum Option { TO = 256, DEADLOCKS, LAST, NO_TEXTS };

int run(int argc, char** argv) {
  qunlts::OptionParser options(argc, argv,
                               {{"to", 0, "a state number", TO},
                                {"deadlocks", 0, nullptr, DEADLOCKS},
                                {"last", 0, nullptr, LAST},
                                {"no-texts", 0, nullptr, NO_TEXTS},
                                {"help", 'h', nullptr, 'h'}});
  std::string input;
  int mode = 0;
  qunlts::StateId target = 0;
  bool texts = true;
  for (int c; (c = options.next()) != qunlts::OptionParser::END;) {
    switch (c) {
      case 'h':
        return qunlts::printHelp("qun-lts-path", USAGE);
      case TO:
        if (!qunlts::parseCount(options.value(), target))
          return usageError("option --to needs a state number");
        [[fallthrough]];
      case DEADLOCKS:
      case LAST:
        // Repeating the same choice is allowed and the last number counts: "--to 3 --to 5" goes to
        // 5, while "--to 3 --last" is refused.
        if (mode != 0 && mode != c) return usageError("choose one of --to, --deadlocks and --last");
        mode = c;
        break;
      case NO_TEXTS:
        texts = false;
        break;
      case qunlts::OptionParser::OPERAND:
        if (!input.empty()) return usageError("only one transition file, please");
        input = options.value();
        if (input.empty()) return usageError("an empty transition file name");
        break;
      default:
        return usageError(options.message());
    }
  }
  if (input.empty()) return usageError("no transition file given");
  if (mode == 0) return usageError("say where to: --to N, --deadlocks or --last");

  qunlts::Exploration ex;
  std::string error;
  const qunlts::LoadStatus status = qunlts::loadExploration(input, ex, error);
  // Printed before the status is examined, so dropped lines are reported even when loading failed.
  for (const std::string& w : ex.warnings) std::cerr << "qun-lts-path: warning: " << w << "\n";
  if (status != qunlts::LoadStatus::OK) {
    std::cerr << "qun-lts-path: " << error << "\n";
    return 1;
  }
  for (const std::string& note : ex.notes) std::cerr << "qun-lts-path: note: " << note << "\n";
  // The tree keeps a reference to ex.aut, so ex has to outlive it and its transitions must stay as
  // they are from here on.
  qunlts::PathTree tree(ex.aut);
  qunlts::Output out("");
  int rc = 0;

  if (mode == DEADLOCKS) {
    // A missing deadlock file is an error, whereas one that is there but names no state is a valid
    // answer, "no deadlock state", with status 0.
    if (!ex.hasDeadlocks) {
      std::cerr << "qun-lts-path: " << ex.base << ".deadlock: no deadlock file beside the "
                << "transition file\n";
      return 1;
    }
    if (ex.deadlocks.empty()) out.stream() << "no deadlock state\n";
    bool firstBlock = true;
    // The set gives increasing order and lists a state once, however many records name it.
    for (qunlts::StateId d : ex.deadlocks) {
      if (!firstBlock) out.stream() << "\n";
      firstBlock = false;
      if (!tree.reachable(d)) {
        out.stream() << "deadlock state " << d << " is not reachable in the transition file\n";
        // One unreachable state does not stop the others from being printed; it only turns the
        // final exit status into 1.
        rc = 1;
        continue;
      }
      printPath(out.stream(), ex, tree, d, "deadlock state ", texts);
    }
  } else {
    const char* what = "state ";
    if (mode == LAST) {
      // Without any transition the run never left the initial state, so that is where it ended.
      target = ex.aut.transitions.empty() ? ex.aut.initial : ex.aut.transitions.back().target;
      // Three outcomes: a confirmed error state is named as such; with a state file but no
      // confirmation the command stops with the reason; without a state file nothing can be
      // confirmed, and the path is printed under the neutral "state ".
      if (ex.errorState && *ex.errorState == target) {
        what = "error state ";
      } else if (ex.hasStates) {
        // With the state file the last target is known not to be an error state; a
        // breadth-first run never records the transition into its error state.
        std::string why;
        // The order matters: with no transitions, target is merely the initial state, and the
        // other two reasons speak of a last transition that does not exist.
        if (ex.aut.transitions.empty())
          why = "the file records no transition";
        else if (ex.text(target))
          why = "state " + std::to_string(target) + ", the target of the last transition, is not one";
        else
          why = "state " + std::to_string(target) + ", the target of the last transition, is not "
                "in the state file: a breadth-first exploration does not record the transition "
                "into its error state; explore depth-first to find the path to it";
        std::cerr << "qun-lts-path: " << input << ": the run recorded no error state (" << why
                  << ")\n";
        return 1;
      }
    }
    // Numbers start at 0, so with 5 states the valid ones are 0 to 4. Tested before reachability
    // to tell a number outside the system from a state that exists but has no path.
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
    printPath(out.stream(), ex, tree, target, what, texts);
  }
  // A failed write may show only when the output is closed, so success is not reported before
  // this; a failure here takes precedence over rc.
  if (!out.close(error)) {
    std::cerr << "qun-lts-path: " << error << "\n";
    return 1;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  qunlts::ignoreFileSizeSignal();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "qun-lts-path: out of memory\n";
    return 1;
  }
}
