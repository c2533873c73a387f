// Reading the four files an exploration writes (transition system, states, deadlocks, pruned
// states) and the graph questions the companion tools ask of them.
#ifndef QUN_TOOLS_LTS_HPP
#define QUN_TOOLS_LTS_HPP

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ios>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace qunlts {

using StateId = std::uint64_t;

// A problem found while reading; line 0 means no problem (or one that concerns the whole file).
struct Problem {
  std::size_t line = 0;
  std::string message;
  bool found() const { return !message.empty(); }
};

struct Transition {
  StateId source = 0;
  std::string label;
  StateId target = 0;
  std::size_t line = 0;  // line of the record in its file
  bool quoted = false;   // the label was written between double quotes
};

struct Aut {
  bool hasHeader = false;
  bool strictHeader = false;  // written "des (" rather than the engine's "des("
  StateId initial = 0;
  std::uint64_t headerTransitions = 0;
  std::uint64_t headerStates = 0;
  std::vector<Transition> transitions;
  std::size_t lines = 0;  // physical lines read
  std::uint64_t records = 0;       // transition records read, kept or not
  std::uint64_t recordStates = 1;  // one more than the highest state number of the records
  std::size_t tornLine = 0;        // a last line cut short (no newline) and dropped, or 0

  // Number of states: the header's count, or one more than the highest number met when the file
  // has no header (an exploration that did not finish).
  std::uint64_t stateCount() const;
};

struct AutReadOptions {
  // An exploration that did not finish leaves its placeholder line of spaces instead of a header.
  bool allowMissingHeader = false;
  // Readers skip blank or space-only lines anywhere; the check accepts only the placeholder
  // remainder that directly follows the header.
  bool allowBlankLines = true;
  // The header and every record must already be in the strict form written by qun-lts-convert.
  bool strict = false;
  // Compare the header's counts with the records.
  bool checkCounts = true;
};

// Lines of a file, the carriage return of a file written on another system stripped. A last
// line without its newline (a run killed, or a full disk, cut it mid-record) is held back:
// torn() gives its number.
class LineReader {
 public:
  explicit LineReader(std::istream& in);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next whole line; a torn one too when wholeOnly is false.
  bool next(std::string& line, bool wholeOnly = true);
  std::size_t line() const { return mLine; }
  std::size_t torn() const { return mTorn; }
  // A read error, not the end of the file; the error number is kept.
  bool failed() const { return mError != 0; }
  int error() const { return mError; }

 private:
  std::istream& mIn;
  std::ios_base::iostate mExceptions;
  std::size_t mLine = 0;
  std::size_t mTorn = 0;
  int mError = 0;
};

// Reads a transition file one record at a time, in the engine's form or in the strict Aldebaran
// form, keeping nothing but counts: memory does not grow with the file. Stops at the first
// problem.
class AutReader {
 public:
  AutReader(std::istream& in, const AutReadOptions& options);
  // The first line: the header or the placeholder. False on a problem.
  bool start();
  // The next record; false at the end (the header's counts then checked) or on a problem.
  bool next(Transition& t);
  const Problem& problem() const { return mProblem; }
  // Header, counts and the torn line; no transitions.
  const Aut& summary() const { return mAut; }

 private:
  LineReader mLines;
  AutReadOptions mOptions;
  Aut mAut;
  Problem mProblem;
  bool mEnded = false;
  bool fail(std::size_t line, std::string message);
};

// Reads a whole transition file into aut; stops at the first problem.
Problem readAut(std::istream& in, Aut& aut, const AutReadOptions& options);

// "FILE:LINE: message", or "FILE: message" for a problem of the whole file.
std::string describe(const std::string& file, const Problem& p);
// The warning for a last line cut short and dropped.
std::string tornWarning(const std::string& file, std::size_t line);

// The record and the header in the strict form, newline included.
std::string strictHeader(StateId initial, std::uint64_t transitions, std::uint64_t states);
std::string strictRecord(const Transition& t);
// A label holding a double quote cannot be quoted faithfully.
bool quotable(const std::string& label);

// Parses one record "(s, label, t)"; the label may be quoted. Returns an empty message on success.
std::string parseTransition(const std::string& line, Transition& t);

// Writes the strict form: header "des (0, T, S)", every label quoted, no blank line. Refuses
// (returns the problem) a label that cannot be quoted faithfully.
Problem writeStrictAut(std::ostream& out, const Aut& aut, std::uint64_t transitions,
                       std::uint64_t states);

// The side files. A torn last line is dropped, its number given through torn when asked for.
// State file: "N : text".
Problem readStates(std::istream& in, std::map<StateId, std::string>& texts,
                   std::size_t* torn = nullptr);

struct DeadlockRecord {
  StateId state = 0;
  bool depthFirst = false;     // "N || path :: [[leaf]]"
  std::vector<StateId> path;   // depth-first form only
  std::size_t line = 0;
};
Problem readDeadlocks(std::istream& in, std::vector<DeadlockRecord>& records,
                      std::size_t* torn = nullptr);

struct PrunedRecord {
  bool depthFirst = false;  // "N || path :: label[[leaf]]"; breadth-first: " :: label[[leaf]]"
  StateId state = 0;        // depth-first form only
  std::vector<StateId> path;
  std::string rest;         // "label[[leaf]]"
  std::size_t line = 0;
};
Problem readPruned(std::istream& in, std::vector<PrunedRecord>& records,
                   std::size_t* torn = nullptr);

// Everything known about one exploration, read from the transition file and the files of the
// same base name beside it.
struct Exploration {
  std::string base;  // path without ".aut"
  Aut aut;
  bool hasStates = false, hasDeadlocks = false, hasPruned = false;
  std::map<StateId, std::string> stateText;
  std::vector<DeadlockRecord> deadlockRecords;
  std::vector<PrunedRecord> prunedRecords;
  std::set<StateId> deadlocks;
  std::set<StateId> pruned;
  std::optional<StateId> errorState;
  std::vector<std::string> notes;  // things the user should know (unmatched records, ...)
  std::vector<std::string> warnings;  // lines dropped: "FILE:LINE: ..."

  const std::string* text(StateId s) const;
};

// The transition file meant by "run1.aut" or the base name "run1", and the base name.
void resolveAutPath(const std::string& path, std::string& autPath, std::string& base);

// Opens a file for reading; on failure the message names the file and the reason.
bool openInput(const std::string& path, std::ifstream& in, std::string& error);

enum class LoadStatus { OK, FAILED, TOO_MANY_STATES };

// Accepts "run1.aut" or the base name "run1". On failure the message names the file and line.
// With maxStates (0: no limit), a transition system of more states is refused as soon as that
// is known, from the header before any record is read: ex.aut.stateCount() is then the count
// (with no header, the count reached so far).
LoadStatus loadExploration(const std::string& path, Exploration& ex, std::string& error,
                           std::uint64_t maxStates = 0);

// Works out which states the pruned records designate and whether the run stopped at an error
// state (the last record's target when its text holds the error word). Called by
// loadExploration; exposed for tests.
void resolveMarks(Exploration& ex);

// Breadth-first over the records in file order from the initial state: for every state, the
// index of the transition that first reached it (none for the initial and unreachable states).
class PathTree {
 public:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  explicit PathTree(const Aut& aut);
  bool reachable(StateId s) const;
  // Transition indices from the initial state to s, in order; empty for the initial state.
  std::vector<std::size_t> pathTo(StateId s) const;

 private:
  const Aut& mAut;
  // Reached states only, with the transition that first reached each (NONE for the initial
  // state): a file's numbers, or its header's count, may be far beyond what it records.
  std::unordered_map<StateId, std::size_t> mParent;
};

// The connector name of a label "compound/connector/ports"; the whole label when it has no "/".
std::string shortLabel(const std::string& label);

struct DotOptions {
  bool shortLabels = false;
  bool stateLabels = false;  // state texts inside the nodes (always present as tooltips)
  std::string title;
};
// The states drawn: those the records, the initial state and the marks name, in increasing
// order. A header that announces more is not believed: nothing is made from its count alone.
std::vector<StateId> drawnStates(const Exploration& ex);
void writeDot(std::ostream& out, const Exploration& ex, const DotOptions& options);

// Text of a DOT quoted string body.
std::string dotEscape(const std::string& s);

}  // namespace qunlts

#endif
