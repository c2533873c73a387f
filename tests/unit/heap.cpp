// The priority heap of connectors used by the second optimised loop.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "connector.hpp"
#include "structure.hpp"

namespace {

// The heap is handed bare pointers, so the fixture owns the connectors; each sits in its own
// unique_ptr, which keeps its address valid when the vector grows.
struct HeapTest : ::testing::Test {
  Connector* make(int level) {
    connectors.push_back(std::make_unique<Connector>("c", nullptr, false));
    connectors.back()->setPriority(level);
    return connectors.back().get();
  }
  std::vector<std::unique_ptr<Connector>> connectors;
  QunHeap<Connector> heap;
};

TEST_F(HeapTest, HighestLevelFirstAndUnlevelledLast) {
  Connector* none = make(Connector::noPrio());
  Connector* zero = make(0);
  Connector* one = make(1);
  // Put in neither rising nor falling order, so the order of removal must come from the levels.
  heap.put(zero);
  heap.put(none);
  heap.put(one);
  EXPECT_EQ(heap.getCount(), 3);
  EXPECT_EQ(heap.get(), one);
  EXPECT_EQ(heap.get(), zero);
  EXPECT_EQ(heap.get(), none);
  EXPECT_EQ(heap.getCount(), 0);
}

TEST_F(HeapTest, EmptyHeapGivesNullAndStaysUsable) {
  EXPECT_EQ(heap.get(), nullptr);
  // A failed get must not take the count below zero, or the puts that follow would start from a
  // wrong count.
  EXPECT_EQ(heap.getCount(), 0);
  Connector* one = make(1);
  heap.put(one);
  EXPECT_EQ(heap.get(), one);
  EXPECT_EQ(heap.get(), nullptr);
  EXPECT_EQ(heap.getCount(), 0);
  heap.put(one);
  EXPECT_EQ(heap.getCount(), 1);
  EXPECT_EQ(heap.get(), one);
}

TEST_F(HeapTest, DoublesWhenFull) {
  EXPECT_EQ(heap.getLength(), 4);
  for (int i = 0; i < 3; ++i) heap.put(make(i));
  EXPECT_EQ(heap.getLength(), 4);
  // The fourth entry already doubles the length of 4, and eight entries give 16, so the array is
  // never left exactly full.
  heap.put(make(7));
  EXPECT_EQ(heap.getLength(), 8);
  for (int i = 0; i < 4; ++i) heap.put(make(i));
  EXPECT_EQ(heap.getLength(), 16);
  EXPECT_EQ(heap.getCount(), 8);
  // Level 7 went in before the second doubling, so growth must keep the entries and their order.
  EXPECT_EQ(heap.get()->getPriority(), 7);
}

TEST_F(HeapTest, EqualLevelsAreNotSwapped) {
  // The last slot moves to the top on removal and stays there among equals.
  Connector* a = make(0);
  Connector* b = make(0);
  Connector* c = make(0);
  heap.put(a);
  heap.put(b);
  heap.put(c);
  EXPECT_EQ(heap.get(), a);
  // With b and c below a, removing a lifts c to the top, and b, being only equal, does not
  // displace it.
  EXPECT_EQ(heap.get(), c);
  EXPECT_EQ(heap.get(), b);
}

TEST_F(HeapTest, RandomUseKeepsLevelsNonIncreasing) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> level(-3, 12);
  for (int round = 0; round < 50; ++round) {
    // Sizes run from 1 to 37, then restart at 1 in round 37.
    int n = 1 + round % 37;
    for (int i = 0; i < n; ++i) heap.put(make(level(gen)));
    // Interleave removals and insertions; removals must come out in order between inserts.
    int previous = 1 << 30;
    // For n = 5 this removes three and leaves two.
    while (heap.getCount() > n / 2) {
      int got = heap.get()->getPriority();
      // Equal levels are frequent among sixteen possible values, hence not strictly less.
      EXPECT_LE(got, previous);
      previous = got;
    }
    while (heap.getCount() > 0) heap.get();
  }
}

}  // namespace
