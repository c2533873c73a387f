// Single-step execution driven from the console, with model browsing.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "component.hpp"
#include "connector.hpp"
#include "debug.hpp"
#include "scheduler.hpp"
#include "structure.hpp"

QunDebugElmt* qunCurrentDebug = nullptr;

namespace {

// Longer than any answer or browsing path can usefully be: such a word is read to its end but only its first
// kMaxWord + 1 characters are kept, so that endless input cannot fill the memory.
const std::size_t kMaxWord = 65536;

bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Next white-space separated word of standard input; false at the end of the input.
bool readWord(std::string& word) {
  word.clear();
  int c;
  do {
    c = std::getchar();
  } while (c != EOF && isBlank(c));
  while (c != EOF && !isBlank(c)) {
    if (word.size() <= kMaxWord) word.push_back(static_cast<char>(c));
    c = std::getchar();
  }
  return !word.empty();
}

// The leading decimal number of a word; false when it holds none. Numbers beyond the int range,
// and those that run past the part of an overlong word kept, read as the nearest int (they are
// out of range either way).
bool readNumber(const std::string& word, int& value) {
  const char* text = word.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text) return false;
  if (word.size() > kMaxWord && end == text + word.size()) v = v < 0 ? LONG_MIN : LONG_MAX;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  value = static_cast<int>(v);
  return true;
}

// The non-empty components of a dotted path.
std::vector<std::string> splitPath(const char* path) {
  std::vector<std::string> parts;
  std::string current;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '.') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(*p);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

bool browsingSupported() {
  if (qunCurrentDebug != nullptr) return true;
  std::fputs("at least a library is not generated with debug option\n", stderr);
  std::fflush(stderr);
  return false;
}

void printNames(char** names) {
  if (names == nullptr) return;
  for (char** n = names; *n != nullptr; ++n) std::printf("%s\n", *n);
}

}  // namespace

void Scheduler::runSinglestepExecution() {
  if (mSystem == nullptr) {
    std::printf("Exiting ...\n\n");
    std::fflush(stdout);
    return;
  }
  mSystem->initialize(static_cast<LogicalClock*>(nullptr));
  initDebugFct();
  for (;;) {
    mLegal = mSystem->activate(true);
    mConnectorChoice = userChoose();
    if (mConnectorChoice == nullptr) {
      std::printf("Exiting ...\n\n");
      std::fflush(stdout);
      return;
    }
    if (!mQuiet) std::printf("scheduler : %s\n", mConnectorChoice->label());
    std::fflush(stdout);
    mConnectorChoice->actuate();
    mConnectorChoice->execute();
  }
}

Connector* Scheduler::userChoose() const {
  std::printf("List of legal connectors are : \n");
  int n = 0;
  for (Connector* c = mLegal; c != nullptr; c = c->next()) {
    if (c->dominated()) continue;
    ++n;
    std::printf("[%d]    %s\n", n, c->label());
  }

  int choice = -1;
  std::string word;
  while (choice < 1) {
    std::printf("Enter connector number (Hit 0 to exit) : ");
    std::fflush(stdout);
    // The end of the input ends the run, as the answer 0 does.
    if (!readWord(word)) return nullptr;
    switch (word[0]) {
      case 'r':
        return choose();
      case 'p': {
        std::string path;
        if (readWord(path))
          displayElement(&path[0]);
        else
          displayElement(nullptr);
        break;
      }
      case 'l':
        displayList(nullptr);
        break;
      case 'c': {
        std::string path;
        if (readWord(path))
          setCurrent(&path[0]);
        else
          setCurrent(nullptr);
        break;
      }
      default:
        readNumber(word, choice);
        if (choice >= n + 1) {
          std::printf("Invalid choice\n");
          return nullptr;
        }
        if (choice == 0) return nullptr;
        break;
    }
    std::fflush(stdout);
  }

  int number = 0;
  for (Connector* c = mLegal; c != nullptr; c = c->next()) {
    if (c->dominated()) continue;
    if (++number == choice) return c;
  }
  return nullptr;
}

Connector* Scheduler::choose() const {
  Array<Connector, false> candidates(4);
  for (Connector* c = mLegal; c != nullptr; c = c->next())
    if (!c->dominated()) candidates.add(c);
  const int k = candidates.count();
  if (k == 0) return nullptr;
  // rand() rounds up to 2^31 in single precision, which would give k: keep within range.
  int index = static_cast<int>(static_cast<float>(std::rand()) * 4.656612873077392578125e-10f *
                               static_cast<float>(k));
  if (index >= k) index = k - 1;
  if (index < 0) index = 0;
  return candidates[index];
}

void Scheduler::initDebugFct() const {
  qunCurrentDebug = dynamic_cast<QunDebugElmt*>(mSystem);
}

void Scheduler::displayList(char*) const {
  if (!browsingSupported()) return;
  char** subs = qunCurrentDebug->getSubElementsNames();
  char** values = qunCurrentDebug->getValuedElementNames();
  std::printf("SUBELEMENTS:\n");
  printNames(subs);
  std::printf("VALUES:\n");
  printNames(values);
  std::fflush(stdout);
}

void Scheduler::displayElement(char* path) const {
  if (!browsingSupported()) return;
  if (path == nullptr) {
    std::fputs("nothing to print\n", stderr);
    std::fflush(stderr);
    return;
  }
  std::vector<std::string> parts = splitPath(path);
  if (parts.empty()) return;
  QunDebugElmt* element = qunCurrentDebug;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    element = element->getSubElement(&parts[i][0]);
    if (element == nullptr) {
      std::fprintf(stderr, "%s does not exist\n", parts[i].c_str());
      std::fflush(stderr);
      return;
    }
  }
  const char* value = element->getValue(&parts.back()[0]);
  if (value == nullptr) {
    std::fprintf(stderr, "%s does not exist\n", parts.back().c_str());
    std::fflush(stderr);
    return;
  }
  std::printf("%s = %s\n", path, value);
  std::fflush(stdout);
}

void Scheduler::setCurrent(char* path) const {
  if (!browsingSupported()) return;
  if (path == nullptr) return;
  QunDebugElmt* element = qunCurrentDebug;
  for (std::string& part : splitPath(path)) {
    if (part == "-") {
      element = element->getParent();
      if (element == nullptr) return;
    } else {
      element = element->getSubElement(&part[0]);
      if (element == nullptr) {
        std::fprintf(stderr, "%s does not exist\n", part.c_str());
        std::fflush(stderr);
        return;
      }
    }
  }
  qunCurrentDebug = element;
}
