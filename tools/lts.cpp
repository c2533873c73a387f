/*
 * Reads the text records of an exploration (a transition file plus optional side files for state
 * texts, deadlocks and pruned states) and turns them into checked data and a Graphviz drawing. The
 * readers pull their lines from LineReader, which numbers them and holds back a last line without
 * a newline; trouble comes back as a Problem whose line is 0 when no single line is to blame.
 * loadExploration streams the transitions through AutReader, then reads the side files, then calls
 * resolveMarks to turn raw records into sets of marked states. writeDot draws from those sets, so
 * resolveMarks has to run before it.
 */
#include "lts.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <deque>
#include <fstream>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>

#include "cli.hpp"

namespace qunlts {

namespace {

// True for an empty string as well, so AutReader handles an empty line and a line of blanks alike.
bool spaceOnly(const std::string& s) {
  return s.find_first_not_of(" \t") == std::string::npos;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Reads leading digits of s from pos; pos is left after them.
bool leadingNumber(const std::string& s, std::size_t& pos, std::uint64_t& value) {
  std::size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  // A run of no digits is refused before parseCount would see an empty string. pos has moved past
  // the digits even when parseCount refuses them, so it is meaningful to a caller only after a
  // true result.
  return pos > start && parseCount(s.substr(start, pos - start), value);
}

// Accepts loose spacing such as "des(0,5,3)". The fields of aut are written only after all three
// numbers have parsed, so a refused header leaves aut as it was.
bool parseHeader(const std::string& line, Aut& aut) {
  std::string s = trim(line);
  if (s.compare(0, 3, "des") != 0) return false;
  std::string rest = trim(s.substr(3));
  if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return false;
  std::string inner = rest.substr(1, rest.size() - 2);
  std::uint64_t v[3];
  std::size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    // The third piece runs to the end of the text, so surplus fields are not dropped silently: "0,
    // 5, 3, 9" hands "3, 9" to parseCount as one piece.
    std::size_t comma = i < 2 ? inner.find(',', from) : inner.size();
    if (comma == std::string::npos) return false;
    if (!parseCount(trim(inner.substr(from, comma - from)), v[i])) return false;
    from = comma + 1;
  }
  aut.initial = v[0];
  aut.headerTransitions = v[1];
  aut.headerStates = v[2];
  // The untrimmed line is compared with the one rebuilt from the numbers, so leading blanks,
  // "des(0,5,3)" or a padded "des (00, 5, 3)" all count as not strict.
  aut.strictHeader = line == "des (" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " +
                                 std::to_string(v[2]) + ")";
  return true;
}

// "a, b, c, " as written before " :: " in depth-first records.
bool parsePath(const std::string& text, std::vector<StateId>& path) {
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item = trim(item);
    // The trailing ", " leaves an item of blanks at the end: "4, 7, " splits into "4", " 7" and "
    // ", and the last one must not be parsed as a number. An empty path is valid.
    if (item.empty()) continue;
    StateId v;
    if (!parseCount(item, v)) return false;
    path.push_back(v);
  }
  return true;
}

// "N || path :: rest": the number, the path and what follows " :: ".
bool parseDepthFirstRecord(const std::string& line, StateId& state, std::vector<StateId>& path,
                           std::string& rest) {
  std::size_t pos = 0;
  if (!leadingNumber(line, pos, state)) return false;
  if (line.compare(pos, 4, " || ") != 0) return false;
  pos += 4;
  // The first " :: " after the bars ends the path, so later ones stay in rest. "5 || 0, 2 ::
  // a[[x]]" gives state 5, path 0 and 2, and rest "a[[x]]".
  std::size_t sep = line.find(" :: ", pos);
  if (sep == std::string::npos) return false;
  if (!parsePath(line.substr(pos, sep - pos), path)) return false;
  rest = line.substr(sep + 4);
  return true;
}

bool holds(const std::string* text, const char* word) {
  return text && text->find(word) != std::string::npos;
}

// The count of states numbered 0 to s; the largest number counts as itself rather than wrap.
std::uint64_t countTo(StateId s) {
  return s == std::numeric_limits<StateId>::max() ? s : s + 1;
}

}  // namespace

// A header decides the count by itself, which also covers states that no record names. Without
// one, the highest number seen sets it: a single transition 3 to 7 makes 8 states.
std::uint64_t Aut::stateCount() const {
  if (hasHeader) return headerStates;
  std::uint64_t n = recordStates;
  for (const Transition& t : transitions) n = std::max({n, countTo(t.source), countTo(t.target)});
  return n;
}

// Returns an empty string on success, otherwise the message. t.line is left to the caller, which
// knows where the record stood.
std::string parseTransition(const std::string& raw, Transition& t) {
  std::string line = trim(raw);
  const char* shape = "expected a transition record (source, label, target)";
  if (line.size() < 2 || line.front() != '(' || line.back() != ')') return shape;
  std::string inner = line.substr(1, line.size() - 2);
  std::size_t first = inner.find(',');
  if (first == std::string::npos) return shape;
  std::string rest = inner.substr(first + 1);
  // Splitting at the first and the last comma lets the label hold commas of its own: (0, "a(1,2)",
  // 3) gives source 0, label a(1,2) and target 3.
  std::size_t last = rest.rfind(',');
  if (last == std::string::npos) return shape;
  std::string src = trim(inner.substr(0, first));
  std::string dst = trim(rest.substr(last + 1));
  std::uint64_t s, d;
  if (!parseCount(src, s)) return "the source \"" + src + "\" is not a state number";
  if (!parseCount(dst, d)) return "the target \"" + dst + "\" is not a state number";
  std::string label = trim(rest.substr(0, last));
  t.quoted = false;
  // One outer pair of quotes is removed and nothing inside is unescaped. A label that is a single
  // quote character would be both opening and closing quote, hence the size test.
  if (!label.empty() && label.front() == '"') {
    if (label.size() < 2 || label.back() != '"') return "the label's closing quote is missing";
    label = label.substr(1, label.size() - 2);
    t.quoted = true;
  }
  t.source = s;
  t.target = d;
  t.label = label;
  return std::string();
}

// The stream throws on a failure of its own, so that running out of memory inside a line is
// not taken for a read error: it is the caller's to report.
LineReader::LineReader(std::istream& in) : mIn(in), mExceptions(in.exceptions()) {
  // Setting the mask on a stream that is already bad would throw right here in the constructor.
  // Such a stream is left alone, and next() reports it when getline fails.
  if (!mIn.bad()) mIn.exceptions(std::ios_base::badbit);
}

LineReader::~LineReader() {
  // The bad bit goes before the caller's mask comes back, because exceptions() throws at once when
  // a masked bit is set, and a throw out of a destructor ends the program. After this the stream
  // no longer shows the read error.
  mIn.clear(mIn.rdstate() & ~std::ios_base::badbit);
  mIn.exceptions(mExceptions);
}

// False means the end, a torn last line or a read error; callers tell them apart with torn() and
// failed(). The last two are sticky, so further calls do not touch the stream.
bool LineReader::next(std::string& line, bool wholeOnly) {
  if (mTorn != 0 || mError != 0) return false;
  // Cleared so that an older error number is not reported as the reason of this read. When the
  // failed read leaves it at 0, EIO stands in, which keeps mError nonzero.
  errno = 0;
  bool got = false;
  try {
    got = static_cast<bool>(std::getline(mIn, line));
  } catch (const std::ios_base::failure&) {
    mError = errno != 0 ? errno : EIO;
    return false;
  }
  if (!got) {
    if (mIn.bad()) mError = errno != 0 ? errno : EIO;
    return false;
  }
  ++mLine;
  if (mIn.eof() && wholeOnly) {
    mTorn = mLine;
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

AutReader::AutReader(std::istream& in, const AutReadOptions& options)
    : mLines(in), mOptions(options) {}

// The false result lets callers end with "return fail(...)". Setting mEnded makes later calls of
// next() return false, so the first problem is the one kept.
bool AutReader::fail(std::size_t line, std::string message) {
  mProblem = Problem{line, std::move(message)};
  mEnded = true;
  return false;
}

bool AutReader::start() {
  std::string line;
  // The engine writes its placeholder line first, so a first line is never torn by a kill; a
  // hand-written one-line file may lack its newline.
  if (!mLines.next(line, false)) {
    if (mLines.failed()) return fail(0, "cannot read: " + reasonText(mLines.error()));
    return fail(1, "empty file: no header");
  }
  mAut.lines = 1;
  if (spaceOnly(line)) {
    if (!mOptions.allowMissingHeader)
      return fail(1, "no header, only the placeholder line of spaces: the exploration did not "
                     "finish");
  } else {
    if (!parseHeader(line, mAut)) return fail(1, "malformed header, expected des(0, T, S)");
    mAut.hasHeader = true;
    if (mOptions.strict && !mAut.strictHeader)
      return fail(1, "the header is not in the strict form des (0, T, S)");
    if (mOptions.checkCounts && mAut.initial >= mAut.headerStates)
      return fail(1, "the initial state " + std::to_string(mAut.initial) +
                         " is not below the state count " + std::to_string(mAut.headerStates));
  }
  // The initial state exists even when no record names it: with initial 4 the count starts at 5.
  mAut.recordStates = std::max<std::uint64_t>(1, countTo(mAut.initial));
  return true;
}

bool AutReader::next(Transition& t) {
  if (mEnded) return false;
  std::string line;
  while (mLines.next(line)) {
    const std::size_t n = mLines.line();
    mAut.lines = n;
    if (spaceOnly(line)) {
      // Outside strict mode a blank line directly under a header passes even when blank lines are
      // not allowed. The same line further down, or in a file without a header, is refused.
      bool remainder = n == 2 && mAut.hasHeader && !mOptions.strict;
      if (mOptions.allowBlankLines || remainder) continue;
      return fail(n, line.empty() ? "blank line" : "line of spaces only");
    }
    std::string err = parseTransition(line, t);
    if (!err.empty()) return fail(n, err);
    t.line = n;
    if (mOptions.strict) {
      if (!t.quoted) return fail(n, "the label is not quoted");
      // Rebuilding the record catches any difference in spacing or digits: (0,"a",1) is refused
      // because it would be written (0, "a", 1). The newline is added because LineReader has
      // removed it; a carriage return is gone by then too.
      if (line + "\n" != strictRecord(t)) return fail(n, "not in the strict form (s, \"label\", t)");
    }
    if (mOptions.checkCounts && mAut.hasHeader) {
      // Tested before the record is counted, so with 2 transitions announced the third record
      // fails at its own line.
      if (mAut.records >= mAut.headerTransitions)
        return fail(n, "more transitions than the " + std::to_string(mAut.headerTransitions) +
                           " of the header");
      for (StateId s : {t.source, t.target})
        if (s >= mAut.headerStates)
          return fail(n, "state " + std::to_string(s) + " is not below the state count " +
                             std::to_string(mAut.headerStates) + " of the header");
    }
    ++mAut.records;
    mAut.recordStates = std::max({mAut.recordStates, countTo(t.source), countTo(t.target)});
    return true;
  }
  mEnded = true;
  // A torn last record was never counted. If the header announced it, the count check below fails,
  // while without checkCounts the torn line number is the only sign.
  mAut.tornLine = mLines.torn();
  if (mLines.failed()) return fail(0, "cannot read: " + reasonText(mLines.error()));
  if (mOptions.checkCounts && mAut.hasHeader && mAut.records != mAut.headerTransitions)
    return fail(mAut.lines, "the file ends after " + std::to_string(mAut.records) +
                                " transitions, the header announces " +
                                std::to_string(mAut.headerTransitions));
  return false;
}

Problem readAut(std::istream& in, Aut& aut, const AutReadOptions& options) {
  aut = Aut();
  AutReader reader(in, options);
  std::vector<Transition> transitions;
  if (reader.start()) {
    Transition t;
    while (reader.next(t)) transitions.push_back(std::move(t));
  }
  // The summary and the transitions read so far are handed over even after a problem, so the
  // caller has to look at the result before using aut.
  aut = reader.summary();
  aut.transitions = std::move(transitions);
  return reader.problem();
}

std::string strictHeader(StateId initial, std::uint64_t transitions, std::uint64_t states) {
  return "des (" + std::to_string(initial) + ", " + std::to_string(transitions) + ", " +
         std::to_string(states) + ")\n";
}

// The label goes out unescaped; writeStrictAut checks quotable() first so that a label cannot end
// its own quotes.
std::string strictRecord(const Transition& t) {
  return "(" + std::to_string(t.source) + ", \"" + t.label + "\", " + std::to_string(t.target) +
         ")\n";
}

bool quotable(const std::string& label) { return label.find('"') == std::string::npos; }

Problem writeStrictAut(std::ostream& out, const Aut& aut, std::uint64_t transitions,
                       std::uint64_t states) {
  // Every label is checked before the first byte is written, so a refusal leaves the output
  // untouched. The two counts come from the caller and are not compared with aut.
  for (const Transition& t : aut.transitions)
    if (!quotable(t.label))
      return Problem{t.line, "the label holds a double quote and cannot be quoted"};
  out << strictHeader(aut.initial, transitions, states);
  for (const Transition& t : aut.transitions) out << strictRecord(t);
  return Problem();
}

namespace {

// A torn line is passed on through torn and is not a problem in itself; torn may be null when the
// caller does not care.
Problem sideEnd(const LineReader& lines, std::size_t* torn) {
  if (torn) *torn = lines.torn();
  if (lines.failed()) return Problem{0, "cannot read: " + reasonText(lines.error())};
  return Problem();
}

}  // namespace

Problem readStates(std::istream& in, std::map<StateId, std::string>& texts, std::size_t* torn) {
  LineReader lines(in);
  std::string line;
  while (lines.next(line)) {
    const std::size_t n = lines.line();
    std::size_t pos = 0;
    StateId s;
    if (!leadingNumber(line, pos, s) || line.compare(pos, 3, " : ") != 0)
      return Problem{n, "expected a state record N : text"};
    std::string text = line.substr(pos + 3);
    // emplace keeps the first text of a state and reports the second. The states read before a
    // problem stay in texts.
    if (!texts.emplace(s, text).second)
      return Problem{n, "state " + std::to_string(s) + " is listed twice"};
  }
  return sideEnd(lines, torn);
}

Problem readDeadlocks(std::istream& in, std::vector<DeadlockRecord>& records, std::size_t* torn) {
  LineReader lines(in);
  std::string line;
  while (lines.next(line)) {
    const std::size_t n = lines.line();
    DeadlockRecord r;
    r.line = n;
    std::size_t pos = 0;
    // The rest of the line must be empty or exactly the urgency text. Anything else, such as "7 ||
    // 0, 3 :: [[x]]", is parsed again from its start as a depth-first record.
    if (leadingNumber(line, pos, r.state) &&
        (pos == line.size() || line.compare(pos, std::string::npos, " :: urgency violated") == 0)) {
      // A timed exploration's state where an urgency is missed reads as a deadlock here.
      records.push_back(r);
      continue;
    }
    std::string rest;
    if (!parseDepthFirstRecord(line, r.state, r.path, rest))
      return Problem{n, "expected a deadlock record: N, or N || path :: [[...]]"};
    r.depthFirst = true;
    records.push_back(std::move(r));
  }
  return sideEnd(lines, torn);
}

Problem readPruned(std::istream& in, std::vector<PrunedRecord>& records, std::size_t* torn) {
  LineReader lines(in);
  std::string line;
  while (lines.next(line)) {
    const std::size_t n = lines.line();
    PrunedRecord r;
    r.line = n;
    // A record that starts with the separator names no state. depthFirst then keeps its default,
    // and resolveMarks has to find the state from the label in rest.
    if (line.compare(0, 4, " :: ") == 0) {
      r.rest = line.substr(4);
    } else if (parseDepthFirstRecord(line, r.state, r.path, r.rest)) {
      r.depthFirst = true;
    } else {
      return Problem{n, "expected a pruned record: N || path :: label[[...]], or  :: label[[...]]"};
    }
    records.push_back(std::move(r));
  }
  return sideEnd(lines, torn);
}

// Null means that no text was recorded, which differs from an empty text. The pointer refers into
// stateText and lasts as long as that entry.
const std::string* Exploration::text(StateId s) const {
  auto it = stateText.find(s);
  return it == stateText.end() ? nullptr : &it->second;
}

void resolveMarks(Exploration& ex) {
  const Aut& aut = ex.aut;
  ex.deadlocks.clear();
  ex.pruned.clear();
  for (const DeadlockRecord& r : ex.deadlockRecords) ex.deadlocks.insert(r.state);

  // States with an outgoing transition were expanded, so they are ruled out as targets of a
  // numberless pruned record.
  std::set<StateId> withOut;
  for (const Transition& t : aut.transitions) withOut.insert(t.source);

  // Breadth-first records carry no number: each one precedes the transition that discovered
  // its state, so they are matched in order against the discovering transitions.
  std::vector<std::size_t> discovering;
  // The initial state counts as seen from the start, so a transition back to it discovers nothing.
  // Transitions 0-1, 0-2, 1-2, 2-3 give the discovering indices 0, 1 and 3.
  std::set<StateId> seen{aut.initial};
  for (std::size_t i = 0; i < aut.transitions.size(); ++i)
    if (seen.insert(aut.transitions[i].target).second) discovering.push_back(i);
  std::size_t cursor = 0;
  for (const PrunedRecord& r : ex.prunedRecords) {
    if (r.depthFirst) {
      ex.pruned.insert(r.state);
      continue;
    }
    bool matched = false;
    // The search resumes after the last match, so equal labels go to successive transitions: with
    // discoveries a to 1, b to 2, a to 3, two records of "a" mark 1 and 3. A record without a
    // match leaves the cursor in place for the next one.
    for (std::size_t k = cursor; k < discovering.size(); ++k) {
      const Transition& t = aut.transitions[discovering[k]];
      // The brackets belong to the comparison, otherwise label "a" would also match a record of
      // "ab[[".
      std::string prefix = t.label + "[[";
      if (r.rest.compare(0, prefix.size(), prefix) == 0 && !withOut.count(t.target) &&
          !ex.text(t.target)) {
        ex.pruned.insert(t.target);
        cursor = k + 1;
        matched = true;
        break;
      }
    }
    if (!matched)
      ex.notes.push_back("pruned record at line " + std::to_string(r.line) +
                         " matches no transition of the transition file");
  }

  std::uint64_t states = aut.stateCount();
  for (const DeadlockRecord& r : ex.deadlockRecords)
    if (r.state >= states)
      ex.notes.push_back("deadlock record at line " + std::to_string(r.line) + " names state " +
                         std::to_string(r.state) + ", which the transition file does not have");
  for (const PrunedRecord& r : ex.prunedRecords)
    if (r.depthFirst && r.state >= states)
      ex.notes.push_back("pruned record at line " + std::to_string(r.line) + " names state " +
                         std::to_string(r.state) + ", which the transition file does not have");

  ex.errorState.reset();
  // The target of the last transition is the one candidate for the error state, or the initial
  // state when there are no transitions. Without a recorded text for it no error state is set.
  StateId last = aut.transitions.empty() ? aut.initial : aut.transitions.back().target;
  const std::string* t = ex.text(last);
  if (holds(t, "ERROR") && !holds(t, "PRUNE") && !ex.deadlocks.count(last))
    ex.errorState = last;
}

// "run.aut" gives base "run". A plain "run" is read itself if it is an existing file; if it is
// missing or a folder, "run.aut" is tried. Side files are named from base in each case.
void resolveAutPath(const std::string& path, std::string& autPath, std::string& base) {
  const std::string ext = ".aut";
  std::error_code ec;
  if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) {
    autPath = path;
    base = path.substr(0, path.size() - ext.size());
  } else if (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec)) {
    autPath = base = path;
  } else {
    base = path;
    autPath = path + ext;
  }
}

bool openInput(const std::string& path, std::ifstream& in, std::string& error) {
  std::error_code ec;
  // A folder opens, and then reads as nothing.
  if (std::filesystem::is_directory(path, ec)) {
    error = path + ": cannot open: " + reasonText(EISDIR);
    return false;
  }
  errno = 0;
  in.open(path);
  if (!in) {
    error = path + ": cannot open: " + reasonText(errno);
    return false;
  }
  return true;
}

std::string describe(const std::string& file, const Problem& p) {
  return file + (p.line ? ":" + std::to_string(p.line) : std::string()) + ": " + p.message;
}

std::string tornWarning(const std::string& file, std::size_t line) {
  return file + ":" + std::to_string(line) +
         ": the last line has no newline (the run was cut short): dropped";
}

// FAILED comes with a message in error. TOO_MANY_STATES returns before the side files are read, so
// ex then has no texts or marks. A maxStates of 0 means no limit.
LoadStatus loadExploration(const std::string& path, Exploration& ex, std::string& error,
                           std::uint64_t maxStates) {
  ex = Exploration();
  std::string autPath;
  resolveAutPath(path, autPath, ex.base);
  std::ifstream in;
  if (!openInput(autPath, in, error)) return LoadStatus::FAILED;
  AutReadOptions options;
  options.allowMissingHeader = true;
  AutReader reader(in, options);
  std::vector<Transition> transitions;
  // The transitions are moved out, so this runs once, just before a return or after the last
  // record. The summary is assigned first because it replaces the whole of ex.aut.
  auto keep = [&] {
    ex.aut = reader.summary();
    ex.aut.transitions = std::move(transitions);
  };
  if (!reader.start()) {
    error = describe(autPath, reader.problem());
    return LoadStatus::FAILED;
  }
  const bool header = reader.summary().hasHeader;
  // A header lets an oversized file be turned away before any record is read.
  if (maxStates != 0 && header && reader.summary().headerStates > maxStates) {
    keep();
    return LoadStatus::TOO_MANY_STATES;
  }
  Transition t;
  while (reader.next(t)) {
    transitions.push_back(std::move(t));
    // Without a header the limit follows the highest state number, not the number of distinct
    // states: one record that names state 999 counts as 1000.
    if (maxStates != 0 && !header && reader.summary().recordStates > maxStates) {
      keep();
      return LoadStatus::TOO_MANY_STATES;
    }
  }
  if (reader.summary().tornLine)
    ex.warnings.push_back(tornWarning(autPath, reader.summary().tornLine));
  if (reader.problem().found()) {
    error = describe(autPath, reader.problem());
    return LoadStatus::FAILED;
  }
  keep();
  if (!ex.aut.hasHeader)
    ex.notes.push_back(autPath + " has no header: the exploration did not finish; the records "
                                 "are used as they are");

  // A side file that does not exist is no error and leaves its flag alone. The reader is passed
  // in, so the three formats share the opening, the error text and the torn-line warning.
  auto side = [&](const char* suffix, auto reader, auto& target, bool& present) {
    std::string name = ex.base + suffix;
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return true;
    std::ifstream f;
    if (!openInput(name, f, error)) return false;
    present = true;
    std::size_t torn = 0;
    Problem q = reader(f, target, &torn);
    if (q.found()) {
      error = describe(name, q);
      return false;
    }
    if (torn) ex.warnings.push_back(tornWarning(name, torn));
    return true;
  };
  if (!side(".state", readStates, ex.stateText, ex.hasStates)) return LoadStatus::FAILED;
  if (!side(".deadlock", readDeadlocks, ex.deadlockRecords, ex.hasDeadlocks))
    return LoadStatus::FAILED;
  if (!side(".pruned", readPruned, ex.prunedRecords, ex.hasPruned)) return LoadStatus::FAILED;
  // Comes last because matching pruned records and finding the error state need the texts and both
  // record lists.
  resolveMarks(ex);
  return LoadStatus::OK;
}

// A breadth-first walk from the initial state stores for each reached state the transition that
// first led to it, so the paths have the fewest transitions. Among equally short ones, queue and
// file order decide.
PathTree::PathTree(const Aut& aut) : mAut(aut) {
  std::unordered_map<StateId, std::vector<std::size_t>> out;
  for (std::size_t i = 0; i < aut.transitions.size(); ++i)
    out[aut.transitions[i].source].push_back(i);
  std::deque<StateId> queue{aut.initial};
  mParent[aut.initial] = NONE;
  while (!queue.empty()) {
    StateId s = queue.front();
    queue.pop_front();
    auto from = out.find(s);
    if (from == out.end()) continue;
    for (std::size_t i : from->second) {
      StateId d = aut.transitions[i].target;
      // emplace fails for a state that has a parent already; this keeps the first one and also
      // stops the walk from looping on cycles.
      if (!mParent.emplace(d, i).second) continue;
      queue.push_back(d);
    }
  }
}

bool PathTree::reachable(StateId s) const { return mParent.count(s) != 0; }

// Climbs from s by parent transitions and reverses the result. It is empty both for the initial
// state and for an unreachable one; reachable() tells them apart.
std::vector<std::size_t> PathTree::pathTo(StateId s) const {
  std::vector<std::size_t> path;
  if (!reachable(s)) return path;
  while (s != mAut.initial) {
    std::size_t i = mParent.at(s);
    path.push_back(i);
    s = mAut.transitions[i].source;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// Takes the text between the first two slashes: "p/send/x" becomes "send", while "p/send" stays
// whole.
std::string shortLabel(const std::string& label) {
  std::size_t a = label.find('/');
  if (a == std::string::npos) return label;
  std::size_t b = label.find('/', a + 1);
  if (b == std::string::npos) return label;
  return label.substr(a + 1, b - a - 1);
}

std::string dotEscape(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    if (c == '\n') {
      r += "\\n";
      continue;
    }
    r += c;
  }
  return r;
}

// Collects the states that something mentions, not the whole header range: a header of 1000 states
// with one transition 0 to 1 draws two. Marks and texts numbered beyond the count are left out.
// Sorting comes first because unique removes only neighbouring duplicates.
std::vector<StateId> drawnStates(const Exploration& ex) {
  const Aut& aut = ex.aut;
  const std::uint64_t count = aut.stateCount();
  std::vector<StateId> states{aut.initial};
  for (const Transition& t : aut.transitions) {
    states.push_back(t.source);
    states.push_back(t.target);
  }
  for (StateId s : ex.deadlocks)
    if (s < count) states.push_back(s);
  for (StateId s : ex.pruned)
    if (s < count) states.push_back(s);
  for (const auto& entry : ex.stateText)
    if (entry.first < count) states.push_back(entry.first);
  if (ex.errorState) states.push_back(*ex.errorState);
  std::sort(states.begin(), states.end());
  states.erase(std::unique(states.begin(), states.end()), states.end());
  return states;
}

void writeDot(std::ostream& out, const Exploration& ex, const DotOptions& options) {
  const Aut& aut = ex.aut;
  const std::vector<StateId> drawn = drawnStates(ex);
  const std::uint64_t states = drawn.size();

  std::set<std::size_t> errorPath;
  if (ex.errorState) {
    PathTree tree(aut);
    for (std::size_t i : tree.pathTo(*ex.errorState)) errorPath.insert(i);
  }

  const char* font = "Helvetica";
  std::string title = dotEscape(options.title);
  out << "digraph \"" << title << "\" {\n";
  std::size_t transitions = aut.transitions.size();
  // The state count in the title is that of the drawn states, which can be below the header's. The
  // line break is added outside dotEscape, which would double its backslash.
  out << "  graph [label=\"" << title << "\\n" << states << (states == 1 ? " state, " : " states, ")
      << transitions << (transitions == 1 ? " transition" : " transitions");
  if (ex.errorState) out << ", error state " << *ex.errorState;
  out << "\", labelloc=t, fontname=\"" << font << "\"];\n";
  out << "  node [shape=" << (options.stateLabels ? "box, style=rounded" : "circle")
      << ", fontname=\"" << font << "\"];\n";
  out << "  edge [fontname=\"" << font << "\", fontsize=10];\n";
  out << "  \"__start\" [shape=point, width=0.1, label=\"\"];\n";
  out << "  \"__start\" -> \"" << aut.initial << "\";\n";

  for (StateId s : drawn) {
    std::vector<std::string> attrs;
    std::vector<std::string> classes;
    bool initial = s == aut.initial;
    bool error = ex.errorState && *ex.errorState == s;
    bool deadlock = ex.deadlocks.count(s) > 0;
    bool pruned = ex.pruned.count(s) > 0;
    const std::string* text = ex.text(s);
    if (initial) classes.push_back("initial");
    if (deadlock) classes.push_back("deadlock");
    if (pruned) classes.push_back("pruned");
    if (error) classes.push_back("error");
    if (options.stateLabels && text)
      attrs.push_back("label=\"" + std::to_string(s) + ": " + dotEscape(*text) + "\"");
    if (error) {
      attrs.push_back("shape=doublecircle");
    } else if (deadlock) {
      attrs.push_back("shape=doubleoctagon");
    }
    std::string style = options.stateLabels ? "rounded" : "";
    const char* fill = nullptr;
    // One fill is chosen by rank: error, deadlock, pruned, initial. The classes list every mark,
    // so an initial deadlock has the deadlock colour, the class "initial deadlock" and the thick
    // border.
    if (error) {
      fill = "#e74c3c";
      attrs.push_back("fontcolor=white");
    } else if (deadlock) {
      fill = "#f5b7b1";
    } else if (pruned) {
      fill = "#d5d8dc";
    } else if (initial) {
      fill = "#aed6f1";
    }
    if (fill) style += std::string(style.empty() ? "" : ",") + "filled";
    if (pruned) style += std::string(style.empty() ? "" : ",") + "dashed";
    // A node's own style replaces the default from the node line, so "rounded" is repeated beside
    // other styles, as in "rounded,filled,dashed" for a pruned state. Alone it would only restate
    // the default.
    if (!style.empty() && style != "rounded") attrs.push_back("style=\"" + style + "\"");
    if (fill) attrs.push_back(std::string("fillcolor=\"") + fill + "\"");
    if (initial) attrs.push_back("penwidth=2");
    if (text) attrs.push_back("tooltip=\"" + dotEscape(*text) + "\"");
    if (!classes.empty()) {
      std::string c;
      for (const std::string& k : classes) c += (c.empty() ? "" : " ") + k;
      attrs.push_back("class=\"" + c + "\"");
    }
    out << "  \"" << s << "\"";
    if (!attrs.empty()) {
      out << " [";
      for (std::size_t i = 0; i < attrs.size(); ++i) out << (i ? ", " : "") << attrs[i];
      out << "]";
    }
    out << ";\n";
  }

  for (std::size_t i = 0; i < aut.transitions.size(); ++i) {
    const Transition& t = aut.transitions[i];
    std::string label = options.shortLabels ? shortLabel(t.label) : t.label;
    out << "  \"" << t.source << "\" -> \"" << t.target << "\" [label=\"" << dotEscape(label)
        << "\"";
    if (options.shortLabels) out << ", tooltip=\"" << dotEscape(t.label) << "\"";
    // The path is kept as transition indices, so of several parallel edges between two states only
    // the one on the path is coloured.
    if (errorPath.count(i))
      out << ", color=\"#c0392b\", fontcolor=\"#c0392b\", penwidth=2, class=\"errorpath\"";
    out << "];\n";
  }
  out << "}\n";
}

}  // namespace qunlts
