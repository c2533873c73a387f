// The seen-state store entered from vectors of ids the way the expansion step enters them: a
// vector packed by its caller field by field must be the vector of its ids, also once the
// layout has changed under it; and ids entered after vectors were given up (the step holds a
// successor back while a later execution ends vector mode) must get the number of the text
// they spell, and stay restorable from their ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/state-store.hpp"
#include "states.hpp"

namespace {

using explore::StateStore;

uint64_t hashOf(const std::vector<uint32_t>& ids) {
  uint64_t h = 0;
  for (size_t k = 0; k < ids.size(); ++k) h += StateStore::fieldHash(k, ids[k]);
  return h;
}

// The vector of `ids` packed as the store lays vectors out now.
std::vector<uint64_t> packed(const StateStore& store, const std::vector<uint32_t>& ids) {
  std::vector<uint64_t> words(store.packedWords(), 0);
  for (size_t k = 0; k < ids.size(); ++k) {
    const StateStore::FieldPlace& f = store.places()[k];
    words[f.word] |= (static_cast<uint64_t>(ids[k]) & f.mask) << f.bit;
  }
  return words;
}

Node* treeOf(const std::vector<const char*>& texts) {
  Nonleaf* n = new Nonleaf(static_cast<int>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i)
    n->setChild(new Leaf(new Atomleaf(texts[i])), static_cast<int>(i));
  return n;
}

uint32_t enterIds(StateStore& store, const std::vector<uint32_t>& ids, uint32_t candidate,
                  bool& isNew) {
  return store.enter(ids.data(), hashOf(ids), candidate, isNew);
}

TEST(StateStore, PackedVectorsAreTheVectorsOfTheirIds) {
  StateStore store;
  store.startVectors(3);
  // Two texts per atom: one bit each.
  for (size_t k = 0; k < 3; ++k) {
    store.intern(k, "p");
    store.intern(k, "q");
  }
  ASSERT_TRUE(store.byVectors());
  bool isNew = false;
  const std::vector<uint32_t> a{0, 1, 0}, b{1, 1, 0};
  std::vector<uint64_t> words = packed(store, a);
  EXPECT_EQ(0u, store.enterPacked(words.data(), hashOf(a), 0, isNew));
  EXPECT_TRUE(isNew);
  EXPECT_EQ(0u, enterIds(store, a, 1, isNew));
  EXPECT_FALSE(isNew);
  EXPECT_EQ(1u, enterIds(store, b, 1, isNew));
  EXPECT_TRUE(isNew);

  // A fifth text widens atom 1's field: the places move, the stored vectors are packed again,
  // and a vector packed in the old places is no key any more.
  const unsigned before = store.placesVersion();
  for (const char* t : {"r", "s", "t"}) store.intern(1, t);
  ASSERT_TRUE(store.byVectors());
  EXPECT_NE(before, store.placesVersion());
  words = packed(store, b);
  EXPECT_EQ(1u, store.enterPacked(words.data(), hashOf(b), 2, isNew));
  EXPECT_FALSE(isNew);
  const std::vector<uint32_t> c{0, 4, 1};
  words = packed(store, c);
  EXPECT_EQ(2u, store.enterPacked(words.data(), hashOf(c), 2, isNew));
  EXPECT_TRUE(isNew);
  EXPECT_EQ(2u, enterIds(store, c, 3, isNew));
  EXPECT_FALSE(isNew);
  const uint32_t* back = store.idsOf(2);
  EXPECT_EQ(c, std::vector<uint32_t>(back, back + 3));
}

TEST(StateStore, IdsEnteredAfterVectorsEndAreTheStateOfTheirText) {
  StateStore store;
  store.startVectors(2);
  Node* shape = treeOf({"1", "x"});
  store.setShape(shape);
  delete shape;
  store.intern(0, "1");
  store.intern(1, "x");
  store.intern(1, "2x");
  bool isNew = false;
  EXPECT_EQ(0u, enterIds(store, {0, 0}, 0, isNew));  // "1x"
  EXPECT_EQ(1u, enterIds(store, {0, 1}, 1, isNew));  // "12x"
  // "12" extends "1" by a character that atom 1's texts begin with: "12"+"x" spells what
  // "1"+"2x" does, and the store goes back to texts.
  store.intern(0, "12");
  ASSERT_FALSE(store.byVectors());

  // Ids taken before the switch: the state of the text they spell, whatever the vector.
  EXPECT_EQ(1u, enterIds(store, {1, 0}, 2, isNew));  // "12x" again
  EXPECT_FALSE(isNew);
  const std::vector<uint32_t> fresh{1, 1};  // "122x"
  EXPECT_EQ(2u, enterIds(store, fresh, 2, isNew));
  EXPECT_TRUE(isNew);
  // Its vector stays under its entry, so that the step can restore it from its ids.
  ASSERT_TRUE(store.hasIds(2));
  const uint32_t* back = store.idsOf(2);
  EXPECT_EQ(fresh, std::vector<uint32_t>(back, back + 2));
  // And its text is found as any other.
  Node* same = treeOf({"1", "22x"});
  EXPECT_EQ(2u, store.enter(same, 3, isNew));
  EXPECT_FALSE(isNew);
  delete same;
  Node* rebuilt = store.treeOf(2);
  EXPECT_EQ("122x", rebuilt->text());
  delete rebuilt;
}

// A vector must keep its entry and number whatever holds the table: the lookup by the
// vector itself while the layout is narrow, slots holding the whole vector beside its entry
// while both fit, slots of the hash's tag past that, and back when the table has grown. Each
// phase widens some atoms' fields, then enters vectors old and new under the present layout,
// both ways (packed and by ids).
TEST(StateStore, VectorsKeepTheirNumbersAsTheTableChangesForm) {
  struct Phase {
    std::vector<uint32_t> texts;  // per atom by then; the last one stands for the rest
    size_t vectors;               // entered in this phase
  };
  struct Case {
    size_t atoms;
    std::vector<Phase> phases;
  };
  const std::vector<Case> cases = {
      {3,
       {
           {{2}, 6},                // 3 bits
           {{5, 2, 3}, 40},         // 6 bits, widened while holding entries
           {{64, 64, 3}, 6000},     // 14 bits: wide for a small table, narrow once it has grown
           {{64, 64, 5}, 300},      // 15 bits: too wide again
           {{1100, 64, 5}, 3000},   // 20 bits
           {{1100, 5000, 5}, 500},  // 27 bits
       }},
      // 30 fields: vectors and entries share a slot at 30 bits, then at 60 while at most 14
      // entries are held, then no longer; 61 bits leave the slots to tags.
      {30, {{{2}, 10}, {{4}, 12}, {{4}, 1000}, {{4, 4, 4, 5, 4}, 100}}},
      // And past 60 bits while they share them.
      {30, {{{2}, 10}, {{4, 4, 4, 5, 4}, 100}}},
  };
  for (const Case& c : cases) {
    StateStore store;
    store.startVectors(c.atoms);
    std::map<std::vector<uint32_t>, uint32_t> numbers;
    std::vector<uint32_t> have(c.atoms, 0);
    uint64_t seed = 12345;
    for (const Phase& p : c.phases) {
      for (size_t k = 0; k < c.atoms; ++k)
        for (const uint32_t want = p.texts[std::min(k, p.texts.size() - 1)]; have[k] < want;
             ++have[k])
          store.intern(k, (std::to_string(k) + "t" + std::to_string(have[k]) + ";").c_str());
      ASSERT_TRUE(store.byVectors());
      for (size_t n = 0; n < p.vectors; ++n) {
        std::vector<uint32_t> ids(c.atoms);
        for (size_t k = 0; k < c.atoms; ++k) {
          seed = seed * 6364136223846793005ull + 1442695040888963407ull;
          ids[k] = static_cast<uint32_t>((seed >> 33) % have[k]);
        }
        const auto known = numbers.find(ids);
        // Numbers unlike entries, so that a number given for an entry shows.
        const uint32_t candidate = static_cast<uint32_t>(2 * numbers.size() + 7);
        bool isNew = false;
        const std::vector<uint64_t> words = packed(store, ids);
        const uint32_t got =
            n % 2 == 0 ? store.enterPacked(words.data(), hashOf(ids), candidate, isNew)
                       : enterIds(store, ids, candidate, isNew);
        if (known == numbers.end()) {
          ASSERT_TRUE(isNew);
          ASSERT_EQ(candidate, got);
          numbers.emplace(ids, candidate);
        } else {
          ASSERT_FALSE(isNew);
          ASSERT_EQ(known->second, got);
        }
      }
      ASSERT_EQ(numbers.size(), store.size());
      // Every vector held is found again, and its entry gives its ids back.
      for (const auto& held : numbers) {
        bool isNew = true;
        const std::vector<uint64_t> words = packed(store, held.first);
        const uint32_t got = store.enterPacked(words.data(), hashOf(held.first), 0, isNew);
        ASSERT_FALSE(isNew);
        ASSERT_EQ(held.second, got);
        const uint32_t entry = (got - 7) / 2;
        const uint32_t* back = store.idsOf(entry);
        ASSERT_EQ(held.first, std::vector<uint32_t>(back, back + c.atoms));
      }
    }
  }
}

// A state record spells its texts from what the store keeps of them, most as one block of
// SPELL_SLACK letters whatever their length: every length around that block must come out
// whole, nothing may be written at or past the room given, and a text with a line break must
// be refused, since its record has to name the atom. Rooms that hold three of the longest
// text take the road without a test a text, in a store that never saw a line break.
TEST(StateStore, SpeltTextsAreTheTextsWholeAndStayInTheirRoom) {
  const std::vector<std::string> texts = {"", "a", std::string(15, 'b'), std::string(16, 'c'),
                                          std::string(17, 'd'), std::string(40, 'e')};
  for (bool withBroken : {true, false}) {
    StateStore store;
    store.internFor(3);
    for (size_t k = 0; k < 3; ++k)
      for (const std::string& t : texts) store.intern(k, t.c_str());
    const uint32_t broken = withBroken ? store.intern(1, "x\ny") : 0;
    const size_t slack = StateStore::SPELL_SLACK;
    const size_t widest = 3 * 40;
    for (uint32_t a = 0; a < texts.size(); ++a) {
      for (uint32_t b = 0; b < texts.size(); ++b) {
        const uint32_t ids[3] = {a, b, (a + b) % 6};
        const std::string want = texts[a] + texts[b] + texts[ids[2]];
        EXPECT_EQ(want.size(), store.spell(ids, nullptr, 0));
        // Room for exactly the text and the slack, then one letter less, from a guard band;
        // then room for three of the longest, and one letter less.
        for (size_t room : {want.size() + slack, want.size() + slack - 1, widest, widest - 1}) {
          std::string buffer(room + 8, '#');
          EXPECT_EQ(want.size(), store.spell(ids, &buffer[0], room));
          EXPECT_EQ(std::string(8, '#'), buffer.substr(room)) << want;
          if (room >= want.size() + slack) {
            EXPECT_EQ(want, buffer.substr(0, want.size())) << withBroken << " " << room;
          }
        }
      }
      if (!withBroken) continue;
      const uint32_t withBreak[3] = {a, broken, a};
      char buffer[128];
      EXPECT_EQ(StateStore::SPELT_BREAK, store.spell(withBreak, buffer, sizeof buffer));
    }
    const StateStore::Interned& t = store.interned(2, 4);
    EXPECT_EQ(17u, t.length);
    EXPECT_FALSE(t.breaks);
    if (withBroken) {
      EXPECT_TRUE(store.interned(1, broken).breaks);
    }
  }
}

}  // namespace
