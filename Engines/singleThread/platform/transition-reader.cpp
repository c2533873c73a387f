// Reading a transition file back: the line parsers and the reconstruction of the path to the
// state reached by the last transition record.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scheduler.hpp"

char* Scheduler::getFirstChar(char* s, char* delims) {
  char* save = nullptr;
  return strtok_r(s, delims, &save);
}

char* Scheduler::getLastChar(char* s, char* delims) {
  char* save = nullptr;
  char* last = nullptr;
  for (char* t = strtok_r(s, delims, &save); t != nullptr; t = strtok_r(nullptr, delims, &save))
    last = t;
  return last;
}

char* Scheduler::fromState(char* line) {
  char comma[] = ",";
  char paren[] = "(";
  char* first = getFirstChar(line, comma);
  return first ? getLastChar(first, paren) : nullptr;
}

char* Scheduler::toState(char* line) {
  char comma[] = ",";
  char paren[] = ")";
  char blank[] = " ";
  char* last = getLastChar(line, comma);
  if (last == nullptr) return nullptr;
  char* inner = getFirstChar(last, paren);
  return inner ? getLastChar(inner, blank) : nullptr;
}

bool Scheduler::matchToState(char* line, char* state) {
  if (line == nullptr || state == nullptr) return false;
  char* t = toState(line);
  return t != nullptr && std::strcmp(t, state) == 0;
}

namespace {

// Transition-file lines are read into buffers of this size by the path reconstruction.
const size_t LINE_BUFFER = 1000;
const int PATH_TABLE = 1000;

// Reads one whole line with its newline; false at the end of the file.
bool readLine(FILE* f, std::string& out) {
  out.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    out.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !out.empty();
}

bool fits(const std::string& line) { return line.size() < LINE_BUFFER; }

}  // namespace

// `interaction` must hold LINE_BUFFER characters; it receives the empty text when no record
// (that fits) leads to `toState`.
void Scheduler::getInteraction(char* interaction, FILE* f, char* toState, int line) {
  if (interaction == nullptr) return;
  interaction[0] = '\0';
  if (f == nullptr || toState == nullptr) return;
  std::rewind(f);
  std::string current;
  std::string found;
  bool any = false;
  for (long read = 0; read <= static_cast<long>(line) && readLine(f, current); ++read) {
    std::vector<char> scratch(current.begin(), current.end());
    scratch.push_back('\0');
    if (matchToState(scratch.data(), toState)) {
      found = current;
      any = true;
    }
  }
  if (any && fits(found)) std::memcpy(interaction, found.c_str(), found.size() + 1);
}

void Scheduler::getPath(FILE* f) {
  fpos_t saved;
  const bool restore = aut_file != nullptr && std::fgetpos(aut_file, &saved) == 0;

  std::vector<std::string> path;
  if (f != nullptr) {
    std::rewind(f);
    std::string current;
    std::string last;
    int line = 0;
    bool ok = true;
    // Counts read attempts, the one that meets the end included.
    for (;;) {
      ++line;
      if (!readLine(f, current)) break;
      last = current;
    }
    if (!last.empty() && fits(last)) {
      path.push_back(last);
    } else {
      ok = false;
    }
    std::vector<char> buffer(LINE_BUFFER);
    while (ok && static_cast<int>(path.size()) < PATH_TABLE) {
      std::vector<char> scratch(path.back().begin(), path.back().end());
      scratch.push_back('\0');
      char* source = fromState(scratch.data());
      if (source == nullptr || std::strcmp(source, "0") == 0) break;
      const int i = line;
      --line;
      getInteraction(buffer.data(), f, source, i);
      if (buffer[0] == '\0') break;
      path.push_back(buffer.data());
    }
  }

  std::printf("Error found at depth %d\n", static_cast<int>(path.size()));
  std::printf("*** Initial state ***\n");
  for (auto it = path.rbegin(); it != path.rend(); ++it) std::printf("%s", it->c_str());
  std::printf("*** Error state ***\n");

  if (restore) std::fsetpos(aut_file, &saved);
}
