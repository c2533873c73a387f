// The MPI-free pieces of the distributed breadth-first explorer (see level-order.hpp).
#include "level-order.hpp"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "internal/decimal.hpp"
#include "internal/state-store.hpp"
#include "states.hpp"

namespace qun {
namespace mpi {

void putCount(std::string& out, size_t n) { explore::putCount(out, n); }

size_t getCount(const char*& p) { return explore::getCount(p); }

bool plainTree(const Node* n) {
  if (n == nullptr) return true;
  if (n->isLeaf()) return typeid(*n) == typeid(Leaf);
  if (typeid(*n) != typeid(Nonleaf)) return false;
  const Nonleaf* nl = static_cast<const Nonleaf*>(n);
  for (int i = 0; i < nl->numChild; ++i)
    if (!plainTree(nl->children[i])) return false;
  return true;
}

uint64_t digestWords(const std::vector<std::string>& words) {
  // FNV-1a over each word's length and bytes.
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 0x100000001B3ull; };
  for (const std::string& w : words) {
    uint64_t n = w.size();
    for (int i = 0; i < 8; ++i, n >>= 8) mix(static_cast<unsigned char>(n & 0xFF));
    for (char c : w) mix(static_cast<unsigned char>(c));
  }
  return h;
}

TextHash textHash(const char* text, size_t length) {
  TextHash h{0, 1};
  for (size_t i = 0; i < length; ++i) {
    h.value = h.value * TEXT_BASE + static_cast<unsigned char>(text[i]) + 1;
    h.power *= TEXT_BASE;
  }
  return h;
}

int ownerOf(TextHash text, int processes) {
  // Mixed first: the low bits of the polynomial alone spread poorly.
  uint64_t h = text.value ^ (text.power >> 17);
  h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 29)) * 0x94D049BB133111EBull;
  h ^= h >> 32;
  return static_cast<int>(h % static_cast<uint64_t>(processes));
}

size_t numberClaims(std::vector<Claim>& claims, uint64_t firstNumber, uint64_t firstItem,
                    uint64_t numbers) {
  std::sort(claims.begin(), claims.end(),
            [](const Claim& a, const Claim& b) { return a.key < b.key; });
  uint64_t number = firstNumber;
  uint64_t item = firstItem;
  size_t numbered = 0;
  for (Claim& c : claims) {
    if (number >= numbers) {
      c.number = UNNUMBERED;
      c.item = NO_KEY;
      continue;
    }
    c.number = static_cast<uint32_t>(number++);
    c.item = c.pruned ? NO_KEY : item++;
    ++numbered;
  }
  return numbered;
}

void appendDecimal(std::string& out, uint32_t u) { explore::appendDecimal(out, u); }

// Appends `text` with each line break as a space, as the single-process files show it.
void appendWithoutBreaks(std::string& out, const std::string& text) {
  const size_t from = out.size();
  out += text;
  for (size_t i = from; i < out.size(); ++i)
    if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
}

LevelCounts writeLevel(const std::vector<ExpandedState>& states,
                       const std::vector<Transition>& transitions,
                       const std::vector<std::string>& labels,
                       const std::vector<std::string>& leaves, Key cut, bool write,
                       LevelChunks& out) {
  LevelCounts counts;
  for (const ExpandedState& s : states) {
    if (cut != NO_KEY && s.number > keySource(cut)) break;
    ++counts.items;
    const uint32_t number = s.number;
    if (write) {
      appendDecimal(out.state, number);
      out.state.append(" : ", 3);
      appendWithoutBreaks(out.state, s.text);
      out.state.push_back('\n');
    }
    if (s.deadlock) {
      ++counts.deadlocks;
      if (write) {
        appendDecimal(out.deadlock, number);
        if (s.why != nullptr) out.deadlock.append(" :: ").append(s.why);
        out.deadlock.push_back('\n');
      }
      continue;
    }
    for (size_t i = s.firstTransition; i < s.firstTransition + s.transitions; ++i) {
      const Transition& t = transitions[i];
      if (t.key >= cut) break;
      ++counts.transitions;
      const std::string& label = labels[t.label];
      if (t.first && t.pruned) {
        ++counts.pruned;
        if (write) {
          out.pruned.append(" :: ", 4);
          appendWithoutBreaks(out.pruned, label);
          if (t.leaf >= 0) {
            out.pruned.append("[[", 2);
            appendWithoutBreaks(out.pruned, leaves[static_cast<size_t>(t.leaf)]);
            out.pruned.append("]]", 2);
          } else {
            out.pruned.append("[[NULL]]", 8);
          }
          out.pruned.push_back('\n');
        }
      }
      if (write) {
        out.aut.push_back('(');
        appendDecimal(out.aut, number);
        out.aut.append(", ", 2);
        appendWithoutBreaks(out.aut, label);
        out.aut.append(", ", 2);
        appendDecimal(out.aut, t.target);
        out.aut.append(")\n", 2);
      }
    }
  }
  return counts;
}

void writeQueued(uint32_t number, const std::string& text, LevelChunks& out) {
  appendDecimal(out.state, number);
  out.state.append(" : ", 3);
  appendWithoutBreaks(out.state, text);
  out.state.push_back('\n');
}

}  // namespace mpi
}  // namespace qun
