// A hand-built model for exploration tests and one exploration of it into temporary files.
// Without GoogleTest, so that the fuzz targets use it too; explore-fixtures.hpp adds the
// console capture of the unit tests.
#ifndef QUN_TESTS_EXPLORE_MODEL_HPP
#define QUN_TESTS_EXPLORE_MODEL_HPP

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "component.hpp"
#include "port.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace explore_fixtures {

// An atom that walks through a list of texts, one step per execution of its port; the last
// text has no move. Alone, it restores the position of its text. Two walkers that step together
// over texts that may repeat restore as a pair (pairWith): the position taken is the first at
// which both have their texts.
class Walker : public Atom {
 public:
  Walker(const char* name, const Compound* holder, std::vector<std::string> texts)
      : Atom(name, holder), step(new Port("step", this)), mTexts(std::move(texts)) {
    addPort(step);
  }

  // Pairs this walker with lead, which comes before it among the components and so is
  // restored first.
  void pairWith(Walker* lead) {
    mLead = lead;
    lead->mLeads = true;
  }

  void initialize() override {
    mAt = 0;
    publish();
  }
  void execute(Port*) override {
    ++mAt;
    publish();
  }
  Node* getState() override { return new Leaf(new Atomleaf(mTexts[mAt].c_str())); }
  void setState(Node* s) override {
    const std::string t = static_cast<Leaf*>(s)->getAleaf()->getVal();
    if (mLeads) {
      // Only notes the candidates: the follower settles both.
      mMatches.clear();
      for (size_t i = 0; i < mTexts.size(); ++i)
        if (mTexts[i] == t) mMatches.push_back(i);
      return;
    }
    if (mLead != nullptr) {
      for (size_t i : mLead->mMatches)
        if (mTexts[i] == t) {
          mAt = mLead->mAt = i;
          break;
        }
      mLead->publish();
      publish();
      return;
    }
    for (size_t i = 0; i < mTexts.size(); ++i)
      if (mTexts[i] == t) mAt = i;
    publish();
  }

  Port* step;

 private:
  void publish() {
    step->mSynced = false;
    sync(1, step, static_cast<int>(mAt + 1 < mTexts.size()));
  }
  std::vector<std::string> mTexts;
  size_t mAt = 0;
  Walker* mLead = nullptr;
  bool mLeads = false;
  std::vector<size_t> mMatches;
};

struct Outcome {
  std::string console, aut, state, pruned, deadlock;
};

// Reads a temporary file from its start, then closes it; a file never opened reads empty.
inline std::string contents(FILE* f) {
  std::string s;
  if (f == nullptr) return s;
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
  std::fclose(f);
  return s;
}

// One exploration writing its four files into temporary files. traverse: 0 depth-first,
// 1 breadth-first. The observer flags are cleared before the run and once the files are read.
class Exploration {
 public:
  Exploration(Compound& top, int traverse) : mSched(&top, 0, false, 0, traverse, 0) {
    mSched.disable_output = false;
    mSched.aut_file = std::tmpfile();
    mSched.state_file = std::tmpfile();
    mSched.pruned_paths = std::tmpfile();
    mSched.deadlock_states = std::tmpfile();
    clearObservers();
  }
  ~Exploration() {
    if (!mRead) files();
  }
  Exploration(const Exploration&) = delete;
  Exploration& operator=(const Exploration&) = delete;

  void run() {
    if (mSched.traverse() == 0) {
      mSched.run_dfs_exploration();
    } else {
      mSched.run_bfs_exploration();
    }
  }

  // The files as written; the console is left empty. Once only: reading closes them.
  Outcome files() {
    mRead = true;
    Outcome r;
    r.aut = contents(mSched.aut_file);
    r.state = contents(mSched.state_file);
    r.pruned = contents(mSched.pruned_paths);
    r.deadlock = contents(mSched.deadlock_states);
    mSched.aut_file = mSched.state_file = mSched.pruned_paths = mSched.deadlock_states = nullptr;
    clearObservers();
    return r;
  }

 private:
  static void clearObservers() {
    global_prune = global_error = false;
    faulty_leaf = nullptr;
  }
  Scheduler mSched;
  bool mRead = false;
};

// The files of one exploration, its console output going wherever stdout goes.
inline Outcome exploreFiles(Compound& top, int traverse) {
  Exploration x(top, traverse);
  x.run();
  return x.files();
}

}  // namespace explore_fixtures

#endif
