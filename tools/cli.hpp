// Small command-line helpers shared by the companion tools.
#ifndef QUN_TOOLS_CLI_HPP
#define QUN_TOOLS_CLI_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace qunlts {

// Walks argv, splitting "--name=value" and handing out values of options that take one.
class Args {
 public:
  Args(int argc, char** argv);
  bool done() const { return mPos >= mArgs.size(); }
  // The next word; for "--name=value" the name part, the value being kept for value().
  std::string next();
  bool hasInlineValue() const { return mHasInline; }
  // The value of the option just read: the inline part or the next word. False when missing.
  bool value(std::string& v);

 private:
  std::vector<std::string> mArgs;
  std::size_t mPos = 0;
  bool mHasInline = false;
  std::string mInline;
};

bool parseCount(const std::string& text, std::uint64_t& value);

// Absolute path of a program found on PATH, or empty.
std::string findProgram(const std::string& name);

// The word quoted for the shell.
std::string shellQuote(const std::string& word);

}  // namespace qunlts

#endif
