// The pieces of the distributed explorer that decide what the files hold: the numbering of a
// level's new states from their keys, the records each process contributes and their merge
// in process order, the encoding of states between processes and the per-process table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codebook.hpp"
#include "level-order.hpp"
#include "states.hpp"

using namespace qun::mpi;

namespace {

Claim claim(uint32_t source, uint32_t position, int owner, uint32_t slot, bool pruned = false) {
  Claim c;
  c.key = makeKey(source, position);
  c.owner = owner;
  c.slot = slot;
  c.pruned = pruned;
  return c;
}

TEST(Numbering, NewStatesGetNumbersInKeyOrderAndQueuePositionsSkipPruned) {
  // Arrived from two owners in no particular order.
  std::vector<Claim> claims = {claim(7, 2, 1, 0), claim(5, 0, 0, 3, true), claim(7, 0, 0, 1),
                               claim(6, 4, 1, 9), claim(5, 1, 1, 2)};
  numberClaims(claims, 20, 100);
  struct Expected {
    Key key;
    uint32_t number;
    uint64_t item;
  } expected[] = {{makeKey(5, 0), 20, NO_KEY}, {makeKey(5, 1), 21, 100}, {makeKey(6, 4), 22, 101},
                  {makeKey(7, 0), 23, 102}, {makeKey(7, 2), 24, 103}};
  ASSERT_EQ(claims.size(), 5u);
  for (size_t i = 0; i < claims.size(); ++i) {
    EXPECT_EQ(claims[i].key, expected[i].key) << i;
    EXPECT_EQ(claims[i].number, expected[i].number) << i;
    EXPECT_EQ(claims[i].item, expected[i].item) << i;
  }
  // The answer still knows where to go.
  EXPECT_EQ(claims[0].slot, 3u);
  EXPECT_EQ(claims[4].owner, 1);
}

// Where the numbers run out, the claims in key order up to the last number get theirs and the
// rest get none, also at the top of the 32-bit range (numbers once stopped at 2^31).
TEST(Numbering, ClaimsPastTheLastNumberGetNone) {
  struct Case {
    uint64_t first;
    uint64_t numbers;
    size_t numbered;
  } cases[] = {
      {20, 100, 4},                   // room for all
      {20, 24, 4},                    // exactly
      {20, 22, 2},                    // two short
      {20, 20, 0},                    // none left
      {30, 20, 0},                    // past the end already
      {4294967292u, UNNUMBERED, 3},   // the last number is 4294967294
      {2147483647u, 2147483650u, 3},  // across 2^31
  };
  for (const Case& c : cases) {
    std::vector<Claim> claims = {claim(7, 2, 1, 0), claim(5, 0, 0, 3, true), claim(7, 0, 0, 1),
                                 claim(5, 1, 1, 2)};
    EXPECT_EQ(c.numbered, numberClaims(claims, c.first, 100, c.numbers)) << c.first;
    uint64_t item = 100;
    for (size_t i = 0; i < claims.size(); ++i) {
      if (i < c.numbered) {
        EXPECT_EQ(c.first + i, claims[i].number) << c.first << " " << i;
        EXPECT_EQ(claims[i].pruned ? NO_KEY : item++, claims[i].item) << c.first << " " << i;
      } else {
        EXPECT_EQ(UNNUMBERED, claims[i].number) << c.first << " " << i;
        EXPECT_EQ(NO_KEY, claims[i].item) << c.first << " " << i;
      }
    }
  }
}

TEST(Numbering, ProcessesNumberingTheirRangesWithPrefixCountsAgreeWithOneProcess) {
  // Level states 10..17 expanded by three processes in contiguous ranges; each numbers the
  // claims of its range from the counts of the processes before it.
  std::vector<Claim> all;
  const uint32_t sources[] = {10, 10, 11, 13, 13, 13, 14, 16, 17, 17};
  for (size_t i = 0; i < 10; ++i)
    all.push_back(claim(sources[i], static_cast<uint32_t>(i % 3), 0, static_cast<uint32_t>(i),
                        i % 4 == 1));
  std::vector<Claim> single = all;
  numberClaims(single, 30, 0);

  const uint32_t rangeStart[] = {10, 13, 16, 18};
  uint32_t numbersBefore = 0;
  uint64_t itemsBefore = 0;
  std::vector<Claim> merged;
  for (int r = 0; r < 3; ++r) {
    std::vector<Claim> mine;
    for (const Claim& c : all)
      if (keySource(c.key) >= rangeStart[r] && keySource(c.key) < rangeStart[r + 1])
        mine.push_back(c);
    numberClaims(mine, 30 + numbersBefore, itemsBefore);
    for (const Claim& c : mine) {
      ++numbersBefore;
      if (!c.pruned) ++itemsBefore;
      merged.push_back(c);
    }
  }
  ASSERT_EQ(merged.size(), single.size());
  for (size_t i = 0; i < merged.size(); ++i) {
    EXPECT_EQ(merged[i].key, single[i].key) << i;
    EXPECT_EQ(merged[i].number, single[i].number) << i;
    EXPECT_EQ(merged[i].item, single[i].item) << i;
  }
}

TEST(Numbering, ItemRangesSplitEveryQueueExactly) {
  for (uint64_t items : {0u, 1u, 2u, 5u, 16u, 17u, 1000u}) {
    for (int processes : {1, 2, 3, 4, 16}) {
      EXPECT_EQ(itemStart(0, items, processes), 0u);
      EXPECT_EQ(itemStart(processes, items, processes), items);
      for (uint64_t i = 0; i < items; ++i) {
        const int r = itemRank(i, items, processes);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, processes);
        EXPECT_LE(itemStart(r, items, processes), i) << items << " " << processes << " " << i;
        EXPECT_LT(i, itemStart(r + 1, items, processes)) << items << " " << processes << " " << i;
      }
    }
  }
}

// Process 0 with a smaller share (it writes the files): the ranges still cover the queue in
// order, and its share is about the one asked for.
TEST(Numbering, ASmallerFirstShareStillSplitsEveryQueueExactly) {
  for (uint32_t first : {1024u, 700u, 64u, 1u}) {
    for (uint64_t items : {0u, 1u, 5u, 17u, 1000u, 100000u}) {
      for (int processes : {1, 2, 3, 8}) {
        EXPECT_EQ(itemStart(0, items, processes, first), 0u);
        EXPECT_EQ(itemStart(processes, items, processes, first), items);
        for (uint64_t i = 0; i < items; i += 1 + items / 300) {
          const int r = itemRank(i, items, processes, first);
          ASSERT_GE(r, 0);
          ASSERT_LT(r, processes);
          EXPECT_LE(itemStart(r, items, processes, first), i) << first << " " << items << " " << i;
          EXPECT_LT(i, itemStart(r + 1, items, processes, first)) << first << " " << items;
        }
        if (items == 100000u && processes > 1) {
          const double even = 100000.0 / (first / 1024.0 + processes - 1);
          EXPECT_NEAR(static_cast<double>(itemStart(1, items, processes, first)),
                      even * first / 1024.0, 2.0);
        }
      }
    }
  }
}

// A hand-made level: states 3 and 4 expanded by process 0, 5 (a deadlock) and 6 by process 1.
struct Level {
  std::vector<std::string> labels = {"top/a/P:p", "top/b/P:q|Q:r", "top/c/Q:s"};
  std::vector<std::string> leaves;
  std::vector<ExpandedState> states[2];
  std::string texts[2];
  std::vector<Transition> transitions[2];

  Transition t(uint32_t source, uint32_t position, uint32_t label, uint32_t target,
                      bool first = false, bool pruned = false, const char* leaf = nullptr) {
    Transition x;
    x.key = makeKey(source, position);
    x.label = label;
    x.target = target;
    x.first = first;
    x.pruned = pruned;
    if (leaf != nullptr) {
      x.leaf = static_cast<int32_t>(leaves.size());
      leaves.push_back(leaf);
    }
    return x;
  }
  ExpandedState s(int r, uint32_t number, const char* text, size_t first, size_t count,
                  bool deadlock = false) {
    ExpandedState x;
    x.number = number;
    x.textAt = texts[r].size();
    texts[r] += text;
    x.textSize = texts[r].size() - x.textAt;
    x.firstTransition = first;
    x.transitions = count;
    x.deadlock = deadlock;
    return x;
  }

  Level() {
    states[0] = {s(0, 3, "T,F,", 0, 2), s(0, 4, "F,T,", 2, 2)};
    transitions[0] = {t(3, 0, 0, 7, true), t(3, 1, 1, 8, true, true, ",1 PRUNE"),
                      t(4, 0, 2, 1), t(4, 1, 1, 8, false, true, ",1 PRUNE")};
    states[1] = {s(1, 5, "F,F,", 0, 0, true), s(1, 6, "T,T,", 0, 1)};
    transitions[1] = {t(6, 0, 2, 9, true)};
  }

  // The level's files as process 0 appends the chunks, in process order.
  LevelChunks merged(Key cut, LevelCounts& total) {
    LevelChunks files;
    for (int r = 0; r < 2; ++r) {
      LevelChunks chunk;
      const LevelCounts c =
          writeLevel(states[r], texts[r], transitions[r], labels, leaves, cut, true, chunk);
      total.items += c.items;
      total.transitions += c.transitions;
      total.pruned += c.pruned;
      total.deadlocks += c.deadlocks;
      files.aut += chunk.aut;
      files.state += chunk.state;
      files.pruned += chunk.pruned;
      files.deadlock += chunk.deadlock;
    }
    return files;
  }
};

TEST(Records, ChunksInProcessOrderAreTheSingleProcessFiles) {
  Level level;
  LevelCounts total;
  const LevelChunks files = level.merged(NO_KEY, total);
  EXPECT_EQ(files.state, "3 : T,F,\n4 : F,T,\n5 : F,F,\n6 : T,T,\n");
  EXPECT_EQ(files.aut,
            "(3, top/a/P:p, 7)\n(3, top/b/P:q|Q:r, 8)\n(4, top/c/Q:s, 1)\n"
            "(4, top/b/P:q|Q:r, 8)\n(6, top/c/Q:s, 9)\n");
  // Only the discovery of the pruned state writes its record; the second way in does not.
  EXPECT_EQ(files.pruned, " :: top/b/P:q|Q:r[[,1 PRUNE]]\n");
  EXPECT_EQ(files.deadlock, "5\n");
  EXPECT_EQ(total.items, 4u);
  EXPECT_EQ(total.transitions, 5u);
  EXPECT_EQ(total.pruned, 1u);
  EXPECT_EQ(total.deadlocks, 1u);
}

TEST(Records, ATimedDeadlockSaysWhyAndAStopAtAStateKeepsItsRecordAlone) {
  // State 5 missed an urgency; the run stops at state 6 (a bound that grew): its record
  // stands, none of its transitions.
  Level level;
  level.states[1][0].why = "urgency violated";
  LevelCounts total;
  const LevelChunks files = level.merged(makeKey(6, 0), total);
  EXPECT_EQ(files.deadlock, "5 :: urgency violated\n");
  EXPECT_EQ(files.state, "3 : T,F,\n4 : F,T,\n5 : F,F,\n6 : T,T,\n");
  EXPECT_EQ(files.aut,
            "(3, top/a/P:p, 7)\n(3, top/b/P:q|Q:r, 8)\n(4, top/c/Q:s, 1)\n"
            "(4, top/b/P:q|Q:r, 8)\n");
  EXPECT_EQ(total.items, 4u);
  EXPECT_EQ(total.deadlocks, 1u);
}

TEST(Records, AnErrorTransitionCutsTheLevelWhereTheSingleProcessRunStops) {
  // The error is the transition (4, 1): state 4 is listed with its first transition only, and
  // nothing of states 5 and 6 (expanded by another process, later in the order) remains.
  Level level;
  level.transitions[0].pop_back();
  level.states[0][1].transitions = 1;
  LevelCounts total;
  const LevelChunks files = level.merged(makeKey(4, 1), total);
  EXPECT_EQ(files.state, "3 : T,F,\n4 : F,T,\n");
  EXPECT_EQ(files.aut, "(3, top/a/P:p, 7)\n(3, top/b/P:q|Q:r, 8)\n(4, top/c/Q:s, 1)\n");
  EXPECT_EQ(files.deadlock, "");
  EXPECT_EQ(total.items, 2u);
  EXPECT_EQ(total.transitions, 3u);
}

TEST(Records, CountsWithoutOutputAreTheSameAndWriteNothing) {
  Level level;
  LevelChunks chunk;
  const LevelCounts c = writeLevel(level.states[0], level.texts[0], level.transitions[0],
                                   level.labels, level.leaves, NO_KEY, false, chunk);
  EXPECT_EQ(c.transitions, 4u);
  EXPECT_EQ(c.pruned, 1u);
  EXPECT_TRUE(chunk.aut.empty() && chunk.state.empty() && chunk.pruned.empty());
}

TEST(Records, QueuedStatesAndNumbersPast31BitsAreWrittenUnsigned) {
  LevelChunks chunk;
  writeQueued(12, "x,\ny\r", chunk);
  EXPECT_EQ(chunk.state, "12 : x, y \n");
  std::string s;
  appendDecimal(s, 2147483648u);
  appendDecimal(s, 0);
  appendDecimal(s, 4294967295u);
  EXPECT_EQ(s, "214748364804294967295");
}

TextHash hashOf(const std::string& text) { return textHash(text.data(), text.size()); }

// A state's owner comes from its parts' hashes, whatever the parts: a text cut anywhere into
// parts (empty ones too, as atoms without a text give) hashes as the whole, so that two
// vectors spelling one text go to one owner; different texts do not collide here.
TEST(Ownership, PartsHashAsTheTextTheySpell) {
  const std::vector<std::string> texts = {"", "T,", "F,T,", "x ERROR; PRUNE \n \xff",
                                          std::string("a\0b", 3), std::string(1000, '9')};
  for (const std::string& t : texts) {
    for (size_t cut = 0; cut <= t.size(); ++cut) {
      const TextHash whole = hashOf(t);
      const TextHash parts =
          hashOf("").then(hashOf(t.substr(0, cut))).then(hashOf("")).then(hashOf(t.substr(cut)));
      EXPECT_EQ(parts.value, whole.value) << t << " cut at " << cut;
      EXPECT_EQ(parts.power, whole.power);
    }
  }
  // "1," + "0," and "1,0" + "," spell one text; "1,0," and "10,," do not.
  EXPECT_EQ(hashOf("1,").then(hashOf("0,")).value, hashOf("1,0").then(hashOf(",")).value);
  EXPECT_NE(hashOf("1,0,").value, hashOf("10,,").value);
  for (size_t i = 0; i < texts.size(); ++i)
    for (size_t j = i + 1; j < texts.size(); ++j)
      EXPECT_NE(hashOf(texts[i]).value, hashOf(texts[j]).value) << texts[i] << " / " << texts[j];
}

TEST(Ownership, StatesSpreadEvenlyOverProcesses) {
  const int processes = 16;
  std::vector<int> count(processes, 0);
  const int n = 16000;
  for (int i = 0; i < n; ++i) ++count[ownerOf(hashOf("T,F," + std::to_string(i) + ",F,"), processes)];
  for (int c : count) {
    EXPECT_GT(c, n / processes * 8 / 10);
    EXPECT_LT(c, n / processes * 12 / 10);
  }
}

// A process's texts as ids in the order it met them, each id with a share of the table's hash.
class Texts : public DistributedStep {
 public:
  explicit Texts(size_t parts) : mTexts(parts) {}
  size_t parts() const override { return mTexts.size(); }
  void initial(std::vector<uint32_t>&, bool&, std::string&, size_t&) override {}
  const char* text(size_t part, uint32_t code) const override {
    return hasText(code) ? mTexts[part][code].c_str() : nullptr;
  }
  uint32_t code(size_t part, const char* text) override {
    std::vector<std::string>& t = mTexts[part];
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i] == text) return static_cast<uint32_t>(i);
    t.push_back(text);
    return static_cast<uint32_t>(t.size() - 1);
  }
  uint64_t share(size_t part, uint32_t code) override { return (part + 1) * 1000 + code; }
  TextHash ownerHash(const uint32_t*) override { return TextHash{0, 1}; }
  size_t entries() const override { return 0; }
  uint32_t enter(const uint32_t*, uint64_t, bool& isNew) override { return isNew = false, 0; }
  bool codesOf(uint32_t, uint32_t*) override { return false; }
  bool expand(const uint32_t*, SuccessorSink&) override { return false; }

 private:
  std::vector<std::vector<std::string>> mTexts;
};

// Every text goes once to each process, wherever that process's bit lies among the senders'
// words (destinations 5 and 69 share a bit position in different words), and the receiver reads
// the sender's codes as its own ids of the same texts.
TEST(Encoding, StatesTravelAsTheReceiversIdsWithEachTextOncePerProcess) {
  const int PROCESSES = 70;
  Texts sender(3), receiver5(3), receiver69(3);
  receiver69.code(0, "other");  // the receivers' ids differ from the sender's
  receiver69.code(2, "x=1");
  const uint32_t a[3] = {sender.code(0, "idle"), NO_VALUE, sender.code(2, "x=1")};
  const uint32_t b[3] = {sender.code(0, "busy"), NO_CHILD, a[2]};
  // A code past one byte on the wire, among codes of one byte.
  for (int i = 0; i < 200; ++i) sender.code(1, ("n=" + std::to_string(i)).c_str());
  const uint32_t c[3] = {a[0], sender.code(1, "n=199"), a[2]};
  Codebook out(sender, PROCESSES, 0), in5(receiver5, PROCESSES, 5), in69(receiver69, PROCESSES, 69);
  struct Case {
    int to;
    const uint32_t* codes;
    bool texts;  // the message carries texts
  } cases[] = {{69, a, true}, {69, a, false}, {5, a, true},  {69, b, true}, {5, b, true},
               {5, a, false}, {69, b, false}, {5, c, true},  {5, c, false}};
  for (const Case& c : cases) {
    std::string message;
    out.put(message, c.to, c.codes);
    EXPECT_EQ(message[0] != 0, c.texts) << c.to;
    Texts& receiver = c.to == 5 ? receiver5 : receiver69;
    Codebook& in = c.to == 5 ? in5 : in69;
    uint32_t got[3];
    const char* p = message.data();
    const uint64_t shares = in.get(p, 0, got);
    EXPECT_EQ(p, message.data() + message.size());
    uint64_t expected = 0;
    for (size_t k = 0; k < 3; ++k) {
      const char* text = sender.text(k, c.codes[k]);
      if (text == nullptr) {
        EXPECT_EQ(got[k], c.codes[k]) << k;
        continue;
      }
      ASSERT_TRUE(hasText(got[k])) << k;
      EXPECT_STREQ(receiver.text(k, got[k]), text) << k;
      expected += receiver.share(k, got[k]);
    }
    EXPECT_EQ(shares, expected) << c.to;
  }
}

}  // namespace
