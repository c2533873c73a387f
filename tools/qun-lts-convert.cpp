// qun-lts-convert: the transition file in the strict Aldebaran form, or a consistency check.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cli.hpp"
#include "lts.hpp"

namespace {

const char* const USAGE =
    "Usage: qun-lts-convert [options] FILE\n"
    "Writes the transition file FILE (\"-\": standard input) in the strict Aldebaran form that\n"
    "other LTS tools read: header \"des (0, T, S)\", no blank or space-only line, every label\n"
    "between double quotes with its characters kept. The file is checked first; nothing is\n"
    "written when it is not consistent.\n"
    "\n"
    "  -o, --output FILE   write to FILE (default: standard output)\n"
    "  --check             only check FILE: header counts against the records, state numbers\n"
    "                      below the state count, every line well-formed; the first problem is\n"
    "                      reported with its line number\n"
    "  --strict            with --check: require the strict form as well\n"
    "  --recount           take the counts from the records, ignoring or missing the header\n"
    "                      (a transition file whose exploration did not finish)\n"
    "  -h, --help          print this help\n"
    "\n"
    "Exit status: 0 when the file is consistent (and was converted), 1 when it is not or cannot\n"
    "be read or written, 2 on a bad command line.\n";

int usageError(const std::string& message) {
  std::cerr << "qun-lts-convert: " << message << "\n"
            << "Try 'qun-lts-convert --help' for more information.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qunlts::Args args(argc, argv);
  std::string input, output;
  bool check = false, strict = false, recount = false, haveInput = false;

  while (!args.done()) {
    std::string a = args.next();
    if (a == "-h" || a == "--help") {
      std::cout << USAGE;
      return 0;
    } else if (a == "-o" || a == "--output") {
      if (!args.value(output)) return usageError("option " + a + " needs a file name");
    } else if (a == "--check") {
      check = true;
    } else if (a == "--strict") {
      strict = true;
    } else if (a == "--recount") {
      recount = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option " + a);
    } else if (!haveInput) {
      input = a;
      haveInput = true;
    } else {
      return usageError("only one transition file, please");
    }
    if (args.hasInlineValue()) return usageError("option " + a + " takes no value");
  }
  if (!haveInput) return usageError("no transition file given");
  if (strict && !check) return usageError("--strict goes with --check");
  if (check && (recount || !output.empty()))
    return usageError("--check writes nothing: no --output or --recount with it");

  std::ifstream file;
  std::istream* in = &std::cin;
  std::string name = input == "-" ? "<stdin>" : input;
  if (input != "-") {
    file.open(input);
    if (!file) {
      std::cerr << "qun-lts-convert: " << input << ": cannot open\n";
      return 1;
    }
    in = &file;
  }

  qunlts::AutReadOptions options;
  options.allowBlankLines = false;
  options.strict = strict;
  options.allowMissingHeader = recount;
  options.checkCounts = !recount;
  qunlts::Aut aut;
  qunlts::Problem p = qunlts::readAut(*in, aut, options);
  if (p.found()) {
    std::cerr << name << ":" << p.line << ": " << p.message << "\n";
    return 1;
  }
  if (check) {
    std::cout << name << ": consistent: " << aut.headerStates << " states, "
              << aut.transitions.size() << " transitions\n";
    return 0;
  }

  std::uint64_t states = aut.hasHeader && !recount ? aut.headerStates : 0;
  if (recount) {
    aut.hasHeader = false;
    states = aut.stateCount();
  }
  // The whole text is made before the output is opened, so a file converted onto itself
  // survives a refusal.
  std::ostringstream text;
  p = qunlts::writeStrictAut(text, aut, aut.transitions.size(), states);
  if (p.found()) {
    std::cerr << name << ":" << p.line << ": " << p.message << "\n";
    return 1;
  }
  if (output.empty()) {
    std::cout << text.str();
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  std::ofstream out(output, std::ios::binary);
  out << text.str();
  out.close();
  if (!out) {
    std::cerr << "qun-lts-convert: " << output << ": cannot write\n";
    return 1;
  }
  return 0;
}
