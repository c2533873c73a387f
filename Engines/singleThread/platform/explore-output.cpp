// What an exploration shows and writes: the progress monitor and the writer of the four
// exploration files.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "component.hpp"
#include "connector.hpp"
#include "internal/decimal.hpp"
#include "internal/ending-reserve.hpp"
#include "internal/explore-output.hpp"
#include "internal/state-store.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace {

// Appends `text` with each line break as a space, so that it stays within its record.
void appendWithoutBreaks(std::string& out, const char* text) {
  for (;;) {
    const size_t n = std::strcspn(text, "\n\r");
    out.append(text, n);
    if (text[n] == '\0') return;
    out.push_back(' ');
    text += n + 1;
  }
}

// What print_path_to_file writes: the path, the interaction and the flagged leaf's text.
void appendPath(std::string& out, const path_list* path, const char* interaction,
                const Leaf* faulty) {
  if (path != nullptr) {
    char number[16];
    for (auto it = path->rbegin(); it != path->rend(); ++it) {
      std::snprintf(number, sizeof number, "%u, ", static_cast<unsigned>(it->state));
      out += number;
    }
  }
  out += " :: ";
  out += interaction != nullptr ? interaction : "";
  if (faulty != nullptr) {
    const char* t = faulty->aleaf ? faulty->aleaf->value : nullptr;
    out += "[[";
    appendWithoutBreaks(out, t ? t : "");
    out += "]]";
  } else {
    out += "[[NULL]]";
  }
  out.push_back('\n');
}

}  // namespace

// The record is made whole before it is written: memory running out leaves no torn line.
void print_path_to_file(FILE* f, const path_list* path, const char* interaction, Leaf* faulty) {
  if (f == nullptr) {
    if (faulty != nullptr) faulty_leaf = nullptr;
    return;
  }
  std::string record;
  appendPath(record, path, interaction, faulty);
  std::fwrite(record.data(), 1, record.size(), f);
  if (faulty != nullptr) faulty_leaf = nullptr;
}

namespace explore {

namespace {

const char SPINNER[] = "|/-\\";

// Appends `v` right-aligned in ten places as "%10llu" writes it (wider when it needs more).
void appendPadded(std::string& out, unsigned long long v) {
  char digits[20];  // the digits of the largest value
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 10) out.append(static_cast<size_t>(10 - n), ' ');
  while (n > 0) out += digits[--n];
}

// Labels are short: they are checked for line breaks eight letters at a time, without a
// call, and while they are copied.
const uint64_t ONES = 0x0101010101010101ull;

// Nonzero when one of the eight letters of w is a line break.
inline uint64_t breaksIn(uint64_t w) {
  const uint64_t highs = 0x8080808080808080ull;
  const uint64_t lf = w ^ (ONES * '\n'), cr = w ^ (ONES * '\r');
  return ((lf - ONES) & ~lf & highs) | ((cr - ONES) & ~cr & highs);
}

// Copies n letters of `text` to `out`, true when one of them is a line break.
inline bool copyAndFindBreak(char* out, const char* text, size_t n) {
  if (n < 8) {
    bool found = false;
    for (size_t i = 0; i < n; ++i) {
      out[i] = text[i];
      found |= text[i] == '\n' || text[i] == '\r';
    }
    return found;
  }
  uint64_t found = 0, w;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&w, text + i, 8);
    std::memcpy(out + i, &w, 8);
    found |= breaksIn(w);
  }
  std::memcpy(&w, text + n - 8, 8);
  std::memcpy(out + n - 8, &w, 8);
  return (found | breaksIn(w)) != 0;
}

bool holdsBreak(const char* text, size_t n) {
  return std::memchr(text, '\n', n) != nullptr || std::memchr(text, '\r', n) != nullptr;
}

// A name as a message shows it: line breaks as \n and \r.
std::string shown(const char* name) {
  std::string out;
  for (const char* p = name != nullptr ? name : ""; *p != '\0'; ++p) {
    if (*p == '\n') {
      out += "\\n";
    } else if (*p == '\r') {
      out += "\\r";
    } else {
      out += *p;
    }
  }
  return out;
}

// The component of the model whose snapshot holds `leaf`, `tree` being the snapshot of `c`.
const Component* atomOf(Component* c, const Node* tree, const Leaf* leaf) {
  if (c == nullptr || tree == nullptr) return nullptr;
  if (tree->isLeaf()) return tree == leaf ? c : nullptr;
  if (!c->isCompound()) return nullptr;
  Compound* compound = static_cast<Compound*>(c);
  const Nonleaf* n = static_cast<const Nonleaf*>(tree);
  for (int i = 0; i < n->numChild && i < compound->components().count(); ++i)
    if (const Component* atom = atomOf(compound->components()[i], n->children[i], leaf))
      return atom;
  return nullptr;
}

void warnBreak(const char* what, const char* kind, const std::string& name) {
  std::fprintf(stderr,
               "qun: warning: the %s of %s '%s' holds a line break; the exploration files "
               "show a space in its place\n",
               what, kind, name.c_str());
  std::fflush(stderr);
}

// A component's name with its holder's, as labels show connectors.
std::string qualified(const Compound* holder, const char* name) {
  std::string out = holder != nullptr ? shown(holder->name()) + "/" : std::string();
  return out + shown(name);
}

}  // namespace

RecordWriter::RecordWriter(const Scheduler& s)
    : mSched(s),
      mOutput(!s.disable_output),
      mAut(s.aut_file),
      mState(s.state_file),
      mPruned(s.pruned_paths),
      mDeadlock(s.deadlock_states),
      mAutBlock(mOutput ? mAut : nullptr, mFailed),
      mStateBlock(mOutput ? mState : nullptr, mFailed),
      mPrunedBlock(mOutput ? mPruned : nullptr, mFailed),
      mDeadlockBlock(mOutput ? mDeadlock : nullptr, mFailed) {
  // The blocks are the files' buffers: handed to streams with stdio's own small ones, a
  // block goes to the file in place, not copied into another buffer first.
}

RecordWriter::~RecordWriter() { flush(); }

RecordWriter::Block::Block(FILE* f, bool& failed) : mFile(f), mAnyFailed(failed) {
  if (f == nullptr) return;
  noteFailure();
  // Short of memory, each record goes to the stream as it comes: slower, but nothing is lost.
  try {
    mData.reset(new char[BLOCK]);
    mSize = BLOCK;
  } catch (const std::bad_alloc&) {
  }
}

void RecordWriter::Block::put(const char* p, size_t n) {
  if (mSize == 0) {
    std::fwrite(p, 1, n, mFile);
    noteFailure();
    return;
  }
  while (n > 0) {
    if (mUsed == mSize) flush();
    const size_t k = n < mSize - mUsed ? n : mSize - mUsed;
    std::memcpy(mData.get() + mUsed, p, k);
    mUsed += k;
    p += k;
    n -= k;
  }
}

void RecordWriter::Block::flush() {
  if (mUsed == 0) return;
  std::fwrite(mData.get(), 1, mUsed, mFile);
  mUsed = 0;
  noteFailure();
}

void RecordWriter::flush() {
  for (Block* b : {&mAutBlock, &mStateBlock, &mPrunedBlock, &mDeadlockBlock}) b->flush();
}

void RecordWriter::placeholder() {
  // The program writes it when it opens the file; a file given otherwise gets it here.
  mAutBlock.flush();
  if (mOutput && mAut && std::ftell(mAut) == 0) std::fprintf(mAut, "%37s\n", "");
  mAutBlock.noteFailure();
}

namespace {

// Copies `text` to out from `used` on, up to its end or a line break, growing out as needed;
// returns where it stopped. Local to this file so that it is inlined: a call a text cost more
// than its copy.
inline const char* copyText(std::string& out, size_t& used, const char* text) {
  for (;;) {
    char* p = &out[0] + used;
    char* const end = &out[0] + out.size();
    // One test a letter in the common case: the three that end a copy are all below 14.
    for (; p != end; ++p, ++text) {
      const char c = *text;
      if (static_cast<unsigned char>(c) <= '\r' && (c == '\0' || c == '\n' || c == '\r')) break;
      *p = c;
    }
    used = static_cast<size_t>(p - out.data());
    if (p != end) return text;
    out.resize(2 * out.size() + 64);
  }
}

}  // namespace

// Appends the state text of a snapshot already identified (so without the observer warnings
// again).
void RecordWriter::appendText(std::string& out, const Node* state) {
  // Texts are short and many: each is copied while it is measured, into room made ahead for
  // the whole record, rather than measured first and then appended.
  size_t used = out.size();
  if (out.size() < out.capacity()) out.resize(out.capacity());
  visitLeaves(state, [this, &out, &used, state](const Leaf* leaf) {
    if (leaf == nullptr) return true;
    const char* text = textOf(leaf);
    if (text == nullptr) return true;
    text = copyText(out, used, text);
    if (*text != '\0') {
      textWithBreak(state, leaf);
      out.resize(used);
      appendWithoutBreaks(out, text);
      used = out.size();
    }
    return true;
  });
  out.resize(used);
}

void RecordWriter::textWithBreak(const Node* state, const Leaf* leaf) {
  const Component* atom = atomOf(mSched.mSystem, state, leaf);
  if (!mNamedAtoms.insert(atom).second) return;
  if (atom != nullptr) {
    warnBreak("state text", "atom", qualified(atom->holder(), atom->name()));
  } else {
    warnBreak("state text", "an atom", "?");
  }
}

void RecordWriter::labelWithBreak(const std::string& label) {
  mCleanLabel = label;
  for (char& c : mCleanLabel)
    if (c == '\n' || c == '\r') c = ' ';
  const Connector* c = mSched.mConnectorChoice;
  if (!mNamedConnectors.insert(c).second) return;
  if (c != nullptr) {
    warnBreak("label", "connector", qualified(c->holder(), c->name()));
  } else {
    warnBreak("label", "connector", shown(label.c_str()));
  }
}

void RecordWriter::makeStateRecord(uint32_t number, const Node* state) {
  size_t n;
  const char* digits = digitsOf(number, n);
  mStateRecord.assign(digits, n);
  mStateRecord.append(" : ", 3);
  appendText(mStateRecord, state);
  mStateRecord.push_back('\n');
}

const std::string& RecordWriter::shownLabel(const std::string& label) {
  if (!holdsBreak(label.data(), label.size())) return label;
  labelWithBreak(label);
  return mCleanLabel;
}

void RecordWriter::copyCheckedLabel(char* out, const std::string& label) {
  if (copyAndFindBreak(out, label.data(), label.size())) {
    // Found while copying: not looked for again.
    labelWithBreak(label);
    std::memcpy(out, mCleanLabel.data(), label.size());
  }
}

// Inline, as the two below: a new state's records are made without a call each.
inline void RecordWriter::makeTransitionRecord(uint32_t from, const std::string& label,
                                               uint32_t to, bool plain) {
  size_t nFrom;
  const char* fromDigits = digitsOf(from, nFrom);
  const size_t most = nFrom + label.size() + TRANSITION_SLACK;
  char* record = mAutBlock.room(most);
  if (record == nullptr) {
    mRecord.resize(most);
    record = &mRecord[0];
  }
  const size_t size = placeTransition(record, fromDigits, nFrom, label, to, plain);
  if (record == mRecord.data()) {
    mRecord.resize(size);
    mRecordSize = 0;
  } else {
    mRecordSize = size;
  }
}

void RecordWriter::makePrunedRecord(const std::string& label, const Node* state,
                                    const path_list* path, uint32_t number) {
  mPrunedRecord.clear();
  if (path == nullptr && faulty_leaf != nullptr && faulty_leaf->aleaf != nullptr) {
    const char* t = faulty_leaf->aleaf->value;
    if (t != nullptr && holdsBreak(t, std::strlen(t))) textWithBreak(state, faulty_leaf);
  }
  if (path != nullptr) {
    char digits[12];
    mPrunedRecord.append(digits, decimal(digits, number));
    mPrunedRecord += " || ";
  }
  // Depth-first, the label and the state text were checked when their records were made.
  appendPath(mPrunedRecord, path, shownLabel(label).c_str(), faulty_leaf);
}

void RecordWriter::stateRecord(uint32_t number, const Node* state) {
  if (!mOutput || mState == nullptr) return;
  makeStateRecord(number, state);
  mStateBlock.put(mStateRecord);
}

inline bool RecordWriter::makeStateRecord(uint32_t number, const StateStore& store,
                                          const uint32_t* ids) {
  size_t n;
  const char* digits = digitsOf(number, n);
  const size_t SLACK = StateStore::SPELL_SLACK;
  // Made in place when it fits in the block with the copies' slack; otherwise made whole
  // first and split across blocks as any record.
  const size_t left = mStateBlock.left();
  if (left >= sizeof mFrom.digits + 4 + SLACK) {
    char* p = mStateBlock.end();
    std::memcpy(p, digits, sizeof mFrom.digits);
    std::memcpy(p + n, " : ", 3);
    const size_t head = n + 3;
    const size_t length = store.spell(ids, p + head, left - head - 1);
    if (length == StateStore::SPELT_BREAK) return false;
    if (head + length + 1 + SLACK <= left) {
      p[head + length] = '\n';
      mStateSize = head + length + 1;
      return true;
    }
  }
  const size_t length = store.spell(ids, nullptr, 0);
  if (length == StateStore::SPELT_BREAK) return false;
  mStateRecord.resize(n + 3 + length + 1 + SLACK);
  char* p = &mStateRecord[0];
  std::memcpy(p, digits, n);
  std::memcpy(p + n, " : ", 3);
  store.spell(ids, p + n + 3, length + SLACK);
  p[n + 3 + length] = '\n';
  mStateRecord.resize(n + 3 + length + 1);
  mStateSize = 0;
  return true;
}

inline void RecordWriter::commitState() {
  if (mStateSize != 0) {
    mStateBlock.commit(mStateSize);
    mStateSize = 0;
  } else {
    mStateBlock.put(mStateRecord);
  }
}

bool RecordWriter::stateRecord(uint32_t number, const StateStore& store, const uint32_t* ids) {
  if (!mOutput || mState == nullptr) return true;
  if (!makeStateRecord(number, store, ids)) return false;
  commitState();
  return true;
}

void RecordWriter::otherTransitionRecord(uint32_t from, const std::string& label, uint32_t to,
                                         bool plain) {
  makeTransitionRecord(from, label, to, plain);
  commitTransition();
}

void RecordWriter::allRecords(uint32_t from, const std::string& label, uint32_t to,
                              const Node* newState, const Node* pruned, const path_list* path,
                              bool plain) {
  if (!mOutput) return;
  // Everything that allocates comes first; the writes into the blocks do not. The
  // transition record waits in its block until the others are made.
  if (mAut != nullptr) makeTransitionRecord(from, label, to, plain);
  if (newState != nullptr && mState != nullptr) makeStateRecord(to, newState);
  if (pruned != nullptr && mPruned != nullptr) makePrunedRecord(label, pruned, path, to);
  if (mAut != nullptr) commitTransition();
  if (newState != nullptr && mState != nullptr) mStateBlock.put(mStateRecord);
  if (pruned != nullptr && mPruned != nullptr) mPrunedBlock.put(mPrunedRecord);
  if (pruned != nullptr) faulty_leaf = nullptr;
}

bool RecordWriter::successorRecords(uint32_t from, const std::string& label, uint32_t to,
                                    const StateStore& store, const uint32_t* newIds,
                                    const Node* pruned, const path_list* path, bool plain) {
  if (!mOutput) return true;
  // As above. The transition record is made first, so that the number of the new state is
  // the one held for the records that leave it next.
  if (mAut != nullptr) makeTransitionRecord(from, label, to, plain);
  if (mState != nullptr && !makeStateRecord(to, store, newIds)) return false;
  if (pruned != nullptr && mPruned != nullptr) makePrunedRecord(label, pruned, path, to);
  if (mAut != nullptr) commitTransition();
  if (mState != nullptr) commitState();
  if (pruned != nullptr && mPruned != nullptr) mPrunedBlock.put(mPrunedRecord);
  if (pruned != nullptr) faulty_leaf = nullptr;
  return true;
}

void RecordWriter::breadthFirstDeadlock(uint32_t number) {
  if (!mOutput || mDeadlock == nullptr) return;
  char record[12];
  const size_t n = decimal(record, number);
  record[n] = '\n';
  mDeadlockBlock.put(record, n + 1);
}

void RecordWriter::depthFirstDeadlock(uint32_t number, const path_list& path) {
  if (!mOutput || mDeadlock == nullptr) return;
  char digits[12];
  std::string record(digits, decimal(digits, number));
  record += " || ";
  appendPath(record, &path, "", faulty_leaf);
  mDeadlockBlock.put(record);
  faulty_leaf = nullptr;
}

void RecordWriter::urgencyRecord(uint32_t number, const path_list* path) {
  if (!mOutput || mDeadlock == nullptr) return;
  static const char WHY[] = " :: urgency violated\n";
  char digits[12 + sizeof WHY];
  const size_t n = decimal(digits, number);
  if (path == nullptr) {
    std::memcpy(digits + n, WHY, sizeof WHY - 1);
    mDeadlockBlock.put(digits, n + sizeof WHY - 1);
    return;
  }
  std::string record(digits, n);
  record += " || ";
  appendPath(record, path, "urgency violated", nullptr);
  mDeadlockBlock.put(record);
}

void RecordWriter::header(const Counters& counters) {
  flush();
  FILE* f = mAut;
  // A file that lost records gets no header that would vouch for them.
  if (!mOutput || f == nullptr || std::ferror(f)) return;
  // Without its initial state the file stays unfinished: no header could describe it.
  if (counters.totalNodes == 0) {
    std::fflush(f);
    mAutBlock.noteFailure();
    return;
  }
  fpos_t pos;
  const bool saved = std::fgetpos(f, &pos) == 0;
  std::fseek(f, 0, SEEK_SET);
  std::fprintf(f, "des(0, %llu, %u)\n", static_cast<unsigned long long>(counters.totalTrans),
               static_cast<unsigned>(counters.totalNodes));
  if (saved) std::fsetpos(f, &pos);
  std::fflush(f);
  mAutBlock.noteFailure();
}

ProgressMonitor::ProgressMonitor(const Scheduler& s, Counters& counters,
                                 const RecordWriter& writer)
    : mSched(s), mCounters(counters), mWriter(writer) {}

void ProgressMonitor::start() {
  mPrev = std::time(nullptr);
  mSpinIdx = 0;
  mMult = 1;
}

bool ProgressMonitor::next(size_t stored) {
  if (mStop != NOT_STOPPED) return false;
  if (exploration_stop_signal != 0) {
    mStop = BY_SIGNAL;
    return false;
  }
  // Nothing more can be recorded once a file refuses output; the run reports it when it
  // closes the files.
  if (mWriter.enabled() && mWriter.failed()) return false;
  const uint64_t count = ++mCounters.total_count;
  if (count % 20 == 0) {
    std::putchar(SPINNER[mSpinIdx]);
    std::putchar('\r');
    mSpinIdx = (mSpinIdx + 1) % 4;
  }
  const bool limit = mSched.mSimLimit &&
                     static_cast<int64_t>(count) == static_cast<int64_t>(mSched.mMaxSimLimit);
  if (count % 50 == 0 || limit) {
    time_t now = std::time(nullptr);
    // Every 50 items: spelt by hand, as the format "%c Count : %10llu [pruned : %10llu]
    // [deadlocks : %10llu] [stored states: %10zu]" would (a format costs more than the step).
    std::string& line = mLine;
    line.clear();
    line += SPINNER[mSpinIdx];
    line += " Count : ";
    appendPadded(line, count);
    line += " [pruned : ";
    appendPadded(line, mCounters.total_pruned);
    line += "] [deadlocks : ";
    appendPadded(line, mCounters.total_deadlock);
    line += "] [stored states: ";
    appendPadded(line, stored);
    line += ']';
    std::fwrite(line.data(), 1, line.size(), stdout);
    mSpinIdx = (mSpinIdx + 1) % 4;
    if (now - mPrev > 2) {
      std::printf(", SPS: %5lds/s\r", static_cast<long>((50 * mMult) / (now - mPrev)));
      mPrev = std::time(nullptr);
      mMult = 1;
    } else {
      ++mMult;
      std::putchar('\r');
    }
    if (limit) {
      std::printf("\nState exploration limit size reached...\n");
      return false;
    }
  }
  return true;
}

void ProgressMonitor::summary(size_t stored, size_t seen) const {
  std::printf("* Count : %10llu [pruned : %10llu] [deadlocks : %10llu] [stored states: %10zu]\n",
              static_cast<unsigned long long>(mCounters.total_count),
              static_cast<unsigned long long>(mCounters.total_pruned),
              static_cast<unsigned long long>(mCounters.total_deadlock), stored);
  std::printf("Final size : %zu\n", seen);
  switch (mStop) {
    case BY_SIGNAL:
      std::printf("Exploration was interrupted by a signal.\n");
      break;
    case OUT_OF_MEMORY:
      std::printf("Exploration ran out of memory.\n");
      break;
    case OUT_OF_STATE_NUMBERS:
      std::printf("Exploration ran out of state numbers.\n");
      break;
    case OUT_OF_TRANSITION_NUMBERS:
      std::printf("Exploration ran out of transition numbers.\n");
      break;
    case NOT_STOPPED:
      break;
  }
}

void ProgressMonitor::stopOutOfMemory() {
  releaseEndingMemory();
  mStop = OUT_OF_MEMORY;
}

void ProgressMonitor::stopOutOfNumbers() {
  mStop = mCounters.totalNodes >= Counters::STATE_NUMBERS ? OUT_OF_STATE_NUMBERS
                                                          : OUT_OF_TRANSITION_NUMBERS;
}

int ProgressMonitor::endingStatus() const {
  switch (mStop) {
    case OUT_OF_MEMORY:
      return Scheduler::ENDED_OUT_OF_MEMORY;
    case OUT_OF_STATE_NUMBERS:
    case OUT_OF_TRANSITION_NUMBERS:
      return Scheduler::ENDED_OUT_OF_NUMBERS;
    default:
      return Scheduler::ENDED_NORMALLY;
  }
}

void ProgressMonitor::faultyAtom() {
  if (faulty_leaf != nullptr) {
    const char* t = faulty_leaf->aleaf ? faulty_leaf->aleaf->value : nullptr;
    std::printf("Faulty atom : %s\n", t ? t : "");
    faulty_leaf = nullptr;
  }
}

}  // namespace explore
