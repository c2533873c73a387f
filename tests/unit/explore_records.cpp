// The record writer gathers records into blocks of its own and hands each block to its stream
// once it is full and more comes, when asked, before the header and when it ends: what
// reaches a file must be every record in the order written, whatever the block boundaries,
// and a stream that refuses a block must show it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "component.hpp"
#include "internal/explore-output.hpp"
#include "internal/state-store.hpp"
#include "record-files.hpp"
#include "scheduler.hpp"
#include "states.hpp"

namespace {

using record_files::contents;
using record_files::Files;

std::string transition(uint32_t from, const std::string& label, uint32_t to) {
  return "(" + std::to_string(from) + ", " + label + ", " + std::to_string(to) + ")\n";
}

// Labels of every length around the blocks the copies take at a time (8, 16 and 32 letters).
std::vector<std::string> labels() {
  std::vector<std::string> out;
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65}) {
    // No two neighbours alike, so that a letter copied from the wrong place shows.
    std::string label;
    for (size_t k = 0; k < n; ++k) label.push_back(static_cast<char>('a' + (n + k) % 26));
    out.push_back(label);
  }
  return out;
}

// The index of the first letter where a and b differ, for a message.
size_t firstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

TEST(RecordBlocks, EveryRecordArrivesInOrderAcrossBlocks) {
  Compound top("top", nullptr);
  Scheduler s(&top, 0, false, 0, 0, 0);
  Files files(s);
  // The placeholder is 37 spaces and a line break; the header covers the first 13.
  std::string aut = "des(0, 9, 8)\n" + std::string(37 - 13, ' ') + "\n", state, deadlock;
  {
    explore::RecordWriter writer(s);
    writer.placeholder();
    const std::vector<std::string> all = labels();
    // Longer than a whole block.
    const std::string huge(300000, 'z');
    Leaf leaf(new Atomleaf("T,F,"));
    // States given by their texts' ids: records of every length around the copy's block,
    // and one longer than a whole block.
    explore::StateStore store;
    store.internFor(2);
    const std::vector<std::string> texts = {"", "p", std::string(15, 'q'), std::string(16, 'r'),
                                            std::string(17, 's'), std::string(300, 't'),
                                            std::string(300000, 'u')};
    for (size_t k = 0; k < 2; ++k)
      for (const std::string& t : texts) store.intern(k, t.c_str());
    // Enough records for several blocks; sources repeat and change, as a search's do, and
    // every fourth goes to a new state, numbered one above the last new one, which the next
    // leaves. Labels known plain are half of them.
    // A search's first states first: each leaves the one before, new, past 99999.
    uint32_t newest = 0;
    while (newest < 100005) {
      const std::string& label = all[newest % all.size()];
      writer.transitionRecord(newest, label, newest + 1, true);
      aut += transition(newest, label, newest + 1);
      ++newest;
    }
    for (uint32_t i = 0; i < 40000; ++i) {
      const uint32_t from = i % 4 == 0 ? newest : i / 3 * 7919u;
      const uint32_t to = i % 4 == 3 ? ++newest : i * 104729u;
      const bool plain = i % 2 == 0;
      const std::string& label = i == 20000 || i == 20001 ? huge : all[i % all.size()];
      if (i % 5 == 0) {
        writer.successorRecords(from, label, to, &leaf, nullptr, nullptr, plain);
        state += std::to_string(to) + " : T,F,\n";
      } else if (i % 5 == 2) {
        const uint32_t ids[2] = {i % 6, i == 30002 ? 6 : i / 5 % 6};
        EXPECT_TRUE(
            writer.successorRecords(from, label, to, store, ids, nullptr, nullptr, plain));
        state += std::to_string(to) + " : " + texts[ids[0]] + texts[ids[1]] + "\n";
      } else {
        writer.transitionRecord(from, label, to, plain);
      }
      aut += transition(from, label, to);
      if (i % 7 == 0) {
        writer.breadthFirstDeadlock(i);
        deadlock += std::to_string(i) + "\n";
      }
      if (i % 11 == 0) {
        writer.stateRecord(i, &leaf);
        state += std::to_string(i) + " : T,F,\n";
      }
      if (i % 3 == 1) {
        const uint32_t a = i / 3 % 6, b = i == 30001 ? 6 : i % 5;
        const uint32_t ids[2] = {a, b};
        EXPECT_TRUE(writer.stateRecord(to, store, ids));
        state += std::to_string(to) + " : " + texts[a] + texts[b] + "\n";
      }
    }
    explore::Counters counters;
    counters.totalTrans = 9;
    counters.totalNodes = 8;
    // The header goes over the placeholder, after every record held.
    writer.header(counters);
    writer.stateRecord(1, &leaf);
    state += "1 : T,F,\n";
  }
  // The records written after the header are handed over as the writer ends.
  const std::string gotAut = contents(files.aut), gotState = contents(files.state);
  EXPECT_EQ(aut.size(), gotAut.size());
  EXPECT_EQ(aut.size(), firstDifference(aut, gotAut));
  EXPECT_EQ(state.size(), firstDifference(state, gotState));
  EXPECT_EQ(deadlock, contents(files.deadlock));
}

TEST(RecordBlocks, ALineBreakInALabelIsASpaceWhateverItsPlace) {
  Compound top("top", nullptr);
  Scheduler s(&top, 0, false, 0, 0, 0);
  Files files(s);
  std::string want;
  {
    explore::RecordWriter writer(s);
    // In the short copy, in a first word, in the last word and in the overlap before it.
    for (const char* label : {"a\nb", "\r", "a\nbcdefghijklmnopqrst", "abcdefgh\nijkl",
                              "abcdefghijklmno\r", "abcdefghi\n"}) {
      std::string shown = label;
      for (char& c : shown)
        if (c == '\n' || c == '\r') c = ' ';
      writer.transitionRecord(1, label, 2);
      want += transition(1, shown, 2);
    }
  }
  EXPECT_EQ(want, contents(files.aut));
}

// A state text with a line break needs the tree, which names its atom: the record from ids
// must refuse it whole, leaving nothing of it in the file.
TEST(RecordBlocks, AStateFromIdsWithALineBreakIsRefusedWhole) {
  Compound top("top", nullptr);
  Scheduler s(&top, 0, false, 0, 0, 0);
  Files files(s);
  explore::StateStore store;
  store.internFor(3);
  for (size_t k = 0; k < 3; ++k) store.intern(k, "ab");
  const uint32_t broken = store.intern(2, "c\rd");
  {
    explore::RecordWriter writer(s);
    const uint32_t plain[3] = {0, 0, 0}, withBreak[3] = {0, 0, broken};
    EXPECT_FALSE(writer.stateRecord(7, store, withBreak));
    EXPECT_FALSE(writer.successorRecords(1, "l", 7, store, withBreak, nullptr, nullptr));
    EXPECT_TRUE(writer.stateRecord(8, store, plain));
    EXPECT_TRUE(writer.successorRecords(8, "l", 9, store, plain, nullptr, nullptr));
  }
  EXPECT_EQ("8 : ababab\n9 : ababab\n", contents(files.state));
  EXPECT_EQ("(8, l, 9)\n", contents(files.aut));
}

// A block goes to the stream only once it is full and more comes, as the stream's own buffer
// did: a refused write then shows after the same record, and so does the run's ending.
TEST(RecordBlocks, AStreamThatRefusesABlockShowsItOnceMoreComesThanABlock) {
  FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  Compound top("top", nullptr);
  Scheduler s(&top, 0, false, 0, 0, 0);
  s.disable_output = false;
  s.aut_file = nullptr;
  s.state_file = full;
  s.pruned_paths = nullptr;
  s.deadlock_states = nullptr;
  // "0 : " and a line break around the text: 256 bytes a record.
  Leaf leaf(new Atomleaf(std::string(251, 'x').c_str()));
  {
    explore::RecordWriter writer(s);
    for (size_t i = 0; i < explore::RecordWriter::BLOCK / 256; ++i) writer.stateRecord(0, &leaf);
    // Exactly full: nothing has reached the stream yet.
    EXPECT_FALSE(writer.failed());
    writer.stateRecord(0, &leaf);
    EXPECT_TRUE(writer.failed());
  }
  errno = 0;
  EXPECT_NE(0, std::fclose(full));
  EXPECT_EQ(ENOSPC, errno);
}

}  // namespace
