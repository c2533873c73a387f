#include "cli.hpp"

#include <cstdlib>
#include <filesystem>
#include <limits>

namespace qunlts {

Args::Args(int argc, char** argv) : mArgs(argv + (argc > 0 ? 1 : 0), argv + argc) {}

std::string Args::next() {
  std::string word = mArgs[mPos++];
  mHasInline = false;
  if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
    std::size_t eq = word.find('=');
    if (eq != std::string::npos) {
      mHasInline = true;
      mInline = word.substr(eq + 1);
      word = word.substr(0, eq);
    }
  }
  return word;
}

bool Args::value(std::string& v) {
  if (mHasInline) {
    v = mInline;
    mHasInline = false;
    return true;
  }
  if (done()) return false;
  v = mArgs[mPos++];
  return true;
}

bool parseCount(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  std::string dirs = path;
  std::size_t from = 0;
  while (from <= dirs.size()) {
    std::size_t colon = dirs.find(':', from);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(from, colon - from);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      auto st = std::filesystem::status(candidate, ec);
      if (!ec && std::filesystem::is_regular_file(st) &&
          (st.permissions() & (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                               std::filesystem::perms::others_exec)) !=
              std::filesystem::perms::none)
        return candidate.string();
    }
    from = colon + 1;
  }
  return std::string();
}

std::string shellQuote(const std::string& word) {
  std::string r = "'";
  for (char c : word) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
}

}  // namespace qunlts
