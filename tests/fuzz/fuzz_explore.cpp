// Fuzz target: state identity in exploration. The input spells a walk through a list of state
// texts over an alphabet chosen to confuse a compact key (T and F with and without their comma,
// digits, commas, other bytes), split between two atoms that step together. Both traversals
// must number the texts in order until the first text seen before, list exactly those texts,
// and record the transitions of the walk, the last one back to the earlier state.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "explore-model.hpp"

namespace {

[[noreturn]] void fail(const char* what, int traverse, const std::string& got,
                       const std::string& want) {
  std::fprintf(stderr, "exploration fault (%s): %s\n--- got:\n%s--- expected:\n%s",
               traverse ? "bfs" : "dfs", what, got.c_str(), want.c_str());
  std::abort();
}

using explore_fixtures::Walker;

const char kAlphabet[] = "TTTFFF,,,,0123456789x-.#\xff\x80";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The drivers' progress display is not of interest.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Texts separated by bytes with the high bit set; each such byte also sets where the text
  // is split between the two atoms.
  std::vector<std::string> left, right, whole;
  std::string text;
  size_t cut = 0;
  for (size_t i = 0; i <= size && whole.size() < 40; ++i) {
    if (i == size || (data[i] & 0x80)) {
      const size_t at = cut < text.size() ? cut : text.size();
      left.push_back(text.substr(0, at));
      right.push_back(text.substr(at));
      whole.push_back(text);
      text.clear();
      cut = i < size ? (data[i] & 0x7f) % 8 : 0;
      continue;
    }
    text.push_back(kAlphabet[data[i] % (sizeof kAlphabet - 1)]);
  }

  // The walk is numbered up to the first text seen before.
  size_t distinct = whole.size();
  size_t back = 0;
  for (size_t j = 1; j < whole.size() && distinct == whole.size(); ++j)
    for (size_t i = 0; i < j; ++i)
      if (whole[i] == whole[j]) {
        distinct = j;
        back = i;
        break;
      }
  std::string states, aut;
  for (size_t i = 0; i < distinct; ++i) states += std::to_string(i) + " : " + whole[i] + "\n";
  size_t transitions = 0;
  for (size_t i = 0; i + 1 < distinct; ++i, ++transitions)
    aut += "(" + std::to_string(i) + ", top/c/a:step|b:step, " + std::to_string(i + 1) + ")\n";
  if (distinct < whole.size()) {
    aut += "(" + std::to_string(distinct - 1) + ", top/c/a:step|b:step, " + std::to_string(back) +
           ")\n";
    ++transitions;
  }
  const std::string header =
      "des(0, " + std::to_string(transitions) + ", " + std::to_string(distinct) + ")\n";
  aut = header + std::string(37 - header.size(), ' ') + "\n" + aut;

  for (int traverse : {0, 1}) {
    Compound top("top", nullptr);
    Walker* a = new Walker("a", &top, left);
    Walker* b = new Walker("b", &top, right);
    b->pairWith(a);
    top.mComponents.add(a);
    top.mComponents.add(b);
    top.mConnectors.add(new Connector("c", &top, false, 2, a->step, b->step));
    top.initialize();
    const explore_fixtures::Outcome got = explore_fixtures::exploreFiles(top, traverse);
    if (got.state != states) fail("state file", traverse, got.state, states);
    if (got.aut != aut) fail("transition file", traverse, got.aut, aut);
    const bool deadlock = distinct == whole.size();
    if (deadlock != !got.deadlock.empty()) fail("deadlock file", traverse, got.deadlock, "");
  }
  return 0;
}
