// Single-step execution: the random pick among listed connectors, and browsing along dotted
// paths over a small element tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "debug.hpp"
#include "scheduler.hpp"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(SinglestepChoose, DrawsOnlyConnectorsTheModelHasNotExcluded) {
  Connector first("first", nullptr, false);
  Connector excluded("excluded", nullptr, false);
  Connector last("last", nullptr, false);
  first.setNext(&excluded);
  excluded.setNext(&last);
  excluded.setDominated(true);

  Scheduler s(nullptr, 1, false, 1, 0, 0);
  s.mLegal = &first;
  std::srand(7);
  std::map<Connector*, int> hits;
  for (int i = 0; i < 3000; ++i) ++hits[s.choose()];
  // count() looks a key up without inserting it, unlike the [] below. With two connectors left,
  // 3000 draws give about 1500 each, so 1200 leaves ample room for chance.
  EXPECT_EQ(hits.count(&excluded), 0u);
  EXPECT_EQ(hits.count(nullptr), 0u);
  EXPECT_GT(hits[&first], 1200);
  EXPECT_GT(hits[&last], 1200);

  // With no connector left to draw, or with an empty list, choose() must return null instead of
  // drawing on.
  first.setDominated(true);
  last.setDominated(true);
  EXPECT_EQ(s.choose(), nullptr);
  s.mLegal = nullptr;
  EXPECT_EQ(s.choose(), nullptr);
}

// root (v = 1) > s (w = 2) > t (z = 3)
class Elmt : public QunDebugElmt {
 public:
  Elmt(Elmt* parent, std::map<std::string, std::string> values) : mParent(parent), mValues(values) {
    // The name arrays point into the keys of the member maps, which stay put as long as the map
    // does, and end with a null pointer. A copied Elmt would still point into its source.
    for (auto& v : mValues) mValueNames.push_back(const_cast<char*>(v.first.c_str()));
    mValueNames.push_back(nullptr);
  }
  // Rebuilds the whole array to drop the old terminator, so a pointer got earlier from
  // getSubElementsNames() may no longer be valid. The child is not owned.
  void add(const std::string& name, Elmt* child) {
    mSubs[name] = child;
    mSubNames.clear();
    for (auto& sub : mSubs) mSubNames.push_back(const_cast<char*>(sub.first.c_str()));
    mSubNames.push_back(nullptr);
  }
  char* getValue(char* name) override {
    auto it = mValues.find(name);
    return it == mValues.end() ? nullptr : &it->second[0];
  }
  QunDebugElmt* getSubElement(char* name) override {
    auto it = mSubs.find(name);
    return it == mSubs.end() ? nullptr : it->second;
  }
  char** getValuedElementNames() override { return mValueNames.data(); }
  // An element without children returns null here, whereas getValuedElementNames() gives at least
  // the terminator.
  char** getSubElementsNames() override { return mSubNames.empty() ? nullptr : mSubNames.data(); }
  QunDebugElmt* getParent() override { return mParent; }

 private:
  Elmt* mParent;
  std::map<std::string, std::string> mValues;
  std::map<std::string, Elmt*> mSubs;
  std::vector<char*> mValueNames;
  std::vector<char*> mSubNames;
};

class Browsing : public testing::Test {
 protected:
  Browsing() : root(nullptr, {{"v", "1"}}), s(&root, {{"w", "2"}}), t(&s, {{"z", "3"}}) {
    root.add("s", &s);
    s.add("t", &t);
  }
  // qunCurrentDebug is global and would otherwise still point at an element of this destroyed
  // fixture in the next test.
  ~Browsing() override { qunCurrentDebug = nullptr; }

  Elmt root, s, t;
  Scheduler sched{nullptr, 1, false, 1, 0, 0};
};

struct BrowseCase {
  char command;  // 'p' or 'c'
  const char* start;
  const char* path;
  const char* out;
  const char* err;
  const char* end;  // where the browsing position is afterwards
};

// Printing does not move the position. An error names the part that failed, not the whole path,
// and a failed move is dropped as a whole: s.q.t from root stays at root, not at s. Empty parts
// are skipped, so s..w reads as s.w. A - goes to the parent; going above the root ends the move
// without a message, so -.-.-.s from t stays at t although its first two steps reach root.
const BrowseCase kBrowseCases[] = {
    {'p', "root", "v", "v = 1\n", "", "root"},
    {'p', "root", "s.w", "s.w = 2\n", "", "root"},
    {'p', "root", "s.t.z", "s.t.z = 3\n", "", "root"},
    {'p', "s", "w", "w = 2\n", "", "s"},
    {'p', "root", "s..w", "s..w = 2\n", "", "root"},
    {'p', "root", "s.q", "", "q does not exist\n", "root"},
    {'p', "root", "q.w", "", "q does not exist\n", "root"},
    {'p', "root", "s.w.x", "", "w does not exist\n", "root"},
    {'p', "root", "w", "", "w does not exist\n", "root"},
    {'p', "root", ".", "", "", "root"},
    {'c', "root", "s.t", "", "", "t"},
    {'c', "root", "s.t.-", "", "", "s"},
    {'c', "t", "-.-", "", "", "root"},
    {'c', "t", "-.-.s", "", "", "s"},
    {'c', "root", "-", "", "", "root"},
    {'c', "t", "-.-.-.s", "", "", "t"},
    {'c', "s", "q", "", "q does not exist\n", "s"},
    {'c', "root", "s.q.t", "", "q does not exist\n", "root"},
    {'c', "s", ".", "", "", "s"},
};

TEST_F(Browsing, DottedPathsFromTheCurrentElement) {
  std::map<std::string, Elmt*> named{{"root", &root}, {"s", &s}, {"t", &t}};
  for (const BrowseCase& c : kBrowseCases) {
    SCOPED_TRACE(std::string(1, c.command) + " " + c.path + " from " + c.start);
    qunCurrentDebug = named[c.start];
    // The calls take a writable char*, so each row works on its own copy of the literal.
    std::string path = c.path;
    CaptureStdout();
    CaptureStderr();
    if (c.command == 'p')
      sched.displayElement(&path[0]);
    else
      sched.setCurrent(&path[0]);
    EXPECT_EQ(GetCapturedStdout(), c.out);
    EXPECT_EQ(GetCapturedStderr(), c.err);
    EXPECT_EQ(qunCurrentDebug, named[c.end]);
  }
}

TEST_F(Browsing, ListsSubElementsThenValues) {
  struct {
    Elmt* at;
    const char* out;
  } cases[] = {
      {&root, "SUBELEMENTS:\ns\nVALUES:\nv\n"},
      {&t, "SUBELEMENTS:\nVALUES:\nz\n"},  // no sub-element array at all
  };
  for (const auto& c : cases) {
    qunCurrentDebug = c.at;
    CaptureStdout();
    sched.displayList(nullptr);
    EXPECT_EQ(GetCapturedStdout(), c.out);
  }
}

TEST_F(Browsing, AbsentPathPrintsNothingToPrint) {
  qunCurrentDebug = &root;
  CaptureStderr();
  sched.displayElement(nullptr);
  EXPECT_EQ(GetCapturedStderr(), "nothing to print\n");
}

TEST_F(Browsing, EveryCommandReportsAModelWithoutBrowsingSupport) {
  qunCurrentDebug = nullptr;
  std::string path = "s";
  CaptureStdout();
  CaptureStderr();
  sched.displayList(nullptr);
  sched.displayElement(&path[0]);
  // The missing element is checked before the missing path, so this call reports the library line
  // too and not "nothing to print"; hence four equal lines.
  sched.displayElement(nullptr);
  sched.setCurrent(&path[0]);
  const std::string line = "at least a library is not generated with debug option\n";
  EXPECT_EQ(GetCapturedStderr(), line + line + line + line);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(qunCurrentDebug, nullptr);
}

// A root compound that is also a browsing element, as a generated model with browsing has.
class BrowsableRoot : public Compound, public QunDebugElmt {
 public:
  // The scheduler is handed a Compound pointer, so it has to find out at run time whether the
  // object has a browsing side as well.
  BrowsableRoot() : Compound("top", nullptr) {}
};

TEST(SinglestepDebug, StartsAtTheRootWhenItSupportsBrowsing) {
  BrowsableRoot browsable;
  Compound plain("top", nullptr);
  struct {
    Compound* root;
    QunDebugElmt* expected;
  } cases[] = {{&browsable, &browsable}, {&plain, nullptr}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    Scheduler s(c.root, 1, false, 1, 0, 0);
    // Starting from a non-null value shows that initDebugFct() stores null for the plain and the
    // absent root and does not just leave the global alone.
    qunCurrentDebug = &browsable;
    s.initDebugFct();
    EXPECT_EQ(qunCurrentDebug, c.expected);
  }
  qunCurrentDebug = nullptr;
}

}  // namespace
