/*
 * Reads the tools' command lines through getopt_long and writes their output so that a failure can
 * be told with its reason, with small helpers for numbers, programs and names beside them.
 * OptionParser copies the words and the option table, then hands out one option, operand or fault
 * for each next(); value, name and message last until the following call. getopt_long keeps its
 * place in process-wide variables, so two parsers must not be used in turns. Output writes through
 * a stream into an FdBuffer, which keeps the first errno, and close() turns that into a message.
 */
#include "cli.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

namespace qunlts {

OptionParser::OptionParser(int argc, char** argv, std::vector<OptionSpec> specs)
    : mWords(argv, argv + argc), mSpecs(std::move(specs)) {
  if (mWords.empty()) mWords.push_back("qun-tool");
  // mArgv points into the strings of mWords, so the words must not change after this.
  for (std::string& w : mWords) mArgv.push_back(&w[0]);
  mArgv.push_back(nullptr);
  // "-": operands come back in place whatever POSIXLY_CORRECT says; ":": a missing value is
  // told apart from an unknown option.
  mShort = "-:";
  for (const OptionSpec& s : mSpecs) {
    if (s.letter) {
      mShort += s.letter;
      if (s.value) mShort += ':';
    }
    mLong.push_back(option{s.name, s.value ? required_argument : no_argument, nullptr, s.code});
  }
  mLong.push_back(option{nullptr, 0, nullptr, 0});
  opterr = 0;
  optind = 0;  // start afresh, whoever parsed before
}

const OptionSpec* OptionParser::byCode(int code) const {
  for (const OptionSpec& s : mSpecs)
    if (s.code == code) return &s;
  return nullptr;
}

// An unknown long option, or a prefix of several.
std::string OptionParser::faultText(const std::string& word) const {
  // Cuts off the dashes and any inline value: --bogus=3 becomes bogus.
  std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos
                                                                       : word.find('=') - 2);
  std::string matches;
  int count = 0;
  for (const OptionSpec& s : mSpecs)
    if (std::strncmp(s.name, name.c_str(), name.size()) == 0) {
      matches += std::string(count++ ? ", --" : "--") + s.name;
    }
  if (count > 1) return "option --" + name + " is ambiguous: " + matches;
  return "unknown option --" + name;
}

int OptionParser::next() {
  const int argc = static_cast<int>(mWords.size());
  mValue.clear();
  mMessage.clear();
  mWritten.clear();
  // getopt_long stops at --, and optind then stands at the first word after it; those words are
  // handed out here one by one, even --svg.
  if (mEnded) {
    if (optind < argc) {
      mValue = mArgv[optind++];
      return OPERAND;
    }
    return END;
  }
  // getopt_long sets this for long options only, so -1 afterwards means a letter was given.
  int longIndex = -1;
  const int c = getopt_long(argc, mArgv.data(), mShort.c_str(), mLong.data(), &longIndex);
  if (c == -1) {
    mEnded = true;  // after "--", the rest are operands
    return next();
  }
  // The leading - in mShort makes an operand come back as code 1, so no option may use 1 as its
  // code.
  if (c == 1) {
    mValue = optarg;
    return OPERAND;
  }
  if (c == ':' || c == '?') {
    // A faulty option consumed no value: it is the last word read.
    const std::string word = optind >= 1 && optind <= argc ? mArgv[optind - 1] : std::string();
    const bool isLong = word.compare(0, 2, "--") == 0;
    // For a known option with a missing or unwanted value optopt holds its code; for an unknown
    // long name it is 0.
    const OptionSpec* spec = optopt ? byCode(optopt) : nullptr;
    if (spec && !isLong && spec->letter != optopt) spec = nullptr;
    if (spec) mWritten = isLong ? std::string("--") + spec->name : std::string("-") + spec->letter;
    if (c == ':' && spec) {
      mMessage = "option " + mWritten + " needs " + spec->value;
    } else if (spec && isLong) {
      mMessage = "option " + mWritten + " takes no value";
    } else if (isLong && optopt == 0) {
      mMessage = faultText(word);
    } else {
      mMessage = std::string("unknown option -") + static_cast<char>(optopt);
    }
    return FAULT;
  }
  const bool isLong = longIndex >= 0;
  const OptionSpec* spec = byCode(c);
  if (spec) mWritten = isLong ? std::string("--") + spec->name : std::string("-") + spec->letter;
  if (optarg && spec && spec->value) mValue = optarg;
  return c;
}

bool parseCount(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so v never wraps: at 1844674407370955161 a further 5 gives the
    // largest 64-bit value and passes, while a 6 is refused. On failure value is left as it was.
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
    // Nothing can be escaped inside single quotes, so they are closed, a quote is added with a
    // backslash, and they open again: it's becomes 'it'\''s'.
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
}

std::string reasonText(int error) {
  return error == 0 ? std::string("unknown reason") : std::string(std::strerror(error));
}

FdBuffer::FdBuffer(int fd) : mFd(fd), mBuffer(1 << 16) {
  setp(mBuffer.data(), mBuffer.data() + mBuffer.size());
}

FdBuffer::~FdBuffer() { finish(); }

bool FdBuffer::drain() {
  const char* at = pbase();
  std::size_t left = static_cast<std::size_t>(pptr() - pbase());
  // After a failure the rest is dropped: the first reason is the one told.
  while (left > 0 && mError == 0) {
    // write may take only part of the bytes, so the loop goes on with the rest.
    ssize_t n = ::write(mFd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      mError = errno;
      break;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  setp(mBuffer.data(), mBuffer.data() + mBuffer.size());
  return mError == 0;
}

int FdBuffer::overflow(int c) {
  if (!drain()) return traits_type::eof();
  if (c != traits_type::eof()) {
    *pptr() = static_cast<char>(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdBuffer::sync() { return drain() ? 0 : -1; }

bool FdBuffer::finish() {
  // Runs once: close() and the destructors both come here, and closing the same number twice could
  // hit a descriptor opened since.
  if (mFinished) return mError == 0;
  mFinished = true;
  drain();
  // Standard descriptors stay open. A close error counts only when no write failed before it.
  if (mFd > 2 && ::close(mFd) != 0 && mError == 0) mError = errno;
  return mError == 0;
}

Output::Output(const std::string& name) : mName(name) {
  int fd = 1;
  if (!name.empty()) {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      mOpenError = errno;
      return;
    }
  }
  // Buffer and stream stay null when the opening failed, and close() goes by that.
  mBuffer = std::make_unique<FdBuffer>(fd);
  mStream = std::make_unique<std::ostream>(mBuffer.get());
}

Output::Output(int fd, const std::string& name) : mName(name) {
  mBuffer = std::make_unique<FdBuffer>(fd);
  mStream = std::make_unique<std::ostream>(mBuffer.get());
}

Output::~Output() {
  if (mBuffer) mBuffer->finish();
}

bool Output::close(std::string& message) {
  if (!mBuffer) {
    message = mName + ": cannot open for writing: " + reasonText(mOpenError);
    return false;
  }
  mStream->flush();
  if (mBuffer->finish()) return true;
  message = mName.empty() ? "cannot write standard output: " + reasonText(mBuffer->error())
                          : mName + ": cannot write: " + reasonText(mBuffer->error());
  return false;
}

// Past the file size limit the signal would end the process; when it is ignored, write fails with
// an error that close() can tell.
void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

std::string notAnOption(const std::string& name) {
  // A leading dash could be read as an option by a program given this name: -a.dot becomes
  // ./-a.dot.
  return !name.empty() && name[0] == '-' ? "./" + name : name;
}

int printHelp(const char* tool, const char* text) {
  Output out("");
  out.stream() << text;
  std::string message;
  if (out.close(message)) return 0;
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return 1;
}

}  // namespace qunlts
