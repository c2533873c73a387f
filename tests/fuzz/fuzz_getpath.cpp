// Fuzz target: reading a transition file back. The input is a transition file (optionally
// stretched: a record repeated, or one line made very long) handed to getPath, and each of its
// lines to the line parsers. The path printed must consist of lines of the file, at most 1,000
// of them, and the parsers must return tokens that lie inside the line they were given.
// Files of more than 1,000 records are checked once at start-up: a walk through one costs a
// second, which would starve the search.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "scheduler.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "getPath fault: %s\n", what);
  std::abort();
}

Scheduler* sched() {
  static Scheduler* s = new Scheduler(nullptr, 0, false, 1, 0, 0);
  return s;
}

bool inside(const char* tok, const std::vector<char>& buf) {
  return tok == nullptr || (tok >= buf.data() && tok < buf.data() + buf.size());
}

void checkParsers(const std::string& line) {
  Scheduler* s = sched();
  std::vector<char> a(line.begin(), line.end());
  a.push_back('\0');
  if (!inside(s->fromState(a.data()), a)) fail("fromState outside the line");
  std::vector<char> b(line.begin(), line.end());
  b.push_back('\0');
  char* to = s->toState(b.data());
  if (!inside(to, b)) fail("toState outside the line");
  std::string target = to ? to : "";
  std::vector<char> c(line.begin(), line.end());
  c.push_back('\0');
  std::vector<char> t(target.begin(), target.end());
  t.push_back('\0');
  if (to != nullptr && !s->matchToState(c.data(), t.data())) fail("matchToState disagrees");
  std::vector<char> d(line.begin(), line.end());
  d.push_back('\0');
  char delims[] = ", ()";
  if (!inside(s->getFirstChar(d.data(), delims), d)) fail("getFirstChar outside the line");
  std::vector<char> e(line.begin(), line.end());
  e.push_back('\0');
  if (!inside(s->getLastChar(e.data(), delims), e)) fail("getLastChar outside the line");
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

int checkFile(const std::string& file);

}  // namespace

// Long files: a chain of 1,200 records from state 0 (the path table holds 1,000 of them), and
// a cycle that never leads back to state 0.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string chain = "des(0, 1200, 1201)\n" + std::string(18, ' ') + "\n";
  for (int i = 0; i < 1200; ++i)
    chain += "(" + std::to_string(i) + ", top/c" + std::to_string(i) + "/a:p, " +
             std::to_string(i + 1) + ")\n";
  if (checkFile(chain) != 1000) fail("a chain longer than the path table");
  std::string cycle;
  for (int i = 0; i < 1100; ++i) cycle += "(1, top/loop/a:p, 2)\n(2, top/back/a:q, 1)\n";
  if (checkFile(cycle) != 1000) fail("a cycle longer than the path table");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<std::string> ls = lines(text);
  // Stretch: repeat one record many times, or make one line longer than 1,000 characters.
  if (!ls.empty()) {
    const size_t pick = data[1] % ls.size();
    if (data[0] & 1) {
      const size_t times = 1 + ((data[0] >> 1) & 7);
      std::string rec = ls[pick];
      if (rec.empty() || rec.back() != '\n') rec += '\n';
      std::string more;
      for (size_t i = 0; i < times; ++i) more += rec;
      ls.insert(ls.begin() + static_cast<long>(pick), more);
    } else if (data[0] & 2) {
      ls[pick].insert(0, std::string(900 + (data[0] >> 2) * 4, ' '));
    }
  }
  std::string file;
  for (const std::string& l : ls) file += l;
  checkFile(file);
  return 0;
}

namespace {

// Returns the depth reported.
int checkFile(const std::string& file) {
  for (const std::string& l : lines(file)) checkParsers(l);

  FILE* f = std::tmpfile();
  if (f == nullptr) return -1;
  std::fwrite(file.data(), 1, file.size(), f);
  std::fflush(f);

  FILE* out = std::tmpfile();
  std::fflush(stdout);
  const int saved = dup(fileno(stdout));
  dup2(fileno(out), fileno(stdout));
  sched()->getPath(f);
  std::fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);

  std::rewind(out);
  std::string printed;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) printed.append(chunk, n);
  std::fclose(out);
  std::fclose(f);

  const std::string head = "Error found at depth ";
  const std::string tail = "*** Error state ***\n";
  if (printed.compare(0, head.size(), head) != 0) fail("no depth line");
  if (printed.size() < tail.size() ||
      printed.compare(printed.size() - tail.size(), tail.size(), tail) != 0)
    fail("no closing banner");
  const int depth = std::atoi(printed.c_str() + head.size());
  if (depth < 0 || depth > 1000) fail("depth beyond the path table");
  // Strict when every record is a plain line: then each entry printed is a line of the file.
  if (file.find('\0') != std::string::npos || (!file.empty() && file.back() != '\n')) return depth;
  std::vector<std::string> got = lines(printed);
  if (got.size() < 3 || got[1] != "*** Initial state ***\n") fail("opening banner");
  std::unordered_set<std::string> known;
  for (const std::string& l : lines(file)) known.insert(l);
  int entries = 0;
  for (size_t i = 2; i + 1 < got.size(); ++i, ++entries)
    if (known.count(got[i]) == 0) fail("printed a line that is not in the file");
  if (entries != depth) fail("depth differs from the lines printed");
  return depth;
}

}  // namespace
