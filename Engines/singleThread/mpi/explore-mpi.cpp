// Distributed breadth-first exploration, a level at a time.
//
// Every process expands its contiguous range of the level's states, in number order, and sends
// each successor to the process that owns it (by a hash of its state text) in batches sent
// without waiting; the owner looks it up in its own seen-state table. A level ends once every
// process has expanded its range and received every batch sent to it: each process ends its
// batches of the level to every other process with a marked one. Then the owners tell the
// discoverers of the level's new states their smallest keys, the discoverers number them in
// key order, the owners hand the new states to the processes that expand them next, and every
// process learns the targets of its transitions and writes its records of the level into
// chunks: those of a regular file at their offsets itself, the others through process 0, which
// appends them to the file in process order.
#include "explore-mpi.hpp"

#include <mpi.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "codebook.hpp"
#include "distributed-step.hpp"
#include "internal/explore-output.hpp"
#include "internal/run-ending.hpp"
#include "level-order.hpp"
#include "shared-files.hpp"
#include "scheduler.hpp"
#include "states.hpp"
#include "waiting.hpp"

namespace qun {
namespace {

using namespace mpi;

const int TAG_SUCCESSORS = 11;
const int TAG_CHUNK = 12;
// Tens of kilobytes per message: large enough that the cost per message vanishes, small enough
// that the first batches leave while the range is still being expanded.
const size_t BATCH = 32 * 1024;
const size_t MAX_IN_FLIGHT = 128;
const size_t PIECE = size_t(1) << 28;
// A process writes the chunks of the round before in pieces of about this size between states.
const size_t WRITE_PIECE = 64 * 1024;
// States expanded by one process in one round: a round's working set (its states, their
// transitions and records) is bounded by this, whatever the size of the level. Fewer means
// more rounds, each ending with a few collective exchanges. QUN_MPI_ROUND overrides it.
const uint64_t ROUND = 4096;
// Seen-state values: a number, or a state found only after the round's error transition or
// after the numbers ran out (never numbered). A new state of the round waiting for its number
// is told by its entry, which comes after those of the rounds before.
const uint32_t UNKNOWN = UNNUMBERED;
const char SPINNER[] = "|/-\\";

void put32(std::string& b, uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void put64(std::string& b, uint64_t v) { b.append(reinterpret_cast<const char*>(&v), 8); }
uint32_t get32(const char*& p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  p += 4;
  return v;
}
uint64_t get64(const char*& p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  p += 8;
  return v;
}

void fail(const char* what) {
  std::fprintf(stderr, "qun: %s\n", what);
  std::fflush(stderr);
  MPI_Abort(MPI_COMM_WORLD, 1);
}

void waitAll(std::vector<MPI_Request>& requests) {
  for (MPI_Request& r : requests) waitFor(r);
  requests.clear();
}

// What every process sent to this one, in one block.
struct Received {
  std::string data;
  std::vector<size_t> at;  // where each process's part starts; one more for the end
  const char* begin(int r) const { return data.data() + at[r]; }
  const char* end(int r) const { return data.data() + at[r + 1]; }
};

// Byte buffers to every process and back; `out` is emptied (its memory released) on the way.
void exchange(MPI_Comm comm, int processes, std::vector<std::string>& out, Received& in) {
  std::vector<int> sendCounts(processes), recvCounts(processes), sendAt(processes),
      recvAt(processes);
  size_t total = 0;
  for (int r = 0; r < processes; ++r) {
    if (out[r].size() > static_cast<size_t>(INT_MAX)) fail("a level is too large to exchange");
    sendCounts[r] = static_cast<int>(out[r].size());
    total += out[r].size();
  }
  if (total > static_cast<size_t>(INT_MAX)) fail("a level is too large to exchange");
  MPI_Request request;
  MPI_Ialltoall(sendCounts.data(), 1, MPI_INT, recvCounts.data(), 1, MPI_INT, comm, &request);
  waitFor(request);
  std::string sendAll;
  sendAll.reserve(total);
  for (int r = 0; r < processes; ++r) {
    sendAt[r] = static_cast<int>(sendAll.size());
    sendAll += out[r];
    std::string().swap(out[r]);
  }
  size_t received = 0;
  in.at.assign(processes + 1, 0);
  for (int r = 0; r < processes; ++r) {
    recvAt[r] = static_cast<int>(received);
    in.at[r] = received;
    received += static_cast<size_t>(recvCounts[r]);
    if (received > static_cast<size_t>(INT_MAX)) fail("a level is too large to exchange");
  }
  in.at[processes] = received;
  std::string().swap(in.data);
  in.data.assign(received, '\0');
  MPI_Ialltoallv(sendAll.data(), sendCounts.data(), sendAt.data(), MPI_BYTE, &in.data[0],
                 recvCounts.data(), recvAt.data(), MPI_BYTE, comm, &request);
  waitFor(request);
}

void reportMissing(size_t missing) {
  for (size_t i = 0; i < missing; ++i) {
    std::fputs("at least a library is not generated with explore option\n", stderr);
    std::fflush(stderr);
  }
}

// A stop signal to any process stops every one at the end of the round, and process 0 must
// get there: should it be blocked on a stalled reader, the process that was signalled tells
// it with SIGURG (ignored by default, so that a late one does no harm), which starts its
// readers' grace as the signal itself would. Between processes of one host only.
pid_t relay_to = 0;

void relayStop() {
  if (relay_to > 0) kill(relay_to, SIGURG);
}

void onRelayedStop(int) { explore::StopSignals::startGrace(); }

// On process 0, while the exploration runs.
class RelayedStops {
 public:
  RelayedStops() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onRelayedStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    mSaved = sigaction(SIGURG, &sa, &mOld) == 0;
  }
  ~RelayedStops() {
    if (mSaved) sigaction(SIGURG, &mOld, nullptr);
  }
  RelayedStops(const RelayedStops&) = delete;
  RelayedStops& operator=(const RelayedStops&) = delete;

 private:
  struct sigaction mOld;
  bool mSaved = false;
};

class Explorer : private SuccessorSink {
 public:
  explicit Explorer(Scheduler& s) : mSched(s), mComm(MPI_COMM_WORLD) {
    MPI_Comm_rank(mComm, &mMe);
    MPI_Comm_size(mComm, &mProcesses);
    mBatches.assign(mProcesses, std::string());
    mRefs.assign(mProcesses, std::vector<uint32_t>());
    const char* phases = std::getenv("QUN_MPI_PHASES");
    mPhases = phases != nullptr && *phases != 0 && *phases != '0';
    const char* round = std::getenv("QUN_MPI_ROUND");
    if (round != nullptr) {
      const long long n = std::atoll(round);
      if (n > 0) mRoundSize = static_cast<uint64_t>(n);
    }
    // For the tests: fewer numbers, so that they run out within a small model.
    const char* numbers = std::getenv("QUN_MPI_STATE_NUMBERS");
    if (numbers != nullptr) {
      const unsigned long long n = std::strtoull(numbers, nullptr, 10);
      if (n > 0 && n < mStateNumbers) mStateNumbers = n;
    }
  }

  int run();

 private:
  enum class Ending { Done, Limit, Error, Signal, Lost, Numbers, Stopped };
  enum Phase { EXPAND, WAIT, NUMBER, WRITE, PHASES };

  // A queued state, kept by its owner until its round.
  struct Held {
    uint64_t item = 0;  // position in the queue
    uint32_t number = 0;
    uint32_t entry = 0;  // of the seen-state table
    std::vector<uint32_t> codes;  // empty when the table keeps them
  };
  // A state of the round, held by the process that expands it: its codes in mRoundCodes.
  struct Queued {
    uint64_t item = 0;
    uint32_t number = 0;
    size_t at = 0;
  };
  // A new state of the round, held by its owner until it is numbered: its codes (those of its
  // first discovery) in mPendingCodes.
  struct Pending {
    Key key = 0;
    bool pruned = false;
    uint32_t entry = 0;
    size_t at = 0;
  };
  struct InFlight {
    std::string data;
    MPI_Request request = MPI_REQUEST_NULL;
  };

  bool take(const StepSuccessor& s) override;
  void successor(uint32_t labelId, const StepSuccessor& s);
  // A successor for this process's table; absorbed a few arrivals later, once the table's
  // slot for it had time to load (`hash`: the table's, as the step's prepare() gives it).
  void arrive(int from, Key key, bool pruned, const uint32_t* codes, uint64_t hash);
  void absorbArrival();
  void absorbArrivals();
  void absorb(int from, Key key, bool pruned, const uint32_t* codes, uint64_t hash);
  void absorbBatch(int from, const std::string& batch);
  void sendBatch(int to, bool last);
  void poll();
  void receiveOne(const MPI_Status& status);
  void endExchange();
  uint32_t label(const std::string& text);
  // The same for a label that the step keeps where it is.
  uint32_t keptLabel(const std::string& text);
  uint32_t labelId(const std::string& text);
  int expanderOf(uint32_t number) const;
  void dealRound(uint64_t size);
  // Returns the cut, earlier when the numbers ran out in this round (outOfNumbers is then set).
  Key numberRound(Key cut, bool& outOfNumbers);
  std::vector<Claim> claimsOfRound(Key cut);
  Key lastNumbers(const std::vector<Claim>& claims, Key cut, bool& outOfNumbers);
  void queueNumbered(const std::vector<Claim>& claims, Key cut);
  void resolveTargets();
  // The key of this process's first transition of the round from `from` on, or NO_KEY.
  Key firstTransitionFrom(Key from) const;
  void writeChunks();
  void sendChunks();
  void sentChunks();
  // The states queued and not expanded: those of the round after the source of `cut` (all of
  // the round for NO_KEY) and those waiting at their owners.
  void writeQueue(Key cut);
  void gatherQueue(const std::string& mine);
  bool writeFailed() const;
  void progressLine(uint64_t count, uint64_t stored);
  void finish(Ending ending, uint64_t count, uint64_t stored);
  // Process 0 alone: appends to file `i` (transitions, states, pruned, deadlocks), keeping the
  // reason of the first write that fails.
  void put(int i, const char* data, size_t n);
  FILE* fileOf(int i) const;
  void lap(Phase phase);
  void reportPhases();
  // The parts of run(): false from start() and expandRound() when the run ended (`status`).
  bool start(int& status);
  void openShared(bool sameHost);
  void startRound(uint64_t size);
  void expandRound();
  bool endRound(int& lost, int& status);
  int giveUp(int signal);
  bool recordRound(Key cut);
  int errorEnding(Key cut);
  uint32_t firstShare() const;
  const uint32_t* codesOf(const Held& h);

  Scheduler& mSched;
  MPI_Comm mComm;
  int mMe = 0;
  int mProcesses = 1;
  bool mOutput = false;

  std::unique_ptr<DistributedStep> mStep;
  std::unique_ptr<Codebook> mBook;
  std::vector<uint32_t> mNumberOf;  // by seen-state entry: a number, or UNKNOWN
  std::deque<Held> mHeld;  // in queue order
  std::vector<Pending> mPending;
  std::vector<uint32_t> mPendingCodes;
  std::vector<std::vector<uint32_t>> mRefs;  // per sender: entries in order of arrival
  std::vector<uint32_t> mCodes;              // scratch

  // The queue: items before mTaken are expanded, up to mQueued numbered and waiting; the level
  // under way ends at mLevelEnd. A round takes a slice of the level.
  uint64_t mTaken = 0;
  uint64_t mQueued = 0;
  uint64_t mLevelEnd = 0;
  std::vector<Queued> mRound;
  std::vector<uint32_t> mRoundCodes;
  std::vector<uint32_t> mFirstNumbers;
  std::vector<uint64_t> mRangeSizes;
  uint64_t mNewItems = 0;
  uint32_t mNewStates = 0;

  // Expansion of this process's block of the round.
  std::vector<ExpandedState> mExpanded;
  std::string mTexts;  // of mExpanded, as the state file shows them
  std::vector<Transition> mTransitions;
  std::vector<std::string> mLabels;
  std::vector<std::string> mWrittenLabels;  // as the files show them
  std::vector<std::string> mLeaves;  // of the round's pruned successors, as the files show them
  std::unordered_map<std::string, uint32_t> mLabelIds;
  std::unordered_map<const std::string*, uint32_t> mLabelAt;
  // The ids of labels the step keeps, by their address.
  struct KeptLabel {
    const std::string* text = nullptr;
    uint32_t id = 0;
  };
  static const unsigned KEPT_LABEL_BITS = 10;
  std::vector<KeptLabel> mKeptLabels = std::vector<KeptLabel>(size_t(1) << KEPT_LABEL_BITS);
  uint32_t mSource = 0;    // the state under expansion
  uint32_t mPosition = 0;  // of its next transition
  Key mError = NO_KEY;
  uint64_t mErrorItem = 0;
  std::string mFaulty;
  bool mHasFaulty = false;
  int mStop = 0;

  // Successors arrived and not absorbed yet, in order of arrival (so that the entries and the
  // references of every sender keep that order): a ring of AHEAD.
  struct Arrival {
    int from;
    Key key;
    bool pruned;
    uint64_t hash;
  };
  static const size_t AHEAD = 8;
  std::vector<Arrival> mArrivals = std::vector<Arrival>(AHEAD);
  std::vector<uint32_t> mArrivalCodes;
  size_t mFirstArrival = 0;
  size_t mArrived = 0;

  // Successor batches.
  std::vector<std::string> mBatches;
  std::deque<InFlight> mInFlight;
  int mEnds = 0;
  std::string mReceived;

  SharedFiles mFiles;
  LevelChunks mChunks;
  LevelChunks mSending;  // the chunks of the round before, on their way to process 0
  uint64_t mSizes[4] = {0, 0, 0, 0};
  std::vector<MPI_Request> mChunkRequests;
  std::string mPieces;
  int mWriteError = 0;

  // Totals, as the single-process run keeps them.
  uint32_t mTotalNodes = 0;
  uint64_t mTotalTrans = 0;
  uint64_t mTotalPruned = 0;
  uint64_t mTotalDeadlock = 0;
  int mSpin = 0;

  uint64_t mRoundSize = ROUND;
  // State numbers go from 0 to mStateNumbers - 1, as in the single-process run. From the
  // round that gives the last one, the transitions from mNumbersFrom on are not counted.
  uint64_t mStateNumbers = explore::Counters::STATE_NUMBERS;
  Key mNumbersFrom = NO_KEY;
  // Entries of the seen-state table from this one on are the round's new states, in the order
  // of mPending.
  uint32_t mRoundEntries = 0;
  // Process 0's share of a round, in 1024ths of the others': smaller while it writes the
  // files, so that it is not the last of every round. Process 0 decides from its costs so
  // far (seconds of expansion per state expanded, of writing per state written).
  uint32_t mFirstShare = EVEN;
  double mExpandSeconds = 0, mWriteSeconds = 0;
  uint64_t mExpandedStates = 0, mWrittenStates = 0;
  bool mPhases = false;
  double mLap = 0;
  double mSpent[PHASES] = {0, 0, 0, 0};
  uint64_t mRounds = 0;
};

void Explorer::lap(Phase phase) {
  if (!mPhases) return;
  const double now = MPI_Wtime();
  mSpent[phase] += now - mLap;
  mLap = now;
}

// QUN_MPI_PHASES=1: each process's seconds per phase and its table, on standard error.
void Explorer::reportPhases() {
  if (!mPhases) return;
  std::fprintf(stderr,
               "process %d: expand %.2f s, wait %.2f s, number %.2f s, write %.2f s; %llu rounds, "
               "%zu owned states\n",
               mMe, mSpent[EXPAND], mSpent[WAIT], mSpent[NUMBER], mSpent[WRITE],
               static_cast<unsigned long long>(mRounds), mNumberOf.size());
  std::fflush(stderr);
}

// A successor of the state under expansion: an error one ends the expansion (and is neither
// recorded nor sent), any other goes to its owner.
bool Explorer::take(const StepSuccessor& s) {
  const uint32_t labelId = s.labelKept ? keptLabel(*s.label) : label(*s.label);
  if (s.error) {
    mError = makeKey(mSource, mPosition);
    mHasFaulty = s.flagged != nullptr;
    if (mHasFaulty) mFaulty = s.flagged;
    return false;
  }
  successor(labelId, s);
  ++mPosition;
  return true;
}

uint32_t Explorer::label(const std::string& text) {
  // The step keeps each label where it made it: most are found by their address.
  const auto known = mLabelAt.find(&text);
  if (known != mLabelAt.end() && mLabels[known->second] == text) return known->second;
  const uint32_t id = labelId(text);
  mLabelAt[&text] = id;
  return id;
}

uint32_t Explorer::keptLabel(const std::string& text) {
  KeptLabel& cached = mKeptLabels[(reinterpret_cast<uintptr_t>(&text) * 0x9E3779B97F4A7C15ull) >>
                                  (64 - KEPT_LABEL_BITS)];
  if (cached.text != &text) cached = KeptLabel{&text, label(text)};
  return cached.id;
}

uint32_t Explorer::labelId(const std::string& text) {
  auto it = mLabelIds.find(text);
  if (it != mLabelIds.end()) return it->second;
  const uint32_t id = static_cast<uint32_t>(mLabels.size());
  mLabels.push_back(text);
  mWrittenLabels.emplace_back();
  appendWithoutBreaks(mWrittenLabels.back(), text.c_str());
  mLabelIds.emplace(text, id);
  return id;
}

void Explorer::successor(uint32_t labelId, const StepSuccessor& s) {
  Transition t;
  t.key = makeKey(mSource, mPosition);
  t.label = labelId;
  t.pruned = s.pruned;
  if (s.pruned && s.flagged != nullptr) {
    t.leaf = static_cast<int32_t>(mLeaves.size());
    mLeaves.emplace_back();
    appendWithoutBreaks(mLeaves.back(), s.flagged);
  }
  t.owner = mProcesses == 1 ? 0 : ownerOf(mStep->ownerHash(s.codes), mProcesses);
  const int owner = t.owner;
  mTransitions.push_back(t);
  if (owner == mMe) {
    arrive(mMe, t.key, s.pruned, s.codes, s.hashed ? s.hash : mStep->prepare(s.codes));
    return;
  }
  std::string& b = mBatches[owner];
  if (b.empty()) b.push_back(0);
  put32(b, mSource);
  put32(b, mPosition);
  b.push_back(s.pruned ? 1 : 0);
  mBook->put(b, owner, s.codes);
  if (b.size() >= BATCH) sendBatch(owner, false);
}

void Explorer::arrive(int from, Key key, bool pruned, const uint32_t* codes, uint64_t hash) {
  const size_t parts = mStep->parts();
  if (mArrivalCodes.empty()) mArrivalCodes.resize(AHEAD * parts);
  if (mArrived == AHEAD) absorbArrival();
  const size_t slot = (mFirstArrival + mArrived++) % AHEAD;
  mArrivals[slot] = Arrival{from, key, pruned, hash};
  std::copy(codes, codes + parts,
            mArrivalCodes.begin() + static_cast<std::ptrdiff_t>(slot * parts));
}

void Explorer::absorbArrival() {
  const Arrival& a = mArrivals[mFirstArrival];
  absorb(a.from, a.key, a.pruned, &mArrivalCodes[mFirstArrival * mStep->parts()], a.hash);
  mFirstArrival = (mFirstArrival + 1) % AHEAD;
  --mArrived;
}

void Explorer::absorbArrivals() {
  while (mArrived > 0) absorbArrival();
}

void Explorer::absorb(int from, Key key, bool pruned, const uint32_t* codes, uint64_t hash) {
  bool isNew = false;
  if (mNumberOf.size() >= UINT32_MAX) fail("too many states for one process");
  const uint32_t entry = mStep->enter(codes, hash, isNew);
  const size_t parts = mStep->parts();
  if (isNew) {
    mNumberOf.push_back(UNKNOWN);
    Pending p;
    p.key = key;
    p.pruned = pruned;
    p.entry = entry;
    p.at = mPendingCodes.size();
    mPendingCodes.insert(mPendingCodes.end(), codes, codes + parts);
    mPending.push_back(p);
  } else if (entry >= mRoundEntries) {
    Pending& p = mPending[entry - mRoundEntries];
    // The smallest key is the single process's first discovery: its codes are the ones queued
    // (where states are told by their texts, another vector may spell the same one).
    if (key < p.key) {
      p.key = key;
      p.pruned = pruned;
      std::copy(codes, codes + parts, mPendingCodes.begin() + static_cast<std::ptrdiff_t>(p.at));
    }
  }
  mRefs[from].push_back(entry);
}

void Explorer::absorbBatch(int from, const std::string& batch) {
  const char* p = batch.data();
  const char* end = p + batch.size();
  if (p == end) return;
  if (*p++ != 0) ++mEnds;
  mCodes.resize(mStep->parts());
  while (p < end) {
    const uint32_t number = get32(p);
    const uint32_t position = get32(p);
    const bool pruned = *p++ != 0;
    const uint64_t hash = mBook->get(p, from, mCodes.data());
    mStep->prefetch(hash);
    arrive(from, makeKey(number, position), pruned, mCodes.data(), hash);
  }
}

void Explorer::sendBatch(int to, bool last) {
  std::string& b = mBatches[to];
  if (b.empty()) b.push_back(0);
  b[0] = last ? 1 : 0;
  mInFlight.emplace_back();
  InFlight& f = mInFlight.back();
  f.data.swap(b);
  b.clear();
  b.reserve(BATCH + 256);
  MPI_Isend(f.data.data(), static_cast<int>(f.data.size()), MPI_BYTE, to, TAG_SUCCESSORS, mComm,
            &f.request);
  unsigned waited = 0;
  while (mInFlight.size() > MAX_IN_FLIGHT) {
    int done = 0;
    MPI_Test(&mInFlight.front().request, &done, MPI_STATUS_IGNORE);
    if (done) {
      mInFlight.pop_front();
    } else {
      poll();  // keep receiving, or two full processes would wait on each other
      idle(waited);
    }
  }
}

void Explorer::receiveOne(const MPI_Status& status) {
  int count = 0;
  MPI_Get_count(&status, MPI_BYTE, &count);
  mReceived.resize(static_cast<size_t>(count));
  MPI_Recv(&mReceived[0], count, MPI_BYTE, status.MPI_SOURCE, TAG_SUCCESSORS, mComm,
           MPI_STATUS_IGNORE);
  absorbBatch(status.MPI_SOURCE, mReceived);
}

void Explorer::poll() {
  for (;;) {
    int flag = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, TAG_SUCCESSORS, mComm, &flag, &status);
    if (!flag) break;
    receiveOne(status);
  }
  while (!mInFlight.empty()) {
    int done = 0;
    MPI_Test(&mInFlight.front().request, &done, MPI_STATUS_IGNORE);
    if (!done) break;
    mInFlight.pop_front();
  }
}

// The round's exchange is over when every other process's last batch has come.
void Explorer::endExchange() {
  for (int r = 0; r < mProcesses; ++r)
    if (r != mMe) sendBatch(r, true);
  unsigned waited = 0;
  while (mEnds < mProcesses - 1) {
    MPI_Status status;
    int flag = 0;
    if (waitsInLibrary()) {
      MPI_Probe(MPI_ANY_SOURCE, TAG_SUCCESSORS, mComm, &status);
      flag = 1;
    } else {
      MPI_Iprobe(MPI_ANY_SOURCE, TAG_SUCCESSORS, mComm, &flag, &status);
    }
    if (flag) {
      receiveOne(status);
      waited = 0;
    } else {
      idle(waited);
    }
  }
  for (InFlight& f : mInFlight) waitFor(f.request);
  mInFlight.clear();
  mEnds = 0;
  absorbArrivals();
}

int Explorer::expanderOf(uint32_t number) const {
  for (int r = mProcesses - 1; r >= 0; --r)
    if (mRangeSizes[r] > 0 && number >= mFirstNumbers[r]) return r;
  return 0;
}

// The owners hand the states of the round, items [mTaken, mTaken + size), to the processes
// that expand them: contiguous blocks in queue order, one per process.
void Explorer::dealRound(uint64_t size) {
  std::vector<std::string> out(mProcesses);
  Received in;
  const uint64_t end = mTaken + size;
  while (!mHeld.empty() && mHeld.front().item < end) {
    const Held& h = mHeld.front();
    const int to = itemRank(h.item - mTaken, size, mProcesses, mFirstShare);
    std::string& b = out[to];
    put64(b, h.item);
    put32(b, h.number);
    mBook->put(b, to, codesOf(h));
    mHeld.pop_front();
  }
  exchange(mComm, mProcesses, out, in);
  mRound.clear();
  mRoundCodes.clear();
  const size_t parts = mStep->parts();
  for (int r = 0; r < mProcesses; ++r) {
    const char* p = in.begin(r);
    const char* stop = in.end(r);
    while (p < stop) {
      Queued q;
      q.item = get64(p);
      q.number = get32(p);
      q.at = mRoundCodes.size();
      mRoundCodes.resize(q.at + parts);
      mBook->get(p, r, &mRoundCodes[q.at]);
      mRound.push_back(q);
    }
  }
  std::sort(mRound.begin(), mRound.end(),
            [](const Queued& a, const Queued& b) { return a.item < b.item; });
}

// After the expansion: numbers the round's new states from their keys (every key of a later
// round is larger, so the numbers are final), queues them at their owners, and resolves the
// targets of the transitions.
Key Explorer::numberRound(Key cut, bool& outOfNumbers) {
  std::vector<Claim> claims = claimsOfRound(cut);
  uint64_t mine[2] = {0, 0};
  for (const Claim& c : claims) {
    ++mine[0];
    if (!c.pruned) ++mine[1];
  }
  // Every process's counts: the sum of those before this one, and of all.
  std::vector<uint64_t> all(2 * static_cast<size_t>(mProcesses));
  allgather(mine, all.data(), 2, MPI_UINT64_T, mComm);
  uint64_t before[2] = {0, 0}, total[2] = {0, 0};
  for (int r = 0; r < mProcesses; ++r)
    for (int v = 0; v < 2; ++v) {
      if (r < mMe) before[v] += all[2 * static_cast<size_t>(r) + v];
      total[v] += all[2 * static_cast<size_t>(r) + v];
    }
  const uint64_t left = mStateNumbers - mTotalNodes;
  numberClaims(claims, mTotalNodes + before[0], mQueued + before[1], mStateNumbers);
  mNewStates = static_cast<uint32_t>(std::min(total[0], left));
  mNewItems = total[1];
  if (mNumbersFrom == NO_KEY && total[0] >= left) cut = lastNumbers(claims, cut, outOfNumbers);

  // Both lists are in key order.
  size_t j = 0;
  for (const Claim& c : claims) {
    while (j < mTransitions.size() && mTransitions[j].key < c.key) ++j;
    if (j < mTransitions.size() && mTransitions[j].key == c.key) mTransitions[j].first = true;
  }
  queueNumbered(claims, cut);
  resolveTargets();
  return cut;
}

// The owners tell the discoverers of the round's new states their smallest keys.
std::vector<Claim> Explorer::claimsOfRound(Key cut) {
  std::vector<std::string> out(mProcesses);
  Received in;
  for (size_t i = 0; i < mPending.size(); ++i) {
    const Pending& p = mPending[i];
    if (p.key >= cut) continue;
    std::string& b = out[expanderOf(keySource(p.key))];
    put64(b, p.key);
    put32(b, static_cast<uint32_t>(i));
    b.push_back(p.pruned ? 1 : 0);
  }
  exchange(mComm, mProcesses, out, in);
  std::vector<Claim> claims;
  for (int r = 0; r < mProcesses; ++r) {
    const char* p = in.begin(r);
    const char* end = in.end(r);
    while (p < end) {
      Claim c;
      c.key = get64(p);
      c.slot = get32(p);
      c.pruned = *p++ != 0;
      c.owner = r;
      claims.push_back(c);
    }
  }
  return claims;
}

// The last number is given in this round: as in the single-process run, the run ends at the
// first transition after the one that took it, whether it leads to a new state or not.
Key Explorer::lastNumbers(const std::vector<Claim>& claims, Key cut, bool& outOfNumbers) {
  uint64_t last[2] = {0, 0}, lastAll[2] = {0, 0};  // key + 1 and item + 1 of the last claims
  for (const Claim& c : claims) {
    if (c.number == UNNUMBERED) continue;
    last[0] = std::max<uint64_t>(last[0], c.key + 1);
    if (!c.pruned) last[1] = std::max<uint64_t>(last[1], c.item + 1);
  }
  allreduce(last, lastAll, 2, MPI_UINT64_T, MPI_MAX, mComm);
  mNumbersFrom = lastAll[0];
  mNewItems = lastAll[1] == 0 ? 0 : lastAll[1] - mQueued;
  const Key first = firstTransitionFrom(mNumbersFrom);
  Key firstAll = NO_KEY;
  allreduce(&first, &firstAll, 1, MPI_UINT64_T, MPI_MIN, mComm);
  if (firstAll < cut) {
    cut = firstAll;
    outOfNumbers = true;
  }
  return cut;
}

// The discoverers tell the owners the numbers, and the owners queue the new states.
void Explorer::queueNumbered(const std::vector<Claim>& claims, Key cut) {
  std::vector<std::string> out(mProcesses);
  Received in;
  for (const Claim& c : claims) {
    std::string& b = out[c.owner];
    put32(b, c.slot);
    put32(b, c.number);
    put64(b, c.item);
  }
  exchange(mComm, mProcesses, out, in);
  const size_t heldBefore = mHeld.size();
  const size_t parts = mStep->parts();
  for (int r = 0; r < mProcesses; ++r) {
    const char* p = in.begin(r);
    const char* end = in.end(r);
    while (p < end) {
      const uint32_t slot = get32(p);
      const uint32_t number = get32(p);
      const uint64_t item = get64(p);
      const Pending& pending = mPending[slot];
      mNumberOf[pending.entry] = number;
      if (item == NO_KEY) continue;
      Held h;
      h.item = item;
      h.number = number;
      h.entry = pending.entry;
      // Most states wait as their table entry alone.
      const uint32_t* codes = &mPendingCodes[pending.at];
      mCodes.resize(parts);
      if (!mStep->codesOf(h.entry, mCodes.data()) ||
          !std::equal(codes, codes + parts, mCodes.begin()))
        h.codes.assign(codes, codes + parts);
      mHeld.push_back(std::move(h));
    }
  }
  // Every item of this round comes after those held already.
  std::sort(mHeld.begin() + static_cast<std::ptrdiff_t>(heldBefore), mHeld.end(),
            [](const Held& a, const Held& b) { return a.item < b.item; });
  // Found only after the error transition: not a state of the single-process run.
  for (const Pending& p : mPending)
    if (p.key >= cut) mNumberOf[p.entry] = UNKNOWN;
  mPending.clear();
  mPendingCodes.clear();
}

// Every process learns the target numbers of its transitions from their owners.
void Explorer::resolveTargets() {
  std::vector<std::string> out(mProcesses);
  Received in;
  for (int r = 0; r < mProcesses; ++r) {
    std::string& b = out[r];
    for (uint32_t entry : mRefs[r]) put32(b, mNumberOf[entry]);
    mRefs[r].clear();
  }
  exchange(mComm, mProcesses, out, in);
  std::vector<const char*> cursor(mProcesses);
  for (int r = 0; r < mProcesses; ++r) cursor[r] = in.begin(r);
  for (Transition& t : mTransitions) t.target = get32(cursor[t.owner]);
}

Key Explorer::firstTransitionFrom(Key from) const {
  if (from == NO_KEY) return NO_KEY;
  const auto it = std::lower_bound(mTransitions.begin(), mTransitions.end(), from,
                                   [](const Transition& t, Key k) { return t.key < k; });
  return it == mTransitions.end() ? NO_KEY : it->key;
}

// The chunks of the files that are not written at their offsets: the other processes send them
// without waiting and go on with the next round while process 0 appends them in process order.
void Explorer::writeChunks() {
  if (!mOutput || mFiles.allShared()) return;
  std::string* parts[4] = {&mChunks.aut, &mChunks.state, &mChunks.pruned, &mChunks.deadlock};
  for (int i = 0; i < 4; ++i)
    if (mFiles.shared(i)) parts[i]->clear();  // written at its offset already
  if (mMe != 0) {
    sendChunks();
    return;
  }
  for (int i = 0; i < 4; ++i) put(i, parts[i]->data(), parts[i]->size());
  for (int r = 1; r < mProcesses; ++r) {
    uint64_t sizes[4];
    receive(sizes, 4, MPI_UINT64_T, r, TAG_CHUNK, mComm);
    for (int i = 0; i < 4; ++i) {
      const uint64_t size = sizes[i];
      for (uint64_t at = 0; at < size; at += PIECE) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(PIECE, size - at));
        mPieces.resize(n);
        receive(&mPieces[0], static_cast<int>(n), MPI_BYTE, r, TAG_CHUNK, mComm);
        put(i, mPieces.data(), n);
      }
    }
  }
}

void Explorer::sendChunks() {
  sentChunks();
  mSending.aut.swap(mChunks.aut);
  mSending.state.swap(mChunks.state);
  mSending.pruned.swap(mChunks.pruned);
  mSending.deadlock.swap(mChunks.deadlock);
  std::string* parts[4] = {&mSending.aut, &mSending.state, &mSending.pruned, &mSending.deadlock};
  for (int i = 0; i < 4; ++i) mSizes[i] = parts[i]->size();
  mChunkRequests.emplace_back();
  MPI_Isend(mSizes, 4, MPI_UINT64_T, 0, TAG_CHUNK, mComm, &mChunkRequests.back());
  for (std::string* part : parts) {
    for (size_t at = 0; at < part->size(); at += PIECE) {
      const size_t n = std::min(PIECE, part->size() - at);
      mChunkRequests.emplace_back();
      MPI_Isend(part->data() + at, static_cast<int>(n), MPI_BYTE, 0, TAG_CHUNK, mComm,
                &mChunkRequests.back());
    }
  }
}

void Explorer::sentChunks() { waitAll(mChunkRequests); }

bool Explorer::writeFailed() const {
  if (!mOutput) return false;
  if (mFiles.failed()) return true;
  if (mMe != 0) return false;
  for (int i = 0; i < 4; ++i)
    if (fileOf(i) != nullptr && std::ferror(fileOf(i))) return true;
  return false;
}

void Explorer::progressLine(uint64_t count, uint64_t stored) {
  if (mMe != 0) return;
  std::printf("%c Count : %10llu [pruned : %10llu] [deadlocks : %10llu] [stored states: %10llu]\r",
              SPINNER[mSpin], static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(mTotalPruned),
              static_cast<unsigned long long>(mTotalDeadlock),
              static_cast<unsigned long long>(stored));
  mSpin = (mSpin + 1) % 4;
  std::fflush(stdout);
}

void Explorer::finish(Ending ending, uint64_t count, uint64_t stored) {
  sentChunks();
  int lost[SharedFiles::FILES] = {0, 0, 0, 0};
  if (mOutput) mFiles.settle(lost);
  lap(WRITE);
  reportPhases();
  if (mMe == 0) {
    std::printf(
        "* Count : %10llu [pruned : %10llu] [deadlocks : %10llu] [stored states: %10llu]\n",
        static_cast<unsigned long long>(count), static_cast<unsigned long long>(mTotalPruned),
        static_cast<unsigned long long>(mTotalDeadlock), static_cast<unsigned long long>(stored));
    std::printf("Final size : %u\n", static_cast<unsigned>(mTotalNodes));
    if (ending == Ending::Signal) std::printf("Exploration was interrupted by a signal.\n");
    if (ending == Ending::Numbers) std::printf("Exploration ran out of state numbers.\n");
    if (ending == Ending::Error) {
      std::printf("Exploration was interrupted because an error state was encountered!\n");
      if (mHasFaulty) std::printf("Faulty atom : %s\n", mFaulty.c_str());
    }
    FILE* f = mSched.aut_file;
    if (mOutput && f != nullptr && !std::ferror(f) && lost[0] == 0) {
      fpos_t pos;
      const bool saved = std::fgetpos(f, &pos) == 0;
      std::fseek(f, 0, SEEK_SET);
      std::fprintf(f, "des(0, %llu, %u)\n", static_cast<unsigned long long>(mTotalTrans),
                   static_cast<unsigned>(mTotalNodes));
      if (mWriteError == 0 && std::ferror(f)) mWriteError = errno;
      if (saved) std::fsetpos(f, &pos);
    }
    if (mOutput) explore::closeExplorationFiles(mSched, mWriteError, lost);
  }
  faulty_leaf = nullptr;
}

FILE* Explorer::fileOf(int i) const {
  FILE* const files[4] = {mSched.aut_file, mSched.state_file, mSched.pruned_paths,
                          mSched.deadlock_states};
  return files[i];
}

void Explorer::put(int i, const char* data, size_t n) {
  FILE* f = fileOf(i);
  if (f == nullptr) return;
  if (mFiles.shared(i)) {
    mFiles.write(i, mFiles.end(i), data, n, n);
    return;
  }
  std::fwrite(data, 1, n, f);
  if (mWriteError == 0 && std::ferror(f)) mWriteError = errno;
}

// Every process finds out which files it can write itself (before the first round).
void Explorer::openShared(bool sameHost) {
  FILE* files[SharedFiles::FILES] = {nullptr, nullptr, nullptr, nullptr};
  const std::string* names[SharedFiles::FILES] = {&mSched.mAutName, &mSched.mStateName,
                                                  &mSched.mPrunedName, &mSched.mDeadlockName};
  if (mMe == 0)
    for (int i = 0; i < SharedFiles::FILES; ++i) files[i] = fileOf(i);
  mFiles.open(mComm, mMe, files, names, sameHost);
}

// Stopped by a signal or out of numbers: the states queued and not expanded (those of the
// round given up or after the cut, and those waiting at their owners) are listed, in queue
// order, as the single-process run lists its queue.
void Explorer::writeQueue(Key cut) {
  std::string mine, text;
  const auto add = [&](uint64_t item, uint32_t number, const uint32_t* codes) {
    put64(mine, item);
    text.clear();
    mStep->recordText(codes, text);
    mChunks.state.clear();
    writeQueued(number, text, mChunks);
    putCount(mine, mChunks.state.size());
    mine += mChunks.state;
  };
  for (const Queued& q : mRound)
    if (cut == NO_KEY || q.number > keySource(cut)) add(q.item, q.number, &mRoundCodes[q.at]);
  for (const Held& h : mHeld) add(h.item, h.number, codesOf(h));
  mChunks.clear();
  gatherQueue(mine);
}

// Process 0 writes every process's part of the queue in queue order.
void Explorer::gatherQueue(const std::string& mine) {
  if (mine.size() > static_cast<size_t>(INT_MAX)) fail("the queue is too large to list");
  int size = static_cast<int>(mine.size());
  std::vector<int> sizes(mProcesses), at(mProcesses);
  MPI_Request request;
  MPI_Igather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, mComm, &request);
  waitFor(request);
  std::string all;
  if (mMe == 0) {
    size_t total = 0;
    for (int r = 0; r < mProcesses; ++r) {
      at[r] = static_cast<int>(total);
      total += static_cast<size_t>(sizes[r]);
      if (total > static_cast<size_t>(INT_MAX)) fail("the queue is too large to list");
    }
    all.resize(total);
  }
  MPI_Igatherv(mine.data(), size, MPI_BYTE, mMe == 0 ? &all[0] : nullptr, sizes.data(),
               at.data(), MPI_BYTE, 0, mComm, &request);
  waitFor(request);
  if (mMe != 0 || mSched.state_file == nullptr) return;
  std::vector<std::pair<uint64_t, std::pair<const char*, size_t>>> records;
  for (const char* p = all.data(); p < all.data() + all.size();) {
    const uint64_t item = get64(p);
    const size_t length = getCount(p);
    records.push_back({item, {p, length}});
    p += length;
  }
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& r : records) put(1, r.second.first, r.second.second);
}

// Every process starts the model and finds out whether it owns the initial state. False when
// the run ends there (an error in the initial state).
bool Explorer::start(int& status) {
  long long start[2] = {mMe == 0 && !mSched.disable_output ? 1 : 0,
                        static_cast<long long>(getpid())};
  broadcast(start, 2, MPI_LONG_LONG, 0, mComm);
  mOutput = start[0] != 0;
  char host[MPI_MAX_PROCESSOR_NAME + 1] = {0}, mine[MPI_MAX_PROCESSOR_NAME + 1] = {0};
  int length = 0;
  MPI_Get_processor_name(host, &length);
  std::memcpy(mine, host, sizeof host);
  broadcast(host, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, 0, mComm);
  const bool sameHost = std::strcmp(host, mine) == 0;
  relay_to = mMe != 0 && sameHost ? static_cast<pid_t>(start[1]) : 0;

  // Every process writes the state back; one of them says what did not read back.
  mStep = mSched.mTimeStep > 0 ? timedStep(mSched, mMe == 0, mProcesses == 1)
                                : untimedStep(mSched, mMe == 0);
  std::vector<uint32_t> codes;
  bool initialError = false;
  size_t missing = 0;
  mStep->initial(codes, initialError, mFaulty, missing);
  if (mMe == 0) reportMissing(missing);
  mHasFaulty = initialError && !mFaulty.empty();
  mBook.reset(new Codebook(*mStep, mProcesses, mMe));
  mNumberOf.assign(mStep->entries(), UNKNOWN);
  if (ownerOf(mStep->ownerHash(codes.data()), mProcesses) == mMe) {
    bool isNew = false;
    Held h;
    h.entry = mStep->enter(codes.data(), isNew);
    if (h.entry >= mNumberOf.size()) mNumberOf.resize(h.entry + 1, UNKNOWN);
    mNumberOf[h.entry] = 0;
    h.codes = codes;
    mHeld.push_back(std::move(h));
  }
  // The program writes the placeholder when it opens the file.
  if (mOutput && mMe == 0 && mSched.aut_file && std::ftell(mSched.aut_file) == 0)
    std::fprintf(mSched.aut_file, "%37s\n", "");
  if (mOutput) openShared(sameHost);
  mTotalNodes = 1;
  if (mTotalNodes >= mStateNumbers) mNumbersFrom = 0;
  mQueued = 1;
  mTaken = 0;
  mLevelEnd = 1;
  if (!initialError) return true;
  finish(Ending::Error, 0, 1);
  status = 0;
  return false;
}

// The round's states reach their expanders, and everyone learns where each range starts.
void Explorer::startRound(uint64_t size) {
  dealRound(size);
  ++mRounds;
  // Each range's first number and size, in one exchange.
  const uint64_t mine[2] = {mRound.empty() ? 0 : mRound.front().number, mRound.size()};
  std::vector<uint64_t> all(2 * static_cast<size_t>(mProcesses));
  allgather(mine, all.data(), 2, MPI_UINT64_T, mComm);
  mFirstNumbers.resize(mProcesses);
  mRangeSizes.resize(mProcesses);
  for (int r = 0; r < mProcesses; ++r) {
    mFirstNumbers[r] = static_cast<uint32_t>(all[2 * static_cast<size_t>(r)]);
    mRangeSizes[r] = all[2 * static_cast<size_t>(r) + 1];
  }
  mExpanded.clear();
  mTexts.clear();
  mTransitions.clear();
  mRoundEntries = static_cast<uint32_t>(mNumberOf.size());
  mLeaves.clear();
  mError = NO_KEY;
}

// This process's range of the round, in number order, as the single-process run expands it.
void Explorer::expandRound() {
  const double started = mMe == 0 ? MPI_Wtime() : 0;
  // The last round's chunks, a piece now and then.
  const size_t perState = mOutput ? mFiles.deferred() / std::max<size_t>(1, mRound.size()) + 1 : 0;
  size_t credit = 0;
  for (const Queued& q : mRound) {
    if (exploration_stop_signal != 0) {
      mStop = exploration_stop_signal;
      break;
    }
    ExpandedState record;
    record.number = q.number;
    const uint32_t* codes = &mRoundCodes[q.at];
    record.textAt = mTexts.size();
    if (mOutput) mStep->recordText(codes, mTexts);
    record.textSize = mTexts.size() - record.textAt;
    record.firstTransition = mTransitions.size();
    mSource = q.number;
    mPosition = 0;
    record.deadlock = !mStep->expand(codes, *this);
    if (record.deadlock) record.why = mStep->endingText();
    record.transitions = mTransitions.size() - record.firstTransition;
    mExpanded.push_back(std::move(record));
    // The state stands recorded, without transitions; the run ends there.
    if (mStep->stopped() != nullptr && mError == NO_KEY) mError = makeKey(q.number, 0);
    if (mError != NO_KEY) {
      mErrorItem = q.item;
      break;
    }
    poll();
    credit += perState;
    if (credit >= WRITE_PIECE) {
      mFiles.writeSome(credit);
      credit = 0;
    }
  }
  if (mOutput) mFiles.flush();
  if (mMe == 0) {
    mExpandSeconds += MPI_Wtime() - started;
    mExpandedStates += mExpanded.size();
  }
  lap(EXPAND);
  endExchange();
}

// After the exchange: the processes agree on how the round ends, number its new states and
// write its records. False when the run ends with it (`status`).
bool Explorer::endRound(int& lost, int& status) {
  // The first error transition, and the first transition once no number is left.
  const uint32_t share = mMe == 0 ? firstShare() : 0;
  // The last round's chunks are written by now: a failed one stops the run here, as if they
  // had been written when the round before ended.
  if (writeFailed()) lost = 1;
  const int stop = mStop != 0 ? mStop : exploration_stop_signal;
  // One exchange: the smallest of the cuts, and the largest of the flags as the smallest of
  // their complements.
  const uint64_t mine[5] = {mError, firstTransitionFrom(mNumbersFrom), ~static_cast<uint64_t>(stop),
                            ~static_cast<uint64_t>(lost), ~static_cast<uint64_t>(share)};
  uint64_t least[5];
  allreduce(mine, least, 5, MPI_UINT64_T, MPI_MIN, mComm);
  Key cut = std::min(least[0], least[1]);
  bool outOfNumbers = least[1] < least[0];
  const int agreed[3] = {static_cast<int>(~least[2]), static_cast<int>(~least[3]),
                         static_cast<int>(~least[4])};
  mFirstShare = static_cast<uint32_t>(agreed[2]);
  lap(WAIT);
  if (agreed[0] != 0 || agreed[1] != 0) {
    status = giveUp(agreed[0]);
    return false;
  }
  cut = numberRound(cut, outOfNumbers);
  lap(NUMBER);
  lost = recordRound(cut) ? 1 : 0;
  if (outOfNumbers) {
    if (mOutput) writeQueue(cut);
    finish(Ending::Numbers, mTaken, mQueued - mTaken);
    mSched.mEnding = Scheduler::ENDED_OUT_OF_NUMBERS;
    status = 0;
    return false;
  }
  if (cut != NO_KEY) {
    status = errorEnding(cut);
    return false;
  }
  if (mTaken == mLevelEnd) {
    if (mTaken != mQueued) progressLine(mTaken, mQueued - mTaken);
    mLevelEnd = mQueued;
  }
  return true;
}

// The round is given up, stopped by a signal (here or elsewhere) or because process 0 could
// not write: what was recorded before it stands, and the queue is listed as states found but
// not expanded.
int Explorer::giveUp(int signal) {
  if (signal != 0) {
    // Stopped elsewhere: the ending is that of a stop here, and its writes get the grace.
    if (exploration_stop_signal == 0) exploration_stop_signal = signal;
    explore::StopSignals::startGrace();
  }
  mPending.clear();
  mPendingCodes.clear();
  for (auto& r : mRefs) r.clear();
  mChunks.clear();
  if (signal == 0) {
    finish(Ending::Lost, mTaken, mQueued - mTaken);
    return 0;
  }
  if (mOutput) writeQueue(NO_KEY);
  finish(Ending::Signal, mTaken, mQueued - mTaken);
  mSched.mStopSignal = signal;
  return 128 + signal;
}

// Writes the round's records up to the cut and counts them. True when process 0 could not
// write them.
bool Explorer::recordRound(Key cut) {
  mChunks.clear();
  const LevelCounts counts =
      writeLevel(mExpanded, mTexts, mTransitions, mWrittenLabels, mLeaves, cut, mOutput, mChunks);
  // The counts, and the sizes of the chunks of the files that every process writes itself.
  std::string* chunks[4] = {&mChunks.aut, &mChunks.state, &mChunks.pruned,
                                  &mChunks.deadlock};
  const int VALUES = 8;
  uint64_t local[VALUES] = {counts.items, counts.transitions, counts.pruned, counts.deadlocks};
  for (int i = 0; i < 4; ++i) local[4 + i] = mOutput && mFiles.shared(i) ? chunks[i]->size() : 0;
  std::vector<uint64_t> all(static_cast<size_t>(VALUES) * mProcesses);
  MPI_Request request;
  MPI_Iallgather(local, VALUES, MPI_UINT64_T, all.data(), VALUES, MPI_UINT64_T, mComm, &request);
  waitFor(request);
  uint64_t sum[VALUES] = {0, 0, 0, 0, 0, 0, 0, 0}, before[VALUES] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < mProcesses; ++r)
    for (int v = 0; v < VALUES; ++v) {
      if (r < mMe) before[v] += all[static_cast<size_t>(r) * VALUES + v];
      sum[v] += all[static_cast<size_t>(r) * VALUES + v];
    }
  const double started = mMe == 0 ? MPI_Wtime() : 0;
  for (int i = 0; i < 4; ++i)
    if (mOutput && mFiles.shared(i))
      mFiles.defer(i, mFiles.end(i) + before[4 + i], *chunks[i], sum[4 + i]);
  writeChunks();
  if (mMe == 0 && mOutput) {
    mWriteSeconds += MPI_Wtime() - started;
    mWrittenStates += sum[0];
  }
  lap(WRITE);
  mTotalTrans += sum[1];
  mTotalPruned += sum[2];
  mTotalDeadlock += sum[3];
  mTotalNodes += mNewStates;
  mTaken += sum[0];
  mQueued += mNewItems;
  return writeFailed();
}

const uint32_t* Explorer::codesOf(const Held& h) {
  if (!h.codes.empty()) return h.codes.data();
  mCodes.resize(mStep->parts());
  mStep->codesOf(h.entry, mCodes.data());
  return mCodes.data();
}

// Process 0's next share: with c seconds per state expanded and w per state written, a share
// s (of the others' 1) evens the round when s c + w (s + P - 1) = c.
uint32_t Explorer::firstShare() const {
  // Writing its own chunks only, process 0 takes an even share.
  if (mOutput && mFiles.allShared()) return EVEN;
  if (mProcesses == 1 || mExpandedStates == 0 || mWrittenStates == 0) return mFirstShare;
  const double c = mExpandSeconds / static_cast<double>(mExpandedStates);
  const double w = mWriteSeconds / static_cast<double>(mWrittenStates);
  if (c <= 0) return mFirstShare;
  const double share = (c - w * (mProcesses - 1)) / (c + w);
  return static_cast<uint32_t>(std::max(EVEN / 16.0, std::min(1.0, share) * EVEN));
}

// The process that met the error first tells the others where and what it was.
int Explorer::errorEnding(Key cut) {
  int candidate = mError == cut ? mMe : mProcesses;
  int errorRank = 0;
  allreduce(&candidate, &errorRank, 1, MPI_INT, MPI_MIN, mComm);
  const std::string* stopped = mMe == errorRank ? mStep->stopped() : nullptr;
  uint64_t info[3] = {mErrorItem, mHasFaulty ? mFaulty.size() + 1 : 0, stopped != nullptr};
  broadcast(info, 3, MPI_UINT64_T, errorRank, mComm);
  if (info[2] != 0) {
    // The step cannot go on soundly from the state at the cut: the run stops there, its queue
    // listed, as the single-process run stops.
    if (stopped != nullptr) {
      std::fflush(stdout);
      std::fprintf(stderr, "qun: timed exploration stopped: %s\n", stopped->c_str());
      std::fflush(stderr);
    }
    if (mOutput) writeQueue(cut);
    finish(Ending::Stopped, info[0] + 1, mQueued - info[0] - 1);
    mSched.mEnding = Scheduler::ENDED_BOUND_GREW;
    return 0;
  }
  if (info[1] > 0) {
    mFaulty.resize(static_cast<size_t>(info[1] - 1));
    broadcast(&mFaulty[0], static_cast<int>(info[1] - 1), MPI_CHAR, errorRank, mComm);
  }
  mHasFaulty = info[1] > 0;
  finish(Ending::Error, info[0] + 1, mQueued - info[0] - 1);
  return 0;
}

int Explorer::run() {
  // Caught before process 0 tells the others anything, so that no stop is relayed to it
  // before it can take it.
  explore::StopSignals stop(mSched, relayStop);
  std::unique_ptr<RelayedStops> relayed(mMe == 0 ? new RelayedStops() : nullptr);
  int status = 0;
  if (!start(status)) return status;
  const bool limited = mSched.mSimLimit && mSched.mMaxSimLimit > 0;
  const uint64_t limit = limited ? static_cast<uint64_t>(mSched.mMaxSimLimit) : 0;
  int lost = 0;  // process 0 could not write a round
  mLap = MPI_Wtime();
  for (;;) {
    if (mTaken == mQueued) {
      finish(Ending::Done, mTaken, 0);
      return 0;
    }
    // The single-process run takes items up to the limit's and stops when it counts that one.
    if (limited && mTaken >= limit - 1) {
      const uint64_t stored = mQueued - mTaken;
      progressLine(limit, stored);
      if (mMe == 0) std::printf("\nState exploration limit size reached...\n");
      finish(Ending::Limit, limit, stored);
      return 0;
    }
    uint64_t size = std::min<uint64_t>(mRoundSize * static_cast<uint64_t>(mProcesses),
                                       mLevelEnd - mTaken);
    if (limited) size = std::min(size, limit - 1 - mTaken);
    startRound(size);
    expandRound();
    if (!endRound(lost, status)) return status;
  }
}

}  // namespace

int exploreDistributed(Scheduler& settings) {
  try {
    Explorer explorer(settings);
    return explorer.run();
  } catch (const std::runtime_error& e) {
    fail(e.what());
  }
  return 1;
}

}  // namespace qun
