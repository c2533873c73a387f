// qun-lts2dot: the transition system of an exploration as a Graphviz graph.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>

#include "cli.hpp"
#include "lts.hpp"

namespace {

// Draws an exploration as a Graphviz graph, either as DOT text or, with --svg, as a picture
// rendered by running dot. The files are loaded under a state limit, the options then adjust which
// state is marked as the error, and only after that are the drawn states counted and the graph
// written. For SVG, the text goes through a temporary file to dot, whose result replaces the
// output only once rendering has succeeded.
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
    "Long options may be shortened to any unambiguous prefix.\n"
    "\n"
    "Exit status: 0 on success; 1 on unreadable input, a too large LTS (refused from the\n"
    "header, before the records are read), a failure of dot, a failed write or too little\n"
    "memory; 2 on a bad command line.\n";

int usageError(const std::string& message) {
  std::cerr << "qun-lts2dot: " << message << "\n"
            << "Try 'qun-lts2dot --help' for more information.\n";
  return 2;
}

// Values from 256 upwards cannot collide with 'o' and 'h' in the option switch.
enum Option { SVG = 256, SHORT_LABELS, STATE_LABELS, MAX_STATES, ERROR_LAST, NO_ERROR, TITLE };

int fail(const std::string& message) {
  std::cerr << "qun-lts2dot: " << message << "\n";
  return 1;
}

// A file made with mkstemp, removed when it goes out of scope unless its name was cleared.
struct TemporaryFile {
  // Empty means there is no file to remove; the descriptor is tracked separately, so either can be
  // given up without the other.
  std::string name;
  int fd = -1;

  // The pattern must end in XXXXXX, which mkstemp overwrites in name with the characters it chose.
  // On failure the name is cleared, so that the destructor does not unlink a file this object
  // never made.
  bool make(const std::string& pattern) {
    name = pattern;
    fd = ::mkstemp(&name[0]);
    if (fd < 0) name.clear();
    return fd >= 0;
  }
  // The descriptor, for its new owner to close.
  int release() {
    // After this the destructor no longer closes the descriptor but still removes the file.
    // Closing it here as well could hit an unrelated file that had since been given the same
    // number.
    const int d = fd;
    fd = -1;
    return d;
  }
  // Runs on each return from run and when memory runs out, so failures in the SVG steps need no
  // clean-up of their own.
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlink(name.c_str());
  }
};

// The DOT text into the file (empty: standard output); a failed write is told with its reason.
bool writeDotTo(const std::string& name, const qunlts::Exploration& ex,
                const qunlts::DotOptions& options, std::string& error) {
  qunlts::Output out(name);
  if (out.opened()) qunlts::writeDot(out.stream(), ex, options);
  // Called whether or not the file opened, so the caller has one result to test and one message to
  // print.
  return out.close(error);
}

int run(int argc, char** argv) {
  qunlts::OptionParser parser(argc, argv,
                              {{"output", 'o', "a file name", 'o'},
                               {"svg", 0, nullptr, SVG},
                               {"short-labels", 0, nullptr, SHORT_LABELS},
                               {"state-labels", 0, nullptr, STATE_LABELS},
                               {"max-states", 0, "a number", MAX_STATES},
                               {"error-last", 0, nullptr, ERROR_LAST},
                               {"no-error", 0, nullptr, NO_ERROR},
                               {"title", 0, "a text", TITLE},
                               {"help", 'h', nullptr, 'h'}});
  std::string input, output, title;
  bool svg = false, errorLast = false, noError = false, titleSet = false;
  qunlts::DotOptions options;
  // The limit is inclusive: 500 states are drawn, 501 are refused. A value of 0 turns it off.
  std::uint64_t maxStates = 500;

  for (int c; (c = parser.next()) != qunlts::OptionParser::END;) {
    switch (c) {
      case 'h':
        return qunlts::printHelp("qun-lts2dot", USAGE);
      case 'o':
        output = parser.value();
        if (output.empty()) return usageError("option " + parser.written() + " needs a file name");
        break;
      case SVG:
        svg = true;
        break;
      case SHORT_LABELS:
        options.shortLabels = true;
        break;
      case STATE_LABELS:
        options.stateLabels = true;
        break;
      case MAX_STATES:
        if (!qunlts::parseCount(parser.value(), maxStates))
          return usageError("option --max-states needs a number");
        break;
      case ERROR_LAST:
        errorLast = true;
        break;
      case NO_ERROR:
        noError = true;
        break;
      case TITLE:
        title = parser.value();
        // Remembered apart from the text, so that an explicitly empty title is kept instead of
        // giving way to the base name.
        titleSet = true;
        break;
      case qunlts::OptionParser::OPERAND:
        if (!input.empty()) return usageError("only one transition file, please");
        input = parser.value();
        if (input.empty()) return usageError("an empty transition file name");
        break;
      default:
        return usageError(parser.message());
    }
  }
  if (input.empty()) return usageError("no transition file given");

  qunlts::Exploration ex;
  std::string error;
  const qunlts::LoadStatus status = qunlts::loadExploration(input, ex, error, maxStates);
  for (const std::string& w : ex.warnings) std::cerr << "qun-lts2dot: warning: " << w << "\n";
  // The two failures are told apart because error carries the message for this one, while the size
  // refusal is worded here from the counts.
  if (status == qunlts::LoadStatus::FAILED) return fail(error);
  if (status == qunlts::LoadStatus::TOO_MANY_STATES) {
    // Without a header, loading stops as soon as the limit is passed and the count is only what
    // was reached by then, hence "at least".
    std::cerr << "qun-lts2dot: " << input << " has " << (ex.aut.hasHeader ? "" : "at least ")
              << ex.aut.stateCount() << " states, more than the " << maxStates
              << " a readable picture allows; raise the limit with --max-states N (0 for none)\n";
    return 1;
  }
  for (const std::string& note : ex.notes) std::cerr << "qun-lts2dot: note: " << note << "\n";

  // Has to come before the drawn states are counted and the graph written, as both work from the
  // marks in ex. --no-error wins when both options are given, and --error-last never replaces an
  // error state that loading has already found.
  if (noError) {
    ex.errorState.reset();
  } else if (errorLast && !ex.errorState) {
    ex.errorState = ex.aut.transitions.empty() ? ex.aut.initial : ex.aut.transitions.back().target;
  }
  // Counts states actually named, which may be fewer than announced: a header of 1000 states over
  // records that mention only 0, 1 and 2 gives 3 and the note below.
  const std::uint64_t drawn = qunlts::drawnStates(ex).size();
  if (ex.aut.hasHeader && drawn < ex.aut.headerStates)
    std::cerr << "qun-lts2dot: note: the header announces " << ex.aut.headerStates
              << " states, the files name only " << drawn << ": only those are drawn\n";
  // Only the last part of the path is used: base "runs/a" gives the title "a".
  options.title = titleSet ? title : std::filesystem::path(ex.base).filename().string();

  if (!svg) {
    if (!writeDotTo(output, ex, options, error)) return fail(error);
    return 0;
  }

  // Looked up before any temporary file is made, so a missing dot leaves the directory untouched.
  std::string dot = qunlts::findProgram("dot");
  if (dot.empty())
    return fail("Graphviz's dot is not installed (Debian package graphviz), so no SVG can be "
                "made; run without --svg to get the DOT text");
  // The default sits beside the transition file, not in the current directory: "runs/a.aut" gives
  // "runs/a.svg".
  if (output.empty()) output = ex.base + ".svg";
  // The DOT text and the picture go to files of their own made beside the output, the picture
  // is renamed onto it at the end: no file planted under a guessable name is followed.
  TemporaryFile dotText, picture;
  // Both are made in the output's directory, so the later rename stays within one file system.
  // mkstemp grants access to the owner only, which is why the picture's mode is widened below:
  // with a umask of 022, 0666 & ~022 gives 0644.
  if (!dotText.make(output + ".dot.XXXXXX") || !picture.make(output + ".XXXXXX"))
    return fail(output + ": cannot make a file beside it: " + qunlts::reasonText(errno));
  {
    // Named as the output in messages: the temporary name would tell the user nothing.
    qunlts::Output out(dotText.release(), output);
    qunlts::writeDot(out.stream(), ex, options);
    // The text must be completely written and closed before dot is started, or dot could read a
    // shortened graph.
    if (!out.close(error)) return fail(error);
  }
  // As a file the tool had created: the permissions the umask leaves.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(picture.fd, 0666 & ~mask);
  ::close(picture.release());
  // Joined to its option and "./" before a leading "-": no name reads as an option of dot.
  std::string command = qunlts::shellQuote(dot) + " -Tsvg " +
                        qunlts::shellQuote("-o" + qunlts::notAnOption(picture.name)) + " " +
                        qunlts::shellQuote(qunlts::notAnOption(dotText.name));
  // The shell runs dot and this waits for it to end. Any value but 0 counts as failure, which
  // covers a shell that could not be started, a dot that was killed and one that reported an
  // error.
  int rc = std::system(command.c_str());
  // Returning here leaves an earlier output as it was, since dot wrote only to the temporary
  // picture, which the destructor removes.
  if (rc != 0) return fail("dot failed to render " + output);
  if (std::rename(picture.name.c_str(), output.c_str()) != 0)
    return fail(output + ": cannot replace: " + qunlts::reasonText(errno));
  // The picture now lives under the output's name, so the destructor must not unlink the old one.
  // dotText keeps its name and is removed on return.
  picture.name.clear();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qunlts::ignoreFileSizeSignal();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}
