// qun-lts2dot: the transition system of an exploration as a Graphviz graph.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli.hpp"
#include "lts.hpp"

namespace {

const char* const USAGE =
    "Usage: qun-lts2dot [options] FILE[.aut]\n"
    "Writes the transition system of an exploration as a Graphviz DOT graph. The state,\n"
    "deadlock and pruned files of the same base name are read when they are there.\n"
    "\n"
    "The initial state has a bold outline and an arrow from a dot; deadlock states are red\n"
    "double octagons; pruned states are grey and dashed; the error state of a depth-first run\n"
    "that stopped at one is a filled red double circle and the shortest path to it is red.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE   write to FILE (default: standard output; with --svg: BASE.svg)\n"
    "  --svg               render SVG with Graphviz's dot instead of writing DOT\n"
    "  --short-labels      label each transition with its connector name only\n"
    "  --state-labels      show the state texts in the nodes (they are always tooltips)\n"
    "  --max-states N      refuse a transition system of more than N states (default 500;\n"
    "                      0: no limit)\n"
    "  --error-last        take the last transition's target as the error state, even\n"
    "                      without a state file to confirm it\n"
    "  --no-error          mark no error state\n"
    "  --title TEXT        title of the graph (default: the base name)\n"
    "  -h, --help          print this help\n"
    "\n"
    "Exit status: 0 on success, 1 on unreadable input, a too large LTS or a failure of dot,\n"
    "2 on a bad command line.\n";

int usageError(const std::string& message) {
  std::cerr << "qun-lts2dot: " << message << "\n"
            << "Try 'qun-lts2dot --help' for more information.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qunlts::Args args(argc, argv);
  std::string input, output, title;
  bool svg = false, errorLast = false, noError = false, titleSet = false;
  qunlts::DotOptions options;
  std::uint64_t maxStates = 500;

  while (!args.done()) {
    std::string a = args.next();
    std::string v;
    if (a == "-h" || a == "--help") {
      std::cout << USAGE;
      return 0;
    } else if (a == "-o" || a == "--output") {
      if (!args.value(output)) return usageError("option " + a + " needs a file name");
    } else if (a == "--svg") {
      svg = true;
    } else if (a == "--short-labels") {
      options.shortLabels = true;
    } else if (a == "--state-labels") {
      options.stateLabels = true;
    } else if (a == "--max-states") {
      if (!args.value(v) || !qunlts::parseCount(v, maxStates))
        return usageError("option --max-states needs a number");
    } else if (a == "--error-last") {
      errorLast = true;
    } else if (a == "--no-error") {
      noError = true;
    } else if (a == "--title") {
      if (!args.value(title)) return usageError("option --title needs a text");
      titleSet = true;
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

  qunlts::Exploration ex;
  std::string error;
  if (!qunlts::loadExploration(input, ex, error)) {
    std::cerr << "qun-lts2dot: " << error << "\n";
    return 1;
  }
  for (const std::string& note : ex.notes) std::cerr << "qun-lts2dot: note: " << note << "\n";

  std::uint64_t states = ex.aut.stateCount();
  if (maxStates != 0 && states > maxStates) {
    std::cerr << "qun-lts2dot: " << input << " has " << states << " states, more than the "
              << maxStates << " a readable picture allows; raise the limit with --max-states N "
              << "(0 for none)\n";
    return 1;
  }
  if (noError) {
    ex.errorState.reset();
  } else if (errorLast && !ex.errorState) {
    ex.errorState = ex.aut.transitions.empty() ? ex.aut.initial : ex.aut.transitions.back().target;
  }
  options.title = titleSet ? title : std::filesystem::path(ex.base).filename().string();

  if (!svg) {
    if (output.empty()) {
      qunlts::writeDot(std::cout, ex, options);
      std::cout.flush();
      return std::cout ? 0 : 1;
    }
    std::ofstream out(output);
    if (out) qunlts::writeDot(out, ex, options);
    out.close();
    if (!out) {
      std::cerr << "qun-lts2dot: " << output << ": cannot write\n";
      return 1;
    }
    return 0;
  }

  std::string dot = qunlts::findProgram("dot");
  if (dot.empty()) {
    std::cerr << "qun-lts2dot: Graphviz's dot is not installed (Debian package graphviz), so no "
                 "SVG can be made; run without --svg to get the DOT text\n";
    return 1;
  }
  if (output.empty()) output = ex.base + ".svg";
  std::string tmp = output + ".dot.tmp";
  {
    std::ofstream out(tmp);
    if (out) qunlts::writeDot(out, ex, options);
    out.close();
    if (!out) {
      std::cerr << "qun-lts2dot: " << tmp << ": cannot write\n";
      std::remove(tmp.c_str());
      return 1;
    }
  }
  std::string command = qunlts::shellQuote(dot) + " -Tsvg -o " + qunlts::shellQuote(output) +
                        " " + qunlts::shellQuote(tmp);
  int rc = std::system(command.c_str());
  std::remove(tmp.c_str());
  if (rc != 0) {
    std::cerr << "qun-lts2dot: dot failed to render " << output << "\n";
    return 1;
  }
  return 0;
}
