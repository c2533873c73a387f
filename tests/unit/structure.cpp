// Port sets and pointer arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "structure.hpp"

namespace {

BitVector setOf(std::vector<int> positions) {
  BitVector v;
  for (int p : positions) v.add(p);
  return v;
}

// Scans upward, so the result is sorted and an expected list must be written in ascending order to
// compare equal.
std::vector<int> positionsOf(const BitVector& v) {
  std::vector<int> out;
  for (int p = 0; p < 128; ++p)
    if (v.in(p)) out.push_back(p);
  return out;
}

std::string printed(const BitVector& v) {
  testing::internal::CaptureStdout();
  v.print();
  return testing::internal::GetCapturedStdout();
}

// Position 0 is printed leftmost and the string stops at the highest set position, so {0, 2} gives
// 101; the empty set still prints a single 0.
TEST(BitVector, ConstantsAndPrinting) {
  EXPECT_EQ(printed(BitVector::EMPTY), "[0] ");
  EXPECT_EQ(printed(BitVector::SINGLE), "[1] ");
  EXPECT_EQ(printed(setOf({0, 2})), "[101] ");
  EXPECT_EQ(printed(setOf({127})), "[" + std::string(127, '0') + "1] ");
  EXPECT_EQ(positionsOf(BitVector::SINGLE), std::vector<int>{0});
  EXPECT_TRUE(positionsOf(BitVector::EMPTY).empty());
}

TEST(BitVector, AddRemoveAcrossWords) {
  BitVector v(40);
  v.add(0);
  v.add(127);
  v.add(31);
  v.add(32);
  EXPECT_EQ(positionsOf(v), (std::vector<int>{0, 31, 32, 40, 127}));
  v.rem(32);
  v.rem(5);  // not set: no effect
  EXPECT_EQ(positionsOf(v), (std::vector<int>{0, 31, 40, 127}));
  EXPECT_NE(v.in(127), 0);
  EXPECT_EQ(v.in(126), 0);
}

struct ShiftCase {
  std::vector<int> before;
  bool left;
  int n;
  std::vector<int> after;
};

// Left shift moves members towards position 0 and right shift towards 127; whatever leaves the
// range is lost. With {64, 100} shifted right by 31, 64 becomes 95 and 100 would become 131, so
// only 95 remains.
TEST(BitVector, Shifts) {
  const ShiftCase cases[] = {
      {{5, 70}, true, 0, {5, 70}},     {{5, 70}, false, 0, {5, 70}},
      {{0}, true, 1, {}},              {{32}, true, 1, {31}},
      {{31}, false, 1, {32}},          {{127}, false, 1, {}},
      {{40, 100}, true, 31, {9, 69}},  {{64, 100}, false, 31, {95}},
      {{0, 1, 2}, true, 2, {0}},       {{33, 95, 96}, false, 5, {38, 100, 101}},
      // Counts beyond one word.
      {{5, 40, 127}, true, 32, {8, 95}}, {{5, 40, 127}, false, 64, {69, 104}},
      {{5, 127}, true, 127, {0}},        {{5, 127}, false, 128, {}},
      {{0, 100}, true, 70, {30}},
  };
  for (const ShiftCase& c : cases) {
    BitVector v = setOf(c.before);
    BitVector& r = c.left ? (v << c.n) : (v >> c.n);
    EXPECT_EQ(&r, &v);
    EXPECT_EQ(positionsOf(v), c.after) << (c.left ? "<< " : ">> ") << c.n;
  }
}

struct CompareCase {
  std::vector<int> a;
  std::vector<int> b;
  bool eq;
  bool subset;
  bool strict;
};

// The order is set inclusion, which is partial: {0, 2} and {0, 1} are unequal and neither contains
// the other, so a <= b being false does not mean b < a. {33} against {1} has the same bit offset
// in different words.
TEST(BitVector, Comparisons) {
  const CompareCase cases[] = {
      {{0, 2}, {0, 2}, true, true, false},    {{}, {3, 90}, false, true, true},
      {{}, {}, true, true, false},            {{0}, {0, 1}, false, true, true},
      {{0, 2}, {0, 1}, false, false, false},  {{0, 64}, {0, 1, 64}, false, true, true},
      {{127}, {0, 126}, false, false, false}, {{33}, {1}, false, false, false},
  };
  for (const CompareCase& c : cases) {
    BitVector a = setOf(c.a), b = setOf(c.b);
    EXPECT_EQ(a == b, c.eq);
    EXPECT_EQ(a != b, !c.eq);
    EXPECT_EQ(a <= b, c.subset);
    EXPECT_EQ(a < b, c.strict);
    EXPECT_EQ(b >= a, c.subset);
    EXPECT_EQ(b > a, c.strict);
  }
}

TEST(BitVector, PositionsOutsideTheRangeAreIgnored) {
  BitVector v(200);
  v.add(-1);
  v.add(128);
  EXPECT_TRUE(v == BitVector::EMPTY);
  EXPECT_EQ(v.in(128), 0);
  EXPECT_EQ(v.in(-5), 0);
  v.add(3);
  // 131 is 3 + 128, so a rem() that wrapped the position round would wrongly take out 3.
  v.rem(131);
  EXPECT_EQ(positionsOf(v), std::vector<int>{3});
}

TEST(BitVector, AndOr) {
  BitVector a = setOf({1, 33, 100}), b = setOf({33, 64, 100});
  BitVector u = a, i = a;
  EXPECT_EQ(&(u |= b), &u);
  EXPECT_EQ(&(i &= b), &i);
  EXPECT_EQ(positionsOf(u), (std::vector<int>{1, 33, 64, 100}));
  EXPECT_EQ(positionsOf(i), (std::vector<int>{33, 100}));
}

TEST(BitVector, Hash) {
  // Word sums modulo the base, with 32-bit wrap-around between words.
  EXPECT_EQ(BitVector::EMPTY.hash(511), 0u);
  EXPECT_EQ(BitVector::SINGLE.hash(511), 1u);
  EXPECT_EQ(setOf({32}).hash(511), 1u);
  EXPECT_EQ(setOf({0, 31}).hash(511), 17u);  // 2^31 + 1 = 17 (mod 511)
  BitVector all;
  for (int p = 0; p < 128; ++p) all.add(p);
  // A full word is 2^32 - 1, which is 31 modulo 511 because 2^32 leaves 32. Adding the next full
  // word to 31 wraps to 30, then 29, then 28.
  EXPECT_EQ(all.hash(511), 28u);  // 31, then three sums that each wrap to one less
  EXPECT_EQ(setOf({3}).hash(5), 3u);
}

// Counts its live instances.
struct Tracked {
  explicit Tracked(int* live) : live(live) { ++*live; }
  virtual ~Tracked() { --*live; }
  int* live;
};

// Each expected capacity after the first is the one before plus a third of it, rounded down, plus
// one: 4 + 1 + 1 = 6 and 34 + 11 + 1 = 46. Null pointers count as elements here.
TEST(Array, GrowthRule) {
  Array<Tracked, false> a(4);
  std::vector<int> capacities;
  Tracked* dummy = nullptr;
  for (int i = 0; i < 35; ++i) {
    a.add(dummy);
    capacities.push_back(a.m_size);
  }
  const int expected[] = {4, 6, 9, 13, 18, 25, 34, 46};
  int k = 0;
  // The right capacity after i + 1 additions is the first listed one that holds them, so growth
  // has to wait until the array is full: the fourth addition leaves 4, the fifth gives 6.
  for (int i = 0; i < 35; ++i) {
    while (i + 1 > expected[k]) ++k;
    EXPECT_EQ(capacities[i], expected[k]) << "after " << i + 1 << " additions";
  }
  EXPECT_EQ(a.count(), 35);
}

TEST(Array, KeepsOrderAndFindsMembers) {
  int live = 0;
  Tracked x(&live), y(&live), z(&live);
  Array<Tracked, false> a(4);
  for (int i = 0; i < 7; ++i) a.add(i % 2 == 0 ? &x : &y);
  EXPECT_EQ(a.count(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i], i % 2 == 0 ? &x : &y);
  EXPECT_TRUE(a.Belongs(&y));
  EXPECT_FALSE(a.Belongs(&z));
  EXPECT_FALSE(a.Belongs(nullptr));

  const Tracked* raw[] = {&z, &x};
  Array<Tracked, false> copied(2, raw);
  EXPECT_EQ(copied.count(), 2);
  EXPECT_EQ(copied[0], &z);
  copied.add(&y);
  EXPECT_EQ(copied[2], &y);
}

// The second template argument decides ownership: with false the elements outlive the array, with
// true its destructor deletes them. kept passes from the first array to the second, so it must not
// be deleted here as well.
TEST(Array, OwnershipOnDestruction) {
  int live = 0;
  Tracked* kept = new Tracked(&live);
  {
    Array<Tracked, false> borrowed(4);
    borrowed.add(kept);
  }
  EXPECT_EQ(live, 1);
  {
    Array<Tracked, true> owned(4);
    owned.add(kept);
    owned.add(nullptr);
    for (int i = 0; i < 5; ++i) owned.add(new Tracked(&live));
    EXPECT_EQ(live, 6);
  }
  EXPECT_EQ(live, 0);
}

TEST(Array, EmptyStart) {
  Array<Tracked, true> a(0);
  int live = 0;
  a.add(new Tracked(&live));
  a.add(new Tracked(&live));
  EXPECT_EQ(a.count(), 2);
  EXPECT_GE(a.m_size, 2);
}

}  // namespace

namespace {

// A key for the table: equal when the values are; counts live copies.
struct Key {
  Key(int v, unsigned bucket, int* live) : value(v), bucket(bucket), live(live) { ++*live; }
  Key(const Key& k) : value(k.value), bucket(k.bucket), live(k.live) { ++*live; }
  ~Key() { --*live; }
  unsigned int hash(unsigned int base) const { return bucket % base; }
  // Ignores bucket, so two keys meant to be equal must also be given the same bucket, or a lookup
  // would search a different chain.
  bool equal(const Key* other) const { return value == other->value; }
  Key* copy() const { return new Key(*this); }
  int value;
  unsigned bucket;
  int* live;
};

TEST(HashTable, StoresOneCopyPerKeyAndPurgesThem) {
  int live = 0;
  {
    HashTable<Key> table;
    EXPECT_EQ(table.count(), 0);
    // c has 7 + 511 = 518, which 511 buckets reduce to 7, so three distinct values share one chain
    // and only equal() tells them apart.
    Key a(1, 7, &live), b(2, 7, &live), c(3, 7 + 511, &live), again(1, 7, &live);
    Key* sa = table.store(&a);
    EXPECT_NE(sa, &a);
    EXPECT_EQ(sa->value, 1);
    Key* sb = table.store(&b);
    Key* sc = table.store(&c);  // same bucket once reduced
    EXPECT_EQ(table.count(), 3);
    EXPECT_EQ(table.store(&again), sa);
    EXPECT_EQ(table.store(&b), sb);
    EXPECT_EQ(table.count(), 3);
    // Newest first in the chain.
    EXPECT_EQ(table.m_entry[7]->m_elem, sc);
    // Four stack keys and three stored copies: storing an equal key again has left no extra copy
    // behind.
    EXPECT_EQ(live, 4 + 3);
    EXPECT_TRUE(table.remove(sb));
    // Only stored objects, by identity: keys equal to stored ones are not removed. Read
    // through a volatile pointer, so that an optimised build does not warn of the delete it
    // cannot prove unreachable for a stack object.
    Key* volatile probe = &b;
    EXPECT_FALSE(table.remove(probe));
    probe = &again;
    EXPECT_FALSE(table.remove(probe));
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(live, 4 + 2);
    // The chain ran c, b, a before b was removed from its middle, so finding a again shows that
    // the links were joined up.
    EXPECT_EQ(table.store(&again), sa);
  }
  EXPECT_EQ(live, 0);
}

// With 511 fixed buckets every element landed in chains 511 times as long as the table was
// large, and building a model was quadratic. The table grows with its load: every element stays
// found, chains stay short, removal still finds each one, and the count is kept.
TEST(HashTable, GrowsWithItsLoadAndKeepsEveryElement) {
  int live = 0;
  {
    HashTable<Key> table;
    const int n = 20000;
    std::vector<Key*> stored;
    for (int i = 0; i < n; ++i) {
      // The unsigned product wraps, and the odd multiplier keeps the buckets distinct while
      // spreading consecutive i. k dies at the end of each pass, so the table cannot rely on a
      // pointer to it.
      Key k(i, static_cast<unsigned>(i) * 2654435761u, &live);
      stored.push_back(table.store(&k));
    }
    EXPECT_EQ(table.count(), n);
    EXPECT_GE(table.buckets(), static_cast<unsigned>(n));
    EXPECT_EQ(table.buckets() & (table.buckets() + 1), 0u);  // 2^k - 1
    size_t longest = 0;
    for (unsigned b = 0; b < table.buckets(); ++b) {
      size_t length = 0;
      for (HashTable<Key>::Node* node = table.chain(b); node != nullptr; node = node->m_next)
        ++length;
      longest = std::max(longest, length);
    }
    EXPECT_LE(longest, 16u);
    for (int i = 0; i < n; ++i) {
      Key again(i, static_cast<unsigned>(i) * 2654435761u, &live);
      // Comparing with the pointer from the first store shows that growth keeps the stored objects
      // in place instead of copying them anew.
      ASSERT_EQ(table.store(&again), stored[i]) << i;
    }
    EXPECT_EQ(table.count(), n);
    for (int i = 0; i < n; i += 2) ASSERT_TRUE(table.remove(stored[i])) << i;
    EXPECT_EQ(table.count(), n / 2);
    EXPECT_EQ(live, n / 2);
  }
  EXPECT_EQ(live, 0);
}

}  // namespace
