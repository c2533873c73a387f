// The single-process explorer's step and seen-state store behind the distributed driver's
// interface: a state is the vector of its atoms' text ids in this process's store, restored
// by difference from the state written before, and a successor leaves the step as the
// vector the incremental step keeps, without a tree, unless it is flagged or an atom has no
// plain text.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "distributed-step.hpp"
#include "internal/expansion-step.hpp"
#include "internal/state-store.hpp"
#include "part-hashes.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace qun {
namespace mpi {
namespace {

using explore::AtomText;
using explore::StateStore;
using explore::TextCode;

class UntimedStep : public DistributedStep {
 public:
  UntimedStep(Scheduler& s, bool warn)
      : mStep(s, mStore, mCounters), mWarn(warn), mHashes(*this) {
    // Reported where the successor is made, as one process does: the driver does the
    // initial state's on process 0.
    mStore.setQuiet(true);
  }

  size_t parts() const override { return mParts; }
  void initial(std::vector<uint32_t>& codes, bool& error, std::string& flagged,
               size_t& missing) override;
  const char* text(size_t part, uint32_t code) const override {
    return hasText(code) ? mStore.interned(part, code).text : nullptr;
  }
  uint32_t code(size_t part, const char* text) override { return mStore.intern(part, text); }
  TextHash ownerHash(const uint32_t* codes) override { return mHashes.owner(codes); }
  size_t entries() const override { return mStore.size(); }
  uint64_t share(size_t part, uint32_t code) override { return mHashes.field(part, code); }
  void prefetch(uint64_t hash) const override { mStore.prefetch(hash); }
  uint32_t enter(const uint32_t* codes, uint64_t hash, bool& isNew) override;
  bool expand(const uint32_t* codes, SuccessorSink& sink) override;
  bool codesOf(uint32_t entry, uint32_t* codes) override {
    return storedCodes(mStore, entry, mParts, codes);
  }

 private:
  // The codes of a snapshot's leaves, interning their texts.
  size_t codesOf(const Node* tree, std::vector<uint32_t>& out);
  Node* treeOf(const uint32_t* codes) const;
  Node* copyShape(const Node* shape, const uint32_t* codes, size_t& k) const;
  bool handOver(SuccessorSink& sink);

  StateStore mStore;
  explore::Counters mCounters;
  explore::ExpansionStep mStep;
  bool mWarn;
  size_t mParts = 0;
  std::unique_ptr<Node> mShape;  // the initial snapshot: every state's shape
  PartHashes mHashes;
  std::vector<uint32_t> mCodes;
  std::vector<AtomText> mAtomTexts;
  std::vector<TextCode> mTextCodes;
  std::string mFlagged;
};

[[noreturn]] void ownClasses() {
  throw std::runtime_error(
      "the model's state trees use node classes of its own; they cannot be sent between "
      "processes");
}

void UntimedStep::initial(std::vector<uint32_t>& codes, bool& error, std::string& flagged,
                          size_t& missing) {
  Node* initial = mStep.initialState(mWarn);
  mShape.reset(initial);
  error = global_error;
  if (error && faulty_leaf != nullptr && explore::textOf(faulty_leaf) != nullptr)
    flagged = explore::textOf(faulty_leaf);
  faulty_leaf = nullptr;
  mParts = 0;
  explore::visitLeaves(initial, [this](const Leaf*) { return ++mParts, true; });
  // A store that identifies by texts from the start still interns every atom's texts.
  mStore.internFor(mParts);
  mHashes.reset(mParts);
  mAtomTexts.assign(mParts, AtomText());
  mTextCodes.assign(mParts, TextCode());
  missing = codesOf(initial, codes);
}

size_t UntimedStep::codesOf(const Node* tree, std::vector<uint32_t>& out) {
  out.clear();
  size_t missing = 0;
  explore::visitLeaves(tree, [&](const Leaf* leaf) {
    if (out.size() == mParts) ownClasses();  // another shape than the initial state's
    if (leaf == nullptr) {
      ++missing;
      out.push_back(NO_CHILD);
    } else if (typeid(*leaf) != typeid(Leaf) ||
               (leaf->aleaf != nullptr && typeid(*leaf->aleaf) != typeid(Atomleaf))) {
      ownClasses();
    } else if (leaf->aleaf == nullptr) {
      out.push_back(NO_ATOMLEAF);
    } else if (leaf->aleaf->value == nullptr) {
      out.push_back(NO_VALUE);
    } else {
      out.push_back(mStore.intern(out.size(), leaf->aleaf->value));
    }
    return true;
  });
  if (out.size() != mParts) ownClasses();
  return missing;
}

Node* UntimedStep::treeOf(const uint32_t* codes) const {
  size_t k = 0;
  return copyShape(mShape.get(), codes, k);
}

Node* UntimedStep::copyShape(const Node* shape, const uint32_t* codes, size_t& k) const {
  if (shape == nullptr || shape->isLeaf()) {
    const uint32_t code = codes[k++];
    if (code == NO_CHILD) return nullptr;
    if (code == NO_ATOMLEAF) return new Leaf(nullptr);
    if (code == NO_VALUE) return new Leaf(new Atomleaf());
    return new Leaf(new Atomleaf(text(k - 1, code)));
  }
  const Nonleaf* from = static_cast<const Nonleaf*>(shape);
  std::unique_ptr<Nonleaf> tree(new Nonleaf(from->numChild));
  for (int i = 0; i < from->numChild; ++i) tree->setChild(nullptr, i);
  for (int i = 0; i < from->numChild; ++i)
    tree->setChild(copyShape(from->children[i], codes, k), i);
  return tree.release();
}

uint32_t UntimedStep::enter(const uint32_t* codes, uint64_t hash, bool& isNew) {
  // Entries are numbered as they come: the driver numbers the states.
  const uint32_t candidate = static_cast<uint32_t>(mStore.size());
  bool texts = true;
  for (size_t k = 0; k < mParts && texts; ++k) texts = hasText(codes[k]);
  // A part without a text leaves a vector that no text spells.
  if (!texts) mStore.stopVectors();
  if (mStore.byVectors()) return mStore.enter(codes, hash, candidate, isNew);
  for (size_t k = 0; k < mParts; ++k) {
    if (hasText(codes[k])) {
      const StateStore::Interned& t = mStore.interned(k, codes[k]);
      mAtomTexts[k] = AtomText{t.text, false};
      mTextCodes[k] = t.code;
    } else {
      mAtomTexts[k] = AtomText{nullptr, codes[k] == NO_CHILD};
      mTextCodes[k] = TextCode();
    }
  }
  return mStore.enter(mAtomTexts.data(), mTextCodes.data(), mParts, candidate, isNew);
}

bool UntimedStep::expand(const uint32_t* codes, SuccessorSink& sink) {
  bool texts = true;
  for (size_t k = 0; k < mParts && texts; ++k) texts = hasText(codes[k]);
  const bool byIds = texts && mStep.restoreIds(codes, false);
  std::unique_ptr<Node> tree(byIds ? nullptr : treeOf(codes));
  if (!byIds) mStep.restore(tree.get());
  Connector* legal = mStep.activate();
  if (legal == nullptr) return false;
  for (Connector* c = legal; c != nullptr; c = c->next()) {
    if (!explore::explorable(c)) continue;
    // Nothing installs another interaction between the activation and here: a transition
    // taken from its memo leaves the connector's evaluation valid.
    mStep.executeOnly(c, true);
    if (!handOver(sink)) break;
    if (byIds)
      mStep.restoreIds(codes, true);
    else
      mStep.restoreSource(tree.get());
  }
  return true;
}

// The successor kept by the step, to the sink: as the step's own vector when it can, else
// from its tree (which also points at the flagged leaf).
bool UntimedStep::handOver(SuccessorSink& sink) {
  StepSuccessor s;
  s.label = &mStep.label();
  s.labelKept = mStep.labelKept();
  s.error = global_error;
  s.pruned = global_prune;
  const uint32_t* ids = s.error || s.pruned ? nullptr : mStep.pendingIds();
  if (ids != nullptr) {
    s.codes = ids;
    s.hashed = true;
    s.hash = mStep.pendingHash();
    const bool more = sink.take(s);
    mStep.dropPending();
    return more;
  }
  Node* tree = mStep.successorTree();
  if (faulty_leaf != nullptr && explore::textOf(faulty_leaf) != nullptr) {
    mFlagged = explore::textOf(faulty_leaf);
    s.flagged = mFlagged.c_str();
  }
  if (!s.error) {
    for (size_t missing = codesOf(tree, mCodes); missing > 0; --missing)
      std::fputs("at least a library is not generated with explore option\n", stderr);
    std::fflush(stderr);
    s.codes = mCodes.data();
  }
  faulty_leaf = nullptr;
  delete tree;
  return sink.take(s);
}

}  // namespace

std::unique_ptr<DistributedStep> untimedStep(Scheduler& s, bool warn) {
  return std::unique_ptr<DistributedStep>(new UntimedStep(s, warn));
}

}  // namespace mpi
}  // namespace qun
