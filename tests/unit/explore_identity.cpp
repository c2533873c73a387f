// Exploration identifies a state by its whole text: texts that differ in any character are
// different states, and texts equal after concatenation are one state however the atoms
// split them. And explorations whose files are open at the same time keep apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "explore-fixtures.hpp"
#include "port.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace {

using explore_fixtures::Walker;
using explore_fixtures::contents;
using explore_fixtures::explore;
using Files = explore_fixtures::Outcome;

std::string finalSize(const Files& r) {
  const std::string word = "Final size : ";
  const size_t at = r.console.find(word);
  if (at == std::string::npos) return "";
  const size_t from = at + word.size();
  return r.console.substr(from, r.console.find('\n', from) - from);
}

}  // namespace

// Texts close to one another in every way a compact key could confuse them: a letter with or
// without its comma, the same letters in another grouping, an empty text, characters outside
// the usual alphabet, a long text.
TEST(ExploreIdentity, TextsThatDifferAreDifferentStates) {
  const std::vector<std::string> bodies = {
      "T", "TT,", "T,", "F", "F,T", "", ",", "T,,", "0", "00", "-1", "1.500000", "/", "\xff",
      "T,F,", "TF,,", "T,F", "TF,F,", "F,F,F,F,F,F,F,", "F,F,F,F,F,F,F,F,", "T,T,T,T,",
      std::string(300, 'T'), std::string(301, 'T'), "ERRO"};
  const std::vector<std::string>& texts = bodies;
  for (int traverse : {0, 1}) {
    Compound top("top", nullptr);
    Walker* w = new Walker("w", &top, texts);
    top.mComponents.add(w);
    top.mConnectors.add(new Connector("c", &top, false, 1, w->step));
    const Files r = explore(top, traverse);
    EXPECT_EQ(finalSize(r), std::to_string(texts.size())) << traverse;
    std::string expected;
    for (size_t i = 0; i < texts.size(); ++i)
      expected += std::to_string(i) + " : " + texts[i] + "\n";
    EXPECT_EQ(r.state, expected) << traverse;
  }
}

// Two atoms step together, moving characters from one text to the other: the step leads
// back to the initial state when the whole text is the same.
TEST(ExploreIdentity, SplitsOfOneTextAreOneState) {
  struct Case {
    std::vector<std::string> left, right;
    int states;
  };
  const std::vector<Case> cases = {
      {{"T", "T,"}, {",F,#0", "F,#0"}, 1},
      {{"T,F", "T"}, {",", ",F,"}, 1},
      {{"/", "/1"}, {"12#0", "2#0"}, 1},
      {{"", "F"}, {"F", ""}, 1},
      // A character more, or one in another place.
      {{"T", "T,"}, {"F,#0", "F,#0,"}, 2},
      {{"T,", "T"}, {"F#0", ",F#"}, 2},
  };
  for (const Case& k : cases) {
    for (int traverse : {0, 1}) {
      Compound top("top", nullptr);
      Walker* a = new Walker("a", &top, k.left);
      Walker* b = new Walker("b", &top, k.right);
      top.mComponents.add(a);
      top.mComponents.add(b);
      top.mConnectors.add(new Connector("c", &top, false, 2, a->step, b->step));
      const Files r = explore(top, traverse);
      EXPECT_EQ(finalSize(r), std::to_string(k.states)) << k.left[0] << " " << traverse;
      EXPECT_EQ(r.state.substr(0, 4), "0 : ") << traverse;
    }
  }
}

// Two explorations write their files while the files of the other are still open: each set
// receives its own records, whole.
TEST(ExploreFiles, SetsOpenTogetherKeepTheirRecords) {
  std::vector<std::string> texts;
  for (int i = 0; i < 30; ++i) texts.push_back("state-" + std::to_string(i));
  Compound first("top", nullptr), second("top", nullptr);
  Walker* a = new Walker("a", &first, texts);
  first.mComponents.add(a);
  first.mConnectors.add(new Connector("c", &first, false, 1, a->step));
  Walker* b = new Walker("b", &second, {"x", "y"});
  second.mComponents.add(b);
  second.mConnectors.add(new Connector("d", &second, false, 1, b->step));

  std::vector<Scheduler*> runs;
  for (Compound* top : {&first, &second}) {
    Scheduler* sched = new Scheduler(top, 0, false, 0, top == &first ? 0 : 1, 0);
    sched->disable_output = false;
    sched->aut_file = std::tmpfile();
    sched->state_file = std::tmpfile();
    sched->pruned_paths = std::tmpfile();
    sched->deadlock_states = std::tmpfile();
    // Not captured: capturing flushes every stream, which would hide a shared buffer.
    if (top == &first) {
      sched->run_dfs_exploration();
    } else {
      sched->run_bfs_exploration();
    }
    runs.push_back(sched);
  }
  std::string expected;
  for (size_t i = 0; i < texts.size(); ++i)
    expected += std::to_string(i) + " : " + texts[i] + "\n";
  EXPECT_EQ(contents(runs[0]->state_file), expected);
  EXPECT_EQ(contents(runs[1]->state_file), "0 : x\n1 : y\n");
  EXPECT_EQ(contents(runs[1]->deadlock_states), "1\n");
  std::string path = "29 || ";
  for (int i = 0; i < 30; ++i) path += std::to_string(i) + ", ";
  EXPECT_EQ(contents(runs[0]->deadlock_states), path + " :: [[NULL]]\n");
  for (Scheduler* sched : runs) {
    std::fclose(sched->aut_file);
    std::fclose(sched->pruned_paths);
    sched->aut_file = sched->state_file = sched->pruned_paths = sched->deadlock_states = nullptr;
    delete sched;
  }
}

// Labels are looked up through a small table of those found lately, by a hash of their
// connector and ports: with many more connectors than the table has places, every one must
// still be named by its own label, each time it is taken.
TEST(ExploreFiles, ManyConnectorsKeepTheirOwnLabels) {
  const int connectors = 700;
  for (int traverse : {0, 1}) {
    Compound top("top", nullptr);
    Walker* w = new Walker("w", &top, {"a", "b", "c"});
    top.mComponents.add(w);
    for (int i = 0; i < connectors; ++i)
      top.mConnectors.add(new Connector(("c" + std::to_string(i)).c_str(), &top, false, 1, w->step));
    const Files r = explore(top, traverse);
    std::map<std::string, int> taken;
    size_t line = 0;
    for (size_t end; (end = r.aut.find('\n', line)) != std::string::npos; line = end + 1) {
      const std::string record = r.aut.substr(line, end - line);
      if (record.empty() || record[0] != '(') continue;  // the header's padding
      const size_t first = record.find(", "), last = record.rfind(", ");
      ++taken[record.substr(0, first) + "|" + record.substr(first + 2, last - first - 2)];
    }
    ASSERT_EQ(taken.size(), 2u * connectors) << traverse;
    for (int i = 0; i < connectors; ++i)
      for (const char* from : {"(0", "(1"})
        EXPECT_EQ(taken[std::string(from) + "|top/c" + std::to_string(i) + "/w:step"], 1)
            << traverse << " " << from << " " << i;
  }
}
