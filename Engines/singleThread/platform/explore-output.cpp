// What an exploration shows and writes: the progress monitor and the writer of the four
// exploration files.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

#include "internal/explore-output.hpp"
#include "internal/state-store.hpp"
#include "scheduler.hpp"
#include "states.hpp"

void print_path_to_file(FILE* f, const path_list* path, const char* interaction, Leaf* faulty) {
  if (f == nullptr) {
    if (faulty != nullptr) faulty_leaf = nullptr;
    return;
  }
  if (path != nullptr) {
    for (auto it = path->rbegin(); it != path->rend(); ++it)
      std::fprintf(f, "%d, ", static_cast<int>(it->state));
  }
  std::fprintf(f, " :: %s", interaction ? interaction : "");
  if (faulty != nullptr) {
    const char* t = faulty->aleaf ? faulty->aleaf->value : nullptr;
    std::fprintf(f, "[[%s]]", t ? t : "");
    faulty_leaf = nullptr;
  } else {
    std::fputs("[[NULL]]", f);
  }
  std::fputc('\n', f);
}

namespace explore {

namespace {

const char SPINNER[] = "|/-\\";

// Writes the state text of a snapshot already identified (so without the warnings again).
void writeText(FILE* f, const Node* n) {
  visitLeaves(n, [f](const Leaf* leaf) {
    if (leaf != nullptr)
      if (const char* text = textOf(leaf)) std::fputs(text, f);
    return true;
  });
}

// Writes v in signed decimal (as "%d" does) and returns the length, at most 11.
size_t decimal(char* out, int v) {
  char tmp[12];
  size_t n = 0;
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  size_t l = 0;
  if (v < 0) out[l++] = '-';
  while (n > 0) out[l++] = tmp[--n];
  return l;
}

}  // namespace

RecordWriter::RecordWriter(const Scheduler& s)
    : mOutput(!s.disable_output),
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
  static std::unordered_map<FILE*, std::unique_ptr<char[]>>* buffers =
      new std::unordered_map<FILE*, std::unique_ptr<char[]>>();
  const size_t SIZE = 1 << 18;
  for (FILE* f : {mAut, mState, mPruned, mDeadlock}) {
    if (f == nullptr || buffers->count(f) != 0) continue;
    std::unique_ptr<char[]>& buffer = (*buffers)[f];
    buffer.reset(new char[SIZE]);
    std::setvbuf(f, buffer.get(), _IOFBF, SIZE);
  }
}

bool RecordWriter::failed() const {
  for (FILE* f : {mAut, mState, mPruned, mDeadlock})
    if (f != nullptr && std::ferror(f)) return true;
  return false;
}

void RecordWriter::placeholder() {
  if (mOutput && mAut) std::fprintf(mAut, "%37s\n", "");
}

void RecordWriter::stateRecord(uint32_t number, const Node* state) {
  if (!mOutput || mState == nullptr) return;
  char head[16];
  const size_t n = decimal(head, static_cast<int>(number));
  std::memcpy(head + n, " : ", 3);
  std::fwrite(head, 1, n + 3, mState);
  writeText(mState, state);
  std::fputc('\n', mState);
}

void RecordWriter::transitionRecord(uint32_t from, const std::string& label, int32_t to) {
  if (!mOutput || mAut == nullptr) return;
  mRecord.clear();
  mRecord.push_back('(');
  char digits[12];
  mRecord.append(digits, decimal(digits, static_cast<int>(from)));
  mRecord.append(", ", 2);
  mRecord += label;
  mRecord.append(", ", 2);
  mRecord.append(digits, decimal(digits, to));
  mRecord.append(")\n", 2);
  std::fwrite(mRecord.data(), 1, mRecord.size(), mAut);
}

void RecordWriter::breadthFirstPruned(const std::string& label) {
  if (mOutput) print_path_to_file(mPruned, nullptr, label.c_str(), faulty_leaf);
}

void RecordWriter::depthFirstPruned(uint32_t number, const path_list& path,
                                    const std::string& label) {
  if (!mOutput || mPruned == nullptr) return;
  std::fprintf(mPruned, "%d || ", static_cast<int>(number));
  print_path_to_file(mPruned, &path, label.c_str(), faulty_leaf);
}

void RecordWriter::breadthFirstDeadlock(uint32_t number) {
  if (mOutput && mDeadlock) std::fprintf(mDeadlock, "%d\n", static_cast<int>(number));
}

void RecordWriter::depthFirstDeadlock(uint32_t number, const path_list& path) {
  if (!mOutput || mDeadlock == nullptr) return;
  std::fprintf(mDeadlock, "%d || ", static_cast<int>(number));
  print_path_to_file(mDeadlock, &path, "", faulty_leaf);
}

void RecordWriter::header(const Counters& counters) {
  FILE* f = mAut;
  // A file that lost records gets no header that would vouch for them.
  if (!mOutput || f == nullptr || std::ferror(f)) return;
  fpos_t pos;
  const bool saved = std::fgetpos(f, &pos) == 0;
  std::fseek(f, 0, SEEK_SET);
  std::fprintf(f, "des(0, %d, %d)\n", static_cast<int>(counters.totalTrans),
               static_cast<int>(counters.totalNodes));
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
  if (exploration_stop_signal != 0) {
    mInterrupted = true;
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
    std::printf("%c Count : %10llu [pruned : %10llu] [deadlocks : %10llu] [stored states: %10d]",
                SPINNER[mSpinIdx], static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(mCounters.total_pruned),
                static_cast<unsigned long long>(mCounters.total_deadlock),
                static_cast<int>(stored));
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
  std::printf("* Count : %10llu [pruned : %10llu] [deadlocks : %10llu] [stored states: %10d]\n",
              static_cast<unsigned long long>(mCounters.total_count),
              static_cast<unsigned long long>(mCounters.total_pruned),
              static_cast<unsigned long long>(mCounters.total_deadlock),
              static_cast<int>(stored));
  std::printf("Final size : %d\n", static_cast<int>(seen));
  if (mInterrupted) std::printf("Exploration was interrupted by a signal.\n");
}

void ProgressMonitor::faultyAtom() {
  if (faulty_leaf != nullptr) {
    const char* t = faulty_leaf->aleaf ? faulty_leaf->aleaf->value : nullptr;
    std::printf("Faulty atom : %s\n", t ? t : "");
    faulty_leaf = nullptr;
  }
}

}  // namespace explore
