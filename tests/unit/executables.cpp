// The view over one step's candidates: order, masks, marks and iterator moves.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "connector.hpp"
#include "executables.hpp"
#include "port.hpp"

namespace {

// Three legal connectors (the middle one without feasible interaction) and two internal
// ports: the view must see c0.i0, c0.i1, c2.i0, p0, p1 in that order.
class ViewTest : public ::testing::Test {
 protected:
  // Builds the chains by hand through the mNext links: connectors first, then each connector's
  // interactions, then the ports, and points the view at the two heads.
  void SetUp() override {
    for (int c = 0; c < 3; ++c) {
      connectors.push_back(std::make_unique<Connector>("c", nullptr, false));
    }
    addInteraction(0);
    addInteraction(0);
    addInteraction(2);
    for (int c = 0; c < 3; ++c) {
      Connector* conn = connectors[c].get();
      conn->mNext = c + 1 < 3 ? connectors[c + 1].get() : nullptr;
      conn->mFeasibleInter = nullptr;
    }
    for (auto& i : interactions) {
      Connector* conn = i->mConnector;
      // Walks to the last link so that interactions keep their creation order; for an empty list,
      // tail still points at mFeasibleInter itself. A new interaction must have a null mNext for
      // the list to end.
      Interaction** tail = &conn->mFeasibleInter;
      while (*tail != nullptr) tail = &(*tail)->mNext;
      *tail = i.get();
    }
    ports.push_back(std::make_unique<Port>("p0", static_cast<const Atom*>(nullptr)));
    ports.push_back(std::make_unique<Port>("p1", static_cast<const Atom*>(nullptr)));
    ports[0]->mNext = ports[1].get();
    view.initialize(connectors[0].get(), ports[0].get());
    // The expected visiting order, which the tests below index into.
    elements = {interactions[0].get(), interactions[1].get(), interactions[2].get(),
                ports[0].get(), ports[1].get()};
  }

  // The BitVector argument is the number of interactions made so far, so the three calls in SetUp
  // pass 0, 1 and 2.
  void addInteraction(int connector) {
    interactions.push_back(std::make_unique<Interaction>(
        connectors[connector].get(), BitVector(static_cast<int>(interactions.size()))));
  }

  // Collects what a walk under the mask reaches. Both ends need the same mask, because iterators
  // with different masks never compare equal and the loop would miss its end.
  std::vector<Executable*> visit(unsigned mask) {
    std::vector<Executable*> seen;
    for (Executables::iterator it = view.begin(mask); it != view.end(mask); ++it) {
      seen.push_back(*it);
    }
    return seen;
  }

  // These vectors own the objects; elements and view hold plain pointers into them.
  std::vector<std::unique_ptr<Connector>> connectors;
  std::vector<std::unique_ptr<Interaction>> interactions;
  std::vector<std::unique_ptr<Port>> ports;
  std::vector<Executable*> elements;
  Executables view;
};

TEST(ExecutablesEmpty, NothingToVisit) {
  Executables view;
  EXPECT_TRUE(view.begin() == view.end());
  EXPECT_TRUE(view.begin(0) == view.end(0));
  EXPECT_EQ(view.count(), 0u);
  EXPECT_EQ(view.count(0), 0u);
  EXPECT_EQ(view[0], nullptr);
  // Dereferencing the end iterator is defined here and yields null, which also lets indexing past
  // the end return null.
  EXPECT_EQ(*view.end(), nullptr);
}

TEST(ExecutablesEmpty, OnlyInternalPorts) {
  Port p("p", static_cast<const Atom*>(nullptr));
  Executables view;
  view.initialize(nullptr, &p);
  EXPECT_EQ(view.count(), 1u);
  EXPECT_EQ(view[0], &p);
  EXPECT_EQ(view[1], nullptr);
}

TEST_F(ViewTest, OrderSkipsConnectorsWithoutInteractions) {
  EXPECT_EQ(visit(Executables::ALL), elements);
  EXPECT_EQ(view.count(), 5u);
  for (unsigned i = 0; i < elements.size(); ++i) EXPECT_EQ(view[i], elements[i]) << i;
  EXPECT_EQ(view[5], nullptr);
  EXPECT_EQ(view[100], nullptr);
}

TEST_F(ViewTest, EmptyConnectorsAtBothEnds) {
  // A first connector without interactions and a last one too: nothing lost, nothing extra.
  Connector head("h", nullptr, false);
  Connector tail("t", nullptr, false);
  head.mFeasibleInter = nullptr;
  tail.mFeasibleInter = nullptr;
  head.mNext = connectors[0].get();
  connectors[2]->mNext = &tail;
  tail.mNext = nullptr;
  // The view starts from the connector it was given, so it must be initialized again to begin at
  // head.
  view.initialize(&head, ports[0].get());
  EXPECT_EQ(visit(Executables::ALL), elements);
}

struct MaskCase {
  unsigned mask;
  std::vector<int> visible;  // indices into elements
};

class ViewMaskTest : public ViewTest, public ::testing::WithParamInterface<MaskCase> {};

// Marks: element 0 bit 1, element 2 bit 0, element 3 bit 5; element 4 is dominated.
TEST_P(ViewMaskTest, VisibleUnderMask) {
  // An element is visible when it is not dominated and shares no bit with the mask. Mask 31 hides
  // marks 2 and 1 but not 32, which leaves elements 1 and 3; mask 0 hides only the dominated
  // element.
  elements[0]->mMark = 2;
  elements[2]->mMark = 1;
  elements[3]->mMark = 32;
  elements[4]->mDominated = true;
  std::vector<Executable*> expected;
  for (int i : GetParam().visible) expected.push_back(elements[i]);
  EXPECT_EQ(visit(GetParam().mask), expected);
  EXPECT_EQ(view.count(GetParam().mask), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Masks, ViewMaskTest,
                         ::testing::Values(MaskCase{0, {0, 1, 2, 3}}, MaskCase{1, {0, 1, 3}},
                                           MaskCase{2, {1, 2, 3}}, MaskCase{3, {1, 3}},
                                           MaskCase{31, {1, 3}},
                                           MaskCase{Executables::ALL, {1}}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores, so the full mask gets a word of its own.
                           return info.param.mask == Executables::ALL
                                      ? std::string("All")
                                      : "Mask" + std::to_string(info.param.mask);
                         });

TEST_F(ViewTest, DominatedUntouchedByMarkAllAndUnmarkAll) {
  elements[1]->mDominated = true;
  elements[1]->mMark = 4;
  view.markAll(3);
  for (int i : {0, 2, 3, 4}) EXPECT_EQ(elements[i]->mMark, 3u) << i;
  EXPECT_EQ(elements[1]->mMark, 4u);
  // Without an argument every mark bit is cleared, yet the dominated element keeps its 4.
  view.unmarkAll();
  for (int i : {0, 2, 3, 4}) EXPECT_EQ(elements[i]->mMark, 0u) << i;
  EXPECT_EQ(elements[1]->mMark, 4u);
}

TEST_F(ViewTest, UnmarkAllClearsOnlyTheGivenBits) {
  for (Executable* e : elements) e->mMark = 3;
  // Clearing bit 2 from mark 3 leaves 1.
  view.unmarkAll(2);
  for (Executable* e : elements) EXPECT_EQ(e->mMark, 1u);
  // Marked elements are reached even though the full mask hides them.
  view.unmarkAll();
  for (Executable* e : elements) EXPECT_EQ(e->mMark, 0u);
}

TEST_F(ViewTest, MarkAndUnmarkOneElement) {
  Executables::iterator it = view.begin();
  it += 3;
  view.mark(it, 6);
  EXPECT_EQ(elements[3]->mMark, 6u);
  view.unmark(it, 2);
  EXPECT_EQ(elements[3]->mMark, 4u);
  // The remaining mark 4 hides the element under the full mask, giving 4 visible, but 4 & 3 is 0,
  // so mask 3 still shows all five.
  EXPECT_EQ(view.count(), 4u);
  EXPECT_EQ(view.count(3), 5u);
}

TEST_F(ViewTest, MarkingWhileIteratingKeepsTheWalk) {
  std::vector<Executable*> seen;
  for (Executables::iterator it = view.begin(1); it != view.end(1); ++it) {
    seen.push_back(*it);
    // The mark hides the current element from its own mask, so the increment must go on from an
    // element that is no longer visible.
    view.mark(it, 1);
  }
  EXPECT_EQ(seen, elements);
  EXPECT_EQ(view.count(), 0u);
  EXPECT_EQ(view[0], nullptr);
}

TEST_F(ViewTest, IteratorMoves) {
  struct Move {
    int n;
    int expected;  // index into elements, -1 for the end
  };
  // Zero and negative distances leave the iterator in place; moving past the last element, by 5 or
  // by 9, stops at the end.
  const Move moves[] = {{0, 0}, {-1, 0}, {1, 1}, {2, 2}, {4, 4}, {5, -1}, {9, -1}};
  for (const Move& m : moves) {
    Executables::iterator it = view.begin();
    it += m.n;
    if (m.expected < 0) {
      EXPECT_TRUE(it == view.end()) << m.n;
    } else {
      EXPECT_EQ(*it, elements[m.expected]) << m.n;
    }
  }
  Executables::iterator last = view.end();
  ++last;
  EXPECT_TRUE(last == view.end());
}

TEST_F(ViewTest, IteratorsCompareTheirMasks) {
  // No element is marked, so both iterators stand on the same one and differ only in their masks.
  EXPECT_TRUE(view.begin(1) != view.begin(3));
  EXPECT_TRUE(view.end(1) != view.end(3));
  Executables::iterator a = view.begin(1);
  Executables::iterator b = a;
  EXPECT_TRUE(a == b);
  ++b;
  EXPECT_TRUE(a != b);
  a = b;
  EXPECT_TRUE(a == b);
  // Self-assignment must keep the position, which is element 1 since a was copied from the
  // advanced b.
  a = a;
  EXPECT_EQ(*a, elements[1]);
}

TEST_F(ViewTest, ReinitializeRepointsTheView) {
  // Starting at the third connector with no ports leaves only its single interaction, elements[2].
  view.initialize(connectors[2].get(), nullptr);
  EXPECT_EQ(view.count(), 1u);
  EXPECT_EQ(view[0], elements[2]);
  view.setInternals(ports[1].get());
  EXPECT_EQ(view.internals(), ports[1].get());
  EXPECT_EQ(view.count(), 2u);
  view.setConnector(nullptr);
  EXPECT_EQ(view.connector(), nullptr);
  // With no connector left, index 0 falls through to the internal ports, which now start at p1.
  EXPECT_EQ(view[0], elements[4]);
}

}  // namespace
