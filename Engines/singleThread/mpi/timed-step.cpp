// The single-process timed explorer's step behind the distributed driver's interface: a state
// is its fields (each atom's text id, then one per clock), ids of this process's store, and
// the driver sees the clocks' texts as parts like the atoms'.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "distributed-step.hpp"
#include "internal/state-store.hpp"
#include "internal/timed-explore.hpp"
#include "part-hashes.hpp"
#include "scheduler.hpp"

namespace qun {
namespace mpi {
namespace {

using explore::TimedFields;

class TimedStep : public DistributedStep {
 public:
  TimedStep(std::unique_ptr<TimedFields> fields, bool alone)
      : mFields(std::move(fields)), mAlone(alone), mHashes(*this) {}

  size_t parts() const override { return mParts; }
  void initial(std::vector<uint32_t>& codes, bool& error, std::string& flagged,
               size_t& missing) override {
    missing = 0;
    if (!mFields->initialState(codes, error, flagged))
      throw std::runtime_error(
          "the distributed timed exploration needs the vector road (snapshots of one plain "
          "text per atom, QUN_EXPLORE not full): run the model's own program for it");
    mParts = codes.size();
    mHashes.reset(mParts);
    mGrowths = mFields->boundGrowths();
  }
  const char* text(size_t part, uint32_t code) const override {
    return mFields->text(part, code);
  }
  uint32_t code(size_t part, const char* text) override { return mFields->code(part, text); }
  TextHash ownerHash(const uint32_t* codes) override { return mHashes.owner(codes); }
  size_t entries() const override { return mFields->store().size(); }
  uint32_t enter(const uint32_t* codes, uint64_t, bool& isNew) override {
    return mFields->enter(codes, isNew);
  }
  bool codesOf(uint32_t entry, uint32_t* codes) override {
    return storedCodes(mFields->store(), entry, mParts, codes);
  }
  bool expand(const uint32_t* codes, SuccessorSink& sink) override;
  const char* endingText() const override { return mEnding; }
  const std::string* stopped() const override {
    if (!mFields->problem().empty()) return &mFields->problem();
    return mStop.empty() ? nullptr : &mStop;
  }

 private:
  std::unique_ptr<TimedFields> mFields;
  bool mAlone;
  size_t mParts = 0;
  uint64_t mGrowths = 0;
  std::string mStop;  // why the run stops, when the step sees it alone
  const char* mEnding = nullptr;
  PartHashes mHashes;
  std::vector<TimedFields::Successor> mMoves;
};

bool TimedStep::expand(const uint32_t* codes, SuccessorSink& sink) {
  const TimedFields::Ending ending = mFields->expand(codes, mMoves);
  // Another process may have made states with the clock's old bound meanwhile: they would not
  // be those of the single process.
  if (!mAlone && mStop.empty() && mFields->boundGrowths() != mGrowths)
    mStop = mFields->lastGrowth() +
            " after the initial state; on several processes every bound must be known from "
            "the initial state on: run it on one process";
  if (stopped() != nullptr) return true;
  mEnding = ending == TimedFields::URGENCY ? "urgency violated" : nullptr;
  if (ending != TimedFields::NONE) return false;
  for (const TimedFields::Successor& m : mMoves) {
    StepSuccessor s;
    s.label = m.label;
    s.codes = m.error ? nullptr : m.ids;
    s.pruned = m.prune;
    s.error = m.error;
    s.flagged = m.flagged;
    if (!sink.take(s)) break;
  }
  return true;
}

// A model without clock nor constraint: explored untimed, as the single process does, with
// the timed model kept for the run (the model was first initialised on its clock).
class UntimedInstead : public DistributedStep {
 public:
  UntimedInstead(std::unique_ptr<TimedFields> timed, std::unique_ptr<DistributedStep> untimed)
      : mTimed(std::move(timed)), mStep(std::move(untimed)) {}
  size_t parts() const override { return mStep->parts(); }
  void initial(std::vector<uint32_t>& codes, bool& error, std::string& flagged,
               size_t& missing) override {
    mStep->initial(codes, error, flagged, missing);
  }
  const char* text(size_t part, uint32_t code) const override { return mStep->text(part, code); }
  uint32_t code(size_t part, const char* text) override { return mStep->code(part, text); }
  TextHash ownerHash(const uint32_t* codes) override { return mStep->ownerHash(codes); }
  size_t entries() const override { return mStep->entries(); }
  uint64_t share(size_t part, uint32_t code) override { return mStep->share(part, code); }
  void prefetch(uint64_t hash) const override { mStep->prefetch(hash); }
  uint32_t enter(const uint32_t* codes, uint64_t hash, bool& isNew) override {
    return mStep->enter(codes, hash, isNew);
  }
  bool codesOf(uint32_t entry, uint32_t* codes) override { return mStep->codesOf(entry, codes); }
  bool expand(const uint32_t* codes, SuccessorSink& sink) override {
    return mStep->expand(codes, sink);
  }

 private:
  std::unique_ptr<TimedFields> mTimed;
  std::unique_ptr<DistributedStep> mStep;
};

}  // namespace

std::unique_ptr<DistributedStep> timedStep(Scheduler& s, bool warn, bool alone) {
  std::unique_ptr<TimedFields> fields(new TimedFields(s, s.mTimeStep));
  if (fields->initialize())
    return std::unique_ptr<DistributedStep>(new TimedStep(std::move(fields), alone));
  if (warn) explore::noClockNotice();
  return std::unique_ptr<DistributedStep>(
      new UntimedInstead(std::move(fields), untimedStep(s, warn)));
}

}  // namespace mpi
}  // namespace qun
