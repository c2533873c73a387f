// The memo of transitions answers only for the very transition it saw: the part of a key
// that names an interaction tells every port set (and none) apart, in one length per
// connector, and the table finds every record it holds, however often it grew.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "internal/transition-memo.hpp"
#include "model-fixtures.hpp"

namespace {

using explore::MemoById;
using explore::TransitionMemo;

TEST(TransitionMemo, EachInteractionOfAConnectorHasAKeyOfItsOwnAndOneLength) {
  std::unique_ptr<fixture::TestCompound> top(new fixture::TestCompound("top", nullptr));
  fixture::TestAtom* a = new fixture::TestAtom("a", top.get());
  fixture::TestAtom* b = new fixture::TestAtom("b", top.get());
  fixture::TestConnector& c =
      *new fixture::TestConnector("c", top.get(), false, a->port("p"), b->port("q"));
  BitVector first, second, both;
  first.add(0);
  second.add(1);
  both.add(0);
  both.add(1);
  const Interaction* cases[] = {nullptr, Interaction::Create(&c, BitVector::EMPTY),
                                Interaction::Create(&c, first), Interaction::Create(&c, second),
                                Interaction::Create(&c, both)};
  std::set<TransitionMemo::Key> keys;
  size_t length = 0;
  for (const Interaction* inter : cases) {
    TransitionMemo::Key key;
    TransitionMemo::addInteraction(key, &c, inter);
    if (length == 0) length = key.size();
    EXPECT_EQ(key.size(), length) << "a key part whose length varies could run into the next";
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), sizeof(cases) / sizeof(cases[0]));
}

// A connector of more ports than a word: ports on either side of a word's end, the last
// one, and none, each give a key of their own.
template <size_t... I>
fixture::TestConnector* connectorOf(fixture::TestCompound* top, fixture::TestAtom* a,
                                    std::index_sequence<I...>) {
  return new fixture::TestConnector("wide", top, false, ((void)I, a->port("p"))...);
}

TEST(TransitionMemo, PortsPastTheFirstWordKeepTheirKeysApart) {
  std::unique_ptr<fixture::TestCompound> top(new fixture::TestCompound("top", nullptr));
  fixture::TestAtom* a = new fixture::TestAtom("a", top.get());
  fixture::TestConnector& c = *connectorOf(top.get(), a, std::make_index_sequence<40>());
  const std::vector<std::vector<int>> sets = {{}, {0}, {31}, {32}, {39}, {31, 32}, {0, 39}};
  std::set<TransitionMemo::Key> keys;
  for (const std::vector<int>& ports : sets) {
    BitVector s;
    for (int p : ports) s.add(p);
    TransitionMemo::Key key;
    TransitionMemo::addInteraction(key, &c, Interaction::Create(&c, s));
    EXPECT_EQ(key.size(), 3u) << "one word for the mark, two for 40 ports";
    keys.insert(key);
  }
  TransitionMemo::Key none;
  TransitionMemo::addInteraction(none, &c, nullptr);
  keys.insert(none);
  EXPECT_EQ(keys.size(), sets.size() + 1);
}

TEST(TransitionMemo, EveryRecordIsFoundAfterTheTableGrew) {
  TransitionMemo memo;
  const uint32_t n = 5000;
  for (uint32_t i = 0; i < n; ++i) memo.remember({1, i, i * 7}, {i + 1, i + 2});
  EXPECT_EQ(memo.size(), n);
  EXPECT_EQ(memo.values(), 2u);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t* after = memo.find({1, i, i * 7});
    ASSERT_NE(after, nullptr) << i;
    EXPECT_EQ(after[0], i + 1);
    EXPECT_EQ(after[1], i + 2);
  }
  // Keys close to those held, and one of another length, are not seen.
  const std::vector<TransitionMemo::Key> unseen = {{1, 3, 22}, {0, 3, 21}, {1, n, n * 7}, {1, 3}};
  for (const TransitionMemo::Key& k : unseen) EXPECT_EQ(memo.find(k), nullptr);
  memo.remember({1, 3}, {9, 9});
  EXPECT_EQ(memo.find({1, 3}), nullptr) << "a memo keeps the lengths of its first record";
}

// By one atom's id or by two: each record is found after the tables grew, ids next to those
// held are not, and each port set keeps its own records.
TEST(MemoById, EveryRecordIsFoundByItsIdsAndPortSet) {
  for (size_t atoms = 1; atoms <= MemoById::MAX_ATOMS; ++atoms) {
    SCOPED_TRACE(atoms);
    MemoById memo;
    const int one = memo.tableOf(1), other = memo.tableOf(3);
    ASSERT_GE(one, 0);
    ASSERT_GE(other, 0);
    EXPECT_NE(one, other);
    EXPECT_EQ(memo.tableOf(1), one) << "a port set keeps its table";
    const uint32_t n = 3000;
    auto before = [atoms](uint32_t i) {
      return std::vector<uint32_t>{atoms == 1 ? 3 * i : i % 50, i / 50};
    };
    for (uint32_t i = 0; i < n; ++i) {
      const std::vector<uint32_t> after{i + 1, i + 2};
      memo.remember(one, before(i).data(), after.data(), atoms);
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t* after = memo.find(one, before(i).data(), atoms);
      ASSERT_NE(after, nullptr) << i;
      EXPECT_EQ(after[0], i + 1);
      if (atoms == 2) {
        EXPECT_EQ(after[1], i + 2);
      }
      EXPECT_EQ(memo.find(other, before(i).data(), atoms), nullptr) << "another port set";
    }
    // One atom: ids between and past those held; two: pairs past either id's range.
    const std::vector<std::vector<uint32_t>> unseen =
        atoms == 1 ? std::vector<std::vector<uint32_t>>{{1, 0}, {3 * n, 0}, {30 * n, 0}}
                   : std::vector<std::vector<uint32_t>>{{50, 0}, {0, n / 50 + 1}, {n, n}};
    for (const std::vector<uint32_t>& ids : unseen) {
      EXPECT_EQ(memo.find(one, ids.data(), atoms), nullptr) << ids[0] << " " << ids[1];
    }
  }
}

// The swapped pair of ids is another state of the two atoms.
TEST(MemoById, TwoAtomsAreKeyedInTheirOrder) {
  MemoById memo;
  const int t = memo.tableOf(3);
  const uint32_t ab[] = {4, 7}, ba[] = {7, 4}, after[] = {1, 2};
  memo.remember(t, ab, after, 2);
  EXPECT_NE(memo.find(t, ab, 2), nullptr);
  EXPECT_EQ(memo.find(t, ba, 2), nullptr);
}

// Past its few tables a memo refuses a port set, which a TransitionMemo then takes.
TEST(MemoById, PortSetsPastTheTablesAreRefused) {
  MemoById memo;
  for (uint32_t p = 0; p < MemoById::TABLES; ++p) EXPECT_GE(memo.tableOf(p + 1), 0);
  EXPECT_EQ(memo.tableOf(MemoById::TABLES + 1), -1);
  EXPECT_GE(memo.tableOf(1), 0) << "a port set seen keeps its table";
}

}  // namespace
