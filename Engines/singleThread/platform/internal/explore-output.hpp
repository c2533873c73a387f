// What an exploration shows and writes, private to the engine: its counters, the progress
// monitor on standard output and the writer of the four exploration files.
#ifndef QUN_INTERNAL_EXPLORE_OUTPUT_HPP
#define QUN_INTERNAL_EXPLORE_OUTPUT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal/decimal.hpp"
#include "states.hpp"

class Component;
class Connector;
class Scheduler;

namespace explore {

class StateStore;

// The counters of one exploration, shown by the progress monitor and written in the header.
struct Counters {
  // State numbers are 32-bit, and a count of all of them must fit too: numbers go from 0 to
  // STATE_NUMBERS - 1. The header's transition count must fit in the placeholder line: 17
  // digits.
  static constexpr uint32_t STATE_NUMBERS = UINT32_MAX;
  static constexpr uint64_t TRANSITIONS = 99999999999999999ull;

  uint32_t totalNodes = 0;  // the next state number
  uint64_t totalTrans = 0;  // transitions recorded
  uint64_t total_count = 0;  // work items taken: states breadth-first, records depth-first
  uint64_t total_pruned = 0;
  uint64_t total_deadlock = 0;

  // Once the initial state is numbered.
  void restart() {
    totalNodes = 1;
    totalTrans = 0;
    total_count = total_pruned = total_deadlock = 0;
  }
  // A transition taken, into a state new or seen before. Counted once its records are written,
  // so that the header never announces what the files lack.
  void counted(bool isNew, bool pruned) {
    ++totalTrans;
    if (!isNew) return;
    ++totalNodes;
    if (pruned) ++total_pruned;
  }
  // No number is left for one more state, or the header cannot count one more transition.
  bool full() const { return totalNodes >= STATE_NUMBERS || totalTrans >= TRANSITIONS; }
};

// Writes the records of the transition, state, pruned and deadlock files. With output
// disabled it writes nothing at all.
class RecordWriter {
 public:
  // Gives each file a block: from then until it ends, the files are written through it alone.
  explicit RecordWriter(const Scheduler& s);
  // Hands what is still held to the files: every ending passes here, an exception's too.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  // The bytes of a file held before they go to its stream.
  static constexpr size_t BLOCK = 1 << 18;

  bool enabled() const { return mOutput; }
  // True once a file refused output: nothing more can be recorded.
  bool failed() const { return mFailed; }

  // The blank line that the header overwrites at the end, unless the file has it already.
  void placeholder();
  // Each record is made whole before it is written, so that memory running out in the making
  // leaves no torn line.
  void stateRecord(uint32_t number, const Node* state);
  // The same for a state given by the ids of its atoms' texts in `store` (one per atom, in
  // state-text order): false, with nothing written, when a text holds a line break (the
  // tree then names its atom).
  bool stateRecord(uint32_t number, const StateStore& store, const uint32_t* ids);
  // A `plain` label is known to hold no line break: it is copied unchecked. Inline, since
  // it is most records: the others take a call.
  void transitionRecord(uint32_t from, const std::string& label, uint32_t to,
                        bool plain = false) {
    if (!mOutput || mAut == nullptr) return;
    if (plain) {
      size_t nFrom;
      const char* fromDigits = digitsOf(from, nFrom);
      if (char* record = mAutBlock.room(nFrom + label.size() + TRANSITION_SLACK)) {
        mAutBlock.commit(placeTransition(record, fromDigits, nFrom, label, to, true));
        return;
      }
    }
    otherTransitionRecord(from, label, to, plain);
  }
  // The records a transition brings, all made before any is written, so that they are all
  // written or none: the transition record; the state record of `newState` (depth-first);
  // the pruned record of the pruned snapshot `pruned`, which holds the flagged leaf, with the
  // path to it depth-first and without breadth-first (`path` null).
  void successorRecords(uint32_t from, const std::string& label, uint32_t to,
                        const Node* newState, const Node* pruned, const path_list* path,
                        bool plain = false) {
    // Most transitions bring their own record alone.
    if (newState == nullptr && pruned == nullptr) {
      transitionRecord(from, label, to, plain);
    } else {
      allRecords(from, label, to, newState, pruned, path, plain);
    }
  }
  // The same with the new state given by its texts' ids in `store`, as stateRecord takes
  // them: false, with nothing written, when one of its texts holds a line break.
  bool successorRecords(uint32_t from, const std::string& label, uint32_t to,
                        const StateStore& store, const uint32_t* newIds, const Node* pruned,
                        const path_list* path, bool plain = false);
  void breadthFirstDeadlock(uint32_t number);
  void depthFirstDeadlock(uint32_t number, const path_list& path);
  // A timed state from which time cannot pass, in the deadlock file.
  void urgencyRecord(uint32_t number, const path_list* path);
  // Completes the transition file's header, keeping the writing position.
  void header(const Counters& counters);
  // Hands every record held so far to its file.
  void flush();

 private:
  // Records gathered for one file and handed to its stream a block at a time: one call a
  // record into stdio cost more than making most records. Nothing is written to the stream
  // but through here while the writer lives, so the order is kept. A block is handed over
  // whole, once a letter comes that it has no room for, records split across blocks as
  // they were across the stream's buffer: the stream sees every failure after the same
  // record as before, and the run reports it as before.
  class Block {
   public:
    // `failed` is the writer's flag, set with the block's own.
    Block(FILE* f, bool& failed);
    // Room for n bytes after what is held, or null; taken by commit(n) only.
    char* room(size_t n) { return mSize - mUsed >= n ? mData.get() + mUsed : nullptr; }
    // The room after what is held, for a record of a length not known ahead: none without
    // a block.
    size_t left() const { return mSize - mUsed; }
    char* end() { return mData.get() + mUsed; }
    void commit(size_t n) { mUsed += n; }
    void put(const char* p, size_t n);
    void put(const std::string& s) { put(s.data(), s.size()); }
    void flush();
    // The stream's error flag as it was after the last hand-over: it changes only then.
    bool failed() const { return mFailed; }
    void noteFailure() {
      mFailed = mFile != nullptr && std::ferror(mFile);
      if (mFailed) mAnyFailed = true;
    }

   private:
    FILE* mFile;
    bool& mAnyFailed;
    bool mFailed = false;
    std::unique_ptr<char[]> mData;
    size_t mUsed = 0;
    size_t mSize = 0;
  };

  // A line break in a label or a state text would split its record: it is written as a
  // space, and the connector or atom is named on standard error, once.
  void labelWithBreak(const std::string& label);
  void appendText(std::string& out, const Node* state);
  void makeStateRecord(uint32_t number, const Node* state);
  // The state record of `ids`, placed in the state file's block but not yet taken (see
  // commitState); in mStateRecord instead when the block has no room left for it. False,
  // with nothing made, when a text holds a line break.
  bool makeStateRecord(uint32_t number, const StateStore& store, const uint32_t* ids);
  void commitState();
  // The digits of `number`, at least sizeof mFrom.digits bytes readable: the source of the
  // transition records that follow a state's record in both traversals.
  const char* digitsOf(uint32_t number, size_t& n) {
    if (number != mFrom.number) newSource(number);
    n = mFrom.length;
    return mFrom.digits;
  }
  // Asked past the source's digits and the label: the longest number, the punctuation and
  // the source's digits copied whole.
  static constexpr size_t TRANSITION_SLACK = 10 + 7 + sizeof(KeptDecimal::digits);
  // Writes the transition record at `record`, which has the room asked above; its size.
  size_t placeTransition(char* record, const char* fromDigits, size_t nFrom,
                         const std::string& label, uint32_t to, bool plain) {
    char* p = record;
    *p++ = '(';
    std::memcpy(p, fromDigits, sizeof mFrom.digits);
    p += nFrom;
    std::memcpy(p, ", ", 2);
    p += 2;
    const size_t nLabel = label.size();
    if (plain) {
      copyLabel(p, label.data(), nLabel);
    } else {
      copyCheckedLabel(p, label);
    }
    p += nLabel;
    std::memcpy(p, ", ", 2);
    p += 2;
    // A new state's number is the one after the highest so far.
    if (to == mNewest.number + 1 && to != 0) {
      mNewest.increment();
      std::memcpy(p, mNewest.digits, sizeof mNewest.digits);
      p += mNewest.length;
    } else {
      p += decimal(p, to);
    }
    std::memcpy(p, ")\n", 2);
    return static_cast<size_t>(p + 2 - record);
  }
  // Copies n letters, most labels' lengths without a call: blocks that may overlap.
  static void copyLabel(char* out, const char* in, size_t n) {
    if (n >= 16 && n <= 32) {
      char a[16], b[16];
      std::memcpy(a, in, 16);
      std::memcpy(b, in + n - 16, 16);
      std::memcpy(out, a, 16);
      std::memcpy(out + n - 16, b, 16);
    } else if (n > 32 && n <= 64) {
      char a[32], b[32];
      std::memcpy(a, in, 32);
      std::memcpy(b, in + n - 32, 32);
      std::memcpy(out, a, 32);
      std::memcpy(out + n - 32, b, 32);
    } else if (n >= 8 && n < 16) {
      uint64_t a, b;
      std::memcpy(&a, in, 8);
      std::memcpy(&b, in + n - 8, 8);
      std::memcpy(out, &a, 8);
      std::memcpy(out + n - 8, &b, 8);
    } else {
      std::memcpy(out, in, n);
    }
  }
  // A label not known plain: its line breaks are found while it is copied.
  void copyCheckedLabel(char* out, const std::string& label);
  void otherTransitionRecord(uint32_t from, const std::string& label, uint32_t to, bool plain);
  void newSource(uint32_t number) {
    // Depth-first the state recorded is the one numbered last, breadth-first the one after
    // the state recorded before.
    if (number == mNewest.number) {
      mFrom = mNewest;
    } else {
      mFrom.set(number);
    }
  }
  // The transition record, placed in the transition file's block but not yet taken (see
  // commitTransition); in mRecord instead when the block has no room left for it.
  void makeTransitionRecord(uint32_t from, const std::string& label, uint32_t to, bool plain);
  void commitTransition() {
    if (mRecordSize != 0) {
      mAutBlock.commit(mRecordSize);
      mRecordSize = 0;
    } else {
      mAutBlock.put(mRecord);
    }
  }
  void allRecords(uint32_t from, const std::string& label, uint32_t to, const Node* newState,
                  const Node* pruned, const path_list* path, bool plain);
  const std::string& shownLabel(const std::string& label);
  void makePrunedRecord(const std::string& label, const Node* state, const path_list* path,
                        uint32_t number);
  void textWithBreak(const Node* state, const Leaf* leaf);

  const Scheduler& mSched;
  bool mOutput;
  bool mFailed = false;  // one of the blocks' streams refused output
  FILE* mAut;
  FILE* mState;
  FILE* mPruned;
  FILE* mDeadlock;
  Block mAutBlock;
  Block mStateBlock;
  Block mPrunedBlock;
  Block mDeadlockBlock;
  size_t mRecordSize = 0;  // the transition record made last, when it is in its block
  size_t mStateSize = 0;   // the same for the state record made from ids
  std::string mRecord;  // the transition record when too long for the block
  // Consecutive records mostly leave the same state, the one recorded last: its number is
  // written once.
  KeptDecimal mFrom;
  // The highest number a transition record went to: a new state's is the next one.
  KeptDecimal mNewest;
  std::string mStateRecord;
  std::string mPrunedRecord;
  std::string mCleanLabel;
  std::unordered_set<const Connector*> mNamedConnectors;
  std::unordered_set<const Component*> mNamedAtoms;
};

// The spinner and progress lines on standard output, the exploration limit, the stop signal
// and the final summary.
class ProgressMonitor {
 public:
  ProgressMonitor(const Scheduler& s, Counters& counters, const RecordWriter& writer);

  void start();
  // Why an exploration stopped before its end, other than an error state or the limit.
  enum Stop { NOT_STOPPED, BY_SIGNAL, OUT_OF_MEMORY, OUT_OF_STATE_NUMBERS,
              OUT_OF_TRANSITION_NUMBERS };

  // Counts one work item and shows progress; false when the exploration must stop before
  // processing it (a stop signal, lost output, the limit, or a stop() before).
  bool next(size_t stored);
  // Ends the exploration early: memory ran out (the reserve is then given back), or the
  // numbers did (which of them is read from the counters).
  void stopOutOfMemory();
  void stopOutOfNumbers();
  // Set when the exploration stopped early: the records still pending are written then.
  Stop stopped() const { return mStop; }
  // The exit status of the ending, 0 when it gives none of its own.
  int endingStatus() const;

  void summary(size_t stored, size_t seen) const;
  // Reports the flagged leaf of an error state, and forgets it.
  void faultyAtom();

 private:
  const Scheduler& mSched;
  Counters& mCounters;
  const RecordWriter& mWriter;
  time_t mPrev = 0;
  int32_t mMult = 1;
  int32_t mSpinIdx = 0;
  Stop mStop = NOT_STOPPED;
  std::string mLine;  // the progress line, kept for its room
};

}  // namespace explore

#endif
