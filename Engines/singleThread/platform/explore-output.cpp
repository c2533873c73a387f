// What an exploration shows and writes: the progress monitor and the writer of the four
// exploration files.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

#include "component.hpp"
#include "connector.hpp"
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

// Writes u in decimal and returns the length, at most 10.
size_t decimal(char* out, uint32_t u) {
  char tmp[10];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  size_t l = 0;
  while (n > 0) out[l++] = tmp[--n];
  return l;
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
      mDeadlock(s.deadlock_states) {
  // A stream may change its buffer only before its first operation, and depth-first writes
  // a state record before the placeholder.
  if (!mOutput) return;
  // Records are small and many: large buffers save most of the write calls. A buffer must
  // outlive its stream, which is closed after the driver returns, and no two open streams
  // may share one: each stream address gets a buffer of its own once, and a stream at an
  // address seen before (a later stream, or the same one written already) keeps the
  // buffering it has.
  // Short of memory, a stream keeps stdio's own buffering: slower, but nothing is lost.
  try {
    static std::unordered_map<FILE*, std::unique_ptr<char[]>>* buffers =
        new std::unordered_map<FILE*, std::unique_ptr<char[]>>();
    const size_t SIZE = 1 << 18;
    for (FILE* f : {mAut, mState, mPruned, mDeadlock}) {
      if (f == nullptr || buffers->count(f) != 0) continue;
      std::unique_ptr<char[]> buffer(new char[SIZE]);
      (*buffers)[f] = std::move(buffer);
      std::setvbuf(f, (*buffers)[f].get(), _IOFBF, SIZE);
    }
  } catch (const std::bad_alloc&) {
  }
}

bool RecordWriter::failed() const {
  for (FILE* f : {mAut, mState, mPruned, mDeadlock})
    if (f != nullptr && std::ferror(f)) return true;
  return false;
}

void RecordWriter::placeholder() {
  // The program writes it when it opens the file; a file given otherwise gets it here.
  if (mOutput && mAut && std::ftell(mAut) == 0) std::fprintf(mAut, "%37s\n", "");
}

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
    for (;;) {
      char* p = &out[0] + used;
      char* const end = &out[0] + out.size();
      while (p != end && *text != '\0' && *text != '\n' && *text != '\r') *p++ = *text++;
      used = static_cast<size_t>(p - out.data());
      if (p != end) break;
      out.resize(2 * out.size() + 64);
    }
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
  char head[16];
  const size_t n = decimal(head, number);
  std::memcpy(head + n, " : ", 3);
  mStateRecord.assign(head, n + 3);
  appendText(mStateRecord, state);
  mStateRecord.push_back('\n');
}

void RecordWriter::makeTransitionRecord(uint32_t from, const std::string& label, uint32_t to) {
  const std::string* shownLabel = &label;
  if (holdsBreak(label.data(), label.size())) {
    labelWithBreak(label);
    shownLabel = &mCleanLabel;
  }
  // Sized once and filled in place: one record per transition.
  char fromDigits[12], toDigits[12];
  const size_t nFrom = decimal(fromDigits, from), nTo = decimal(toDigits, to);
  const size_t nLabel = shownLabel->size();
  mRecord.resize(nFrom + nLabel + nTo + 7);
  char* p = &mRecord[0];
  *p++ = '(';
  std::memcpy(p, fromDigits, nFrom);
  p += nFrom;
  std::memcpy(p, ", ", 2);
  p += 2;
  std::memcpy(p, shownLabel->data(), nLabel);
  p += nLabel;
  std::memcpy(p, ", ", 2);
  p += 2;
  std::memcpy(p, toDigits, nTo);
  p += nTo;
  std::memcpy(p, ")\n", 2);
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
  const bool broken = holdsBreak(label.data(), label.size());
  if (broken) labelWithBreak(label);
  appendPath(mPrunedRecord, path, broken ? mCleanLabel.c_str() : label.c_str(), faulty_leaf);
}

void RecordWriter::stateRecord(uint32_t number, const Node* state) {
  if (!mOutput || mState == nullptr) return;
  makeStateRecord(number, state);
  std::fwrite(mStateRecord.data(), 1, mStateRecord.size(), mState);
}

void RecordWriter::transitionRecord(uint32_t from, const std::string& label, uint32_t to) {
  if (!mOutput || mAut == nullptr) return;
  makeTransitionRecord(from, label, to);
  std::fwrite(mRecord.data(), 1, mRecord.size(), mAut);
}

void RecordWriter::successorRecords(uint32_t from, const std::string& label, uint32_t to,
                                    const Node* newState, const Node* pruned,
                                    const path_list* path) {
  if (!mOutput) return;
  // Everything that allocates comes first; the writes into the streams' buffers do not.
  if (mAut != nullptr) makeTransitionRecord(from, label, to);
  if (newState != nullptr && mState != nullptr) makeStateRecord(to, newState);
  if (pruned != nullptr && mPruned != nullptr) makePrunedRecord(label, pruned, path, to);
  if (mAut != nullptr) std::fwrite(mRecord.data(), 1, mRecord.size(), mAut);
  if (newState != nullptr && mState != nullptr)
    std::fwrite(mStateRecord.data(), 1, mStateRecord.size(), mState);
  if (pruned != nullptr && mPruned != nullptr)
    std::fwrite(mPrunedRecord.data(), 1, mPrunedRecord.size(), mPruned);
  if (pruned != nullptr) faulty_leaf = nullptr;
}

void RecordWriter::breadthFirstDeadlock(uint32_t number) {
  if (mOutput && mDeadlock) std::fprintf(mDeadlock, "%u\n", static_cast<unsigned>(number));
}

void RecordWriter::depthFirstDeadlock(uint32_t number, const path_list& path) {
  if (!mOutput || mDeadlock == nullptr) return;
  char digits[12];
  std::string record(digits, decimal(digits, number));
  record += " || ";
  appendPath(record, &path, "", faulty_leaf);
  std::fwrite(record.data(), 1, record.size(), mDeadlock);
  faulty_leaf = nullptr;
}

void RecordWriter::header(const Counters& counters) {
  FILE* f = mAut;
  // A file that lost records gets no header that would vouch for them.
  if (!mOutput || f == nullptr || std::ferror(f)) return;
  // Without its initial state the file stays unfinished: no header could describe it.
  if (counters.totalNodes == 0) {
    std::fflush(f);
    return;
  }
  fpos_t pos;
  const bool saved = std::fgetpos(f, &pos) == 0;
  std::fseek(f, 0, SEEK_SET);
  std::fprintf(f, "des(0, %llu, %u)\n", static_cast<unsigned long long>(counters.totalTrans),
               static_cast<unsigned>(counters.totalNodes));
  if (saved) std::fsetpos(f, &pos);
  std::fflush(f);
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
    std::printf("%c\r", SPINNER[mSpinIdx]);
    mSpinIdx = (mSpinIdx + 1) % 4;
  }
  const bool limit = mSched.mSimLimit &&
                     static_cast<int64_t>(count) == static_cast<int64_t>(mSched.mMaxSimLimit);
  if (count % 50 == 0 || limit) {
    time_t now = std::time(nullptr);
    std::printf("%c Count : %10llu [pruned : %10llu] [deadlocks : %10llu] [stored states: %10zu]",
                SPINNER[mSpinIdx], static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(mCounters.total_pruned),
                static_cast<unsigned long long>(mCounters.total_deadlock), stored);
    mSpinIdx = (mSpinIdx + 1) % 4;
    if (now - mPrev > 2) {
      std::printf(", SPS: %5lds/s\r", static_cast<long>((50 * mMult) / (now - mPrev)));
      mPrev = std::time(nullptr);
      mMult = 1;
    } else {
      ++mMult;
      std::printf("\r");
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
