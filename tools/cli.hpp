// Small command-line helpers shared by the companion tools: the option parser, numbers,
// programs on PATH, and output whose failed writes are reported with their reason.
#ifndef QUN_TOOLS_CLI_HPP
#define QUN_TOOLS_CLI_HPP

#include <getopt.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace qunlts {

struct OptionSpec {
  const char* name;   // long name, without "--"
  char letter;        // short name, or 0
  const char* value;  // what the value is ("a file name"), or null when it takes none
  int code;           // returned for this option
};

// The options of a command line by the engine's rules (getopt_long): long options may be cut
// to any unambiguous prefix, "--name=value" and "--name value" both work, operands may stand
// anywhere and come back in place, and "--" ends the options.
class OptionParser {
 public:
  static constexpr int END = -1;
  static constexpr int OPERAND = 1;
  static constexpr int FAULT = '?';

  OptionParser(int argc, char** argv, std::vector<OptionSpec> specs);
  // The next option's code, OPERAND, END, or FAULT with message() saying what is wrong.
  int next();
  // The option's value or the operand.
  const std::string& value() const { return mValue; }
  const std::string& message() const { return mMessage; }
  // The option as the user wrote it, "-o" or the full long name "--output".
  const std::string& written() const { return mWritten; }

 private:
  std::vector<std::string> mWords;
  std::vector<char*> mArgv;
  std::vector<OptionSpec> mSpecs;
  std::string mShort;
  std::vector<option> mLong;
  bool mEnded = false;
  std::string mValue, mMessage, mWritten;

  const OptionSpec* byCode(int code) const;
  std::string faultText(const std::string& word) const;
};

bool parseCount(const std::string& text, std::uint64_t& value);

// Absolute path of a program found on PATH, or empty.
std::string findProgram(const std::string& name);

// The word quoted for the shell.
std::string shellQuote(const std::string& word);

// Text of the error number; "unknown reason" for 0.
std::string reasonText(int error);

// A file descriptor's stream that keeps the first write error, so that the reason can be told.
class FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int fd);
  ~FdBuffer() override;
  int error() const { return mError; }
  // Flushes, then closes the descriptor unless it is a standard stream; false on any failure.
  bool finish();

 protected:
  int overflow(int c) override;
  int sync() override;

 private:
  int mFd;
  int mError = 0;
  bool mFinished = false;
  std::vector<char> mBuffer;
  bool drain();
};

// Standard output or a file created (truncated) for writing. Every tool ends with close(),
// which reports a failed write with its reason.
class Output {
 public:
  // name: the file's path, or empty for standard output.
  explicit Output(const std::string& name);
  // A descriptor opened already (a temporary file), closed by close(); `name` names it in
  // messages.
  Output(int fd, const std::string& name);
  ~Output();
  bool opened() const { return mBuffer != nullptr; }
  int openError() const { return mOpenError; }
  std::ostream& stream() { return *mStream; }
  // Flushes and closes; on failure gives the message "cannot write NAME: reason".
  bool close(std::string& message);
  const std::string& name() const { return mName; }

 private:
  std::string mName;
  int mOpenError = 0;
  std::unique_ptr<FdBuffer> mBuffer;
  std::unique_ptr<std::ostream> mStream;
};

// Every tool calls this first: a file beyond the size limit then fails its write with "File too
// large", which is reported, instead of the signal killing the tool with its output cut short.
void ignoreFileSizeSignal();

// A word that no program can read as an option: a name that begins with "-" gets "./" first.
std::string notAnOption(const std::string& name);

// Prints the help text on standard output: 0, or 1 with a message when it cannot be written.
int printHelp(const char* tool, const char* text);

}  // namespace qunlts

#endif
