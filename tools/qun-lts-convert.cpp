// qun-lts-convert: the transition file in the strict Aldebaran form, or a consistency check.
// The file is read one record at a time, twice when it is converted (once to check and count,
// once to write), so that memory does not grow with it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "cli.hpp"
#include "lts.hpp"

namespace {

// Converts a transition file to the strict form or, with --check, only reports whether it is
// consistent. One pass of AutReader checks the input and gathers counts, because the header is
// written first and needs totals known only at the end. Records then come from a second read of
// the same file, or from a temporary copy filled during the first pass when the input cannot be
// reopened. Output is opened only after the first pass succeeds, so a rejected input leaves an
// existing output file untouched.
const char* const USAGE =
    "Usage: qun-lts-convert [options] FILE[.aut]\n"
    "Writes the transition file FILE (\"-\": standard input) in the strict Aldebaran form that\n"
    "other LTS tools read: header \"des (0, T, S)\", no blank or space-only line, every label\n"
    "between double quotes with its characters kept. The file is checked first; nothing is\n"
    "written when it is not consistent. A last line without its newline (a run killed or cut\n"
    "short by a full disk) is dropped with a warning.\n"
    "\n"
    "  -o, --output FILE   write to FILE (default: standard output)\n"
    "  --check             only check FILE: header counts against the records, state numbers\n"
    "                      below the state count, every line well-formed; the first problem is\n"
    "                      reported with its line number\n"
    "  --strict            with --check: require the strict form as well\n"
    "  --recount           take the counts from the records, ignoring or missing the header\n"
    "                      (a transition file whose exploration did not finish)\n"
    "  -h, --help          print this help\n"
    "\n"
    "Long options may be shortened to any unambiguous prefix.\n"
    "\n"
    "Exit status: 0 when the file is consistent (and was converted); 1 when it is not, cannot\n"
    "be read or written, or does not fit in memory; 2 on a bad command line.\n";

int usageError(const std::string& message) {
  std::cerr << "qun-lts-convert: " << message << "\n"
            << "Try 'qun-lts-convert --help' for more information.\n";
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "qun-lts-convert: " << message << "\n";
  return 1;
}

// Lets unique_ptr close a C stream on every way out of run. For a stream from tmpfile, closing
// also deletes the file, and unique_ptr does not call this for a null pointer.
struct ClosedFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, ClosedFile>;

// Compares device and inode rather than spelling, so "a.aut", "./a.aut" and a link to it all count
// as one file. An output that does not exist yet makes stat fail and so counts as different.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool regularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Values start at 256 to stay clear of the character codes 'o' and 'h', which share the same
// switch.
enum Option { CHECK = 256, STRICT, RECOUNT };

int run(int argc, char** argv) {
  qunlts::OptionParser parser(argc, argv,
                              {{"output", 'o', "a file name", 'o'},
                               {"check", 0, nullptr, CHECK},
                               {"strict", 0, nullptr, STRICT},
                               {"recount", 0, nullptr, RECOUNT},
                               {"help", 'h', nullptr, 'h'}});
  std::string input, output;
  bool check = false, strict = false, recount = false, haveInput = false;
  for (int c; (c = parser.next()) != qunlts::OptionParser::END;) {
    switch (c) {
      case 'h':
        return qunlts::printHelp("qun-lts-convert", USAGE);
      case 'o':
        output = parser.value();
        // An empty output name has a meaning further down, standard output, so an explicitly empty
        // one is refused here.
        if (output.empty()) return usageError("option " + parser.written() + " needs a file name");
        break;
      case CHECK:
        check = true;
        break;
      case STRICT:
        strict = true;
        break;
      case RECOUNT:
        recount = true;
        break;
      case qunlts::OptionParser::OPERAND:
        if (haveInput) return usageError("only one transition file, please");
        input = parser.value();
        haveInput = true;
        if (input.empty()) return usageError("an empty transition file name");
        break;
      default:
        return usageError(parser.message());
    }
  }
  if (!haveInput) return usageError("no transition file given");
  // Strictness only adds demands on what is read; the conversion produces the strict form from
  // either form.
  if (strict && !check) return usageError("--strict goes with --check");
  if (check && (recount || !output.empty()))
    return usageError("--check writes nothing: no --output or --recount with it");

  const bool fromStdin = input == "-";
  std::string name = "<stdin>", base;
  if (!fromStdin) qunlts::resolveAutPath(input, name, base);

  qunlts::AutReadOptions options;
  options.allowBlankLines = false;
  options.strict = strict;
  // These two settings go together: with --recount the header may be a mere placeholder, and even
  // a real one is not held against the records.
  options.allowMissingHeader = recount;
  options.checkCounts = !recount;

  std::string error;
  std::ifstream file;
  std::istream* in = &std::cin;
  if (!fromStdin) {
    if (!qunlts::openInput(name, file, error)) return fail(error);
    in = &file;
  }
  // Input that cannot be read twice (standard input, a pipe) is kept in a temporary file, in the
  // strict form already, while it is checked.
  const bool convert = !check;
  File spool;
  // The second pass reopens the input by name, which gives the same records again only for a
  // regular file. --check makes no second pass and needs no copy.
  if (convert && (fromStdin || !regularFile(name))) {
    // Cleared so that the message cannot report a reason left over from an earlier call.
    errno = 0;
    spool.reset(std::tmpfile());
    if (!spool) return fail("cannot make a temporary file: " + qunlts::reasonText(errno));
  }

  // First pass: check, count, and find what the strict form cannot hold.
  qunlts::AutReader reader(*in, options);
  qunlts::Transition t;
  if (reader.start()) {
    // next returns false both at the end and on a problem, so the loop ending proves nothing until
    // problem() is looked at below.
    while (reader.next(t)) {
      if (!convert) continue;
      if (!qunlts::quotable(t.label))
        return fail(name + ":" + std::to_string(t.line) +
                    ": the label holds a double quote and cannot be quoted");
      // The result is not tested here: the stream's error indicator stays set once a write fails,
      // and one test after the loop covers all the records.
      if (spool) std::fputs(qunlts::strictRecord(t).c_str(), spool.get());
    }
  }
  const qunlts::Aut& summary = reader.summary();
  // Told before the problem test, so the user hears of a dropped last line even when the file is
  // then refused.
  if (summary.tornLine)
    std::cerr << "qun-lts-convert: warning: " << qunlts::tornWarning(name, summary.tornLine)
              << "\n";
  if (reader.problem().found()) {
    std::cerr << qunlts::describe(name, reader.problem()) << "\n";
    return 1;
  }

  if (check) {
    qunlts::Output out("");
    // The header's count can be quoted because --check excludes --recount, so a header was
    // required and compared with the records.
    out.stream() << name << ": consistent: " << summary.headerStates << " states, "
                 << summary.records << " transitions\n";
    if (!out.close(error)) return fail(error);
    return 0;
  }

  // The flush pushes out what is still buffered, so that a full disk shows now, before the output
  // is opened.
  if (spool && (std::fflush(spool.get()) != 0 || std::ferror(spool.get())))
    return fail("cannot write the temporary copy of " + name + ": " + qunlts::reasonText(errno));
  // With --recount the count is one more than the highest state number: records naming states 0, 1
  // and 4 give 5, although 2 and 3 never appear.
  const std::uint64_t states = recount ? summary.recordStates : summary.headerStates;

  // Converted onto itself, the file is written beside and renamed at the end, so that it is read
  // whole first.
  std::string target = output, temporary;
  int temporaryFd = -1;
  if (!output.empty() && !fromStdin && sameFile(name, output)) {
    std::string pattern = output + ".XXXXXX";
    errno = 0;
    // mkstemp replaces the X's in pattern with the name it chose. Being in the output's directory
    // keeps the final rename within one file system.
    int fd = ::mkstemp(&pattern[0]);
    if (fd < 0) return fail(output + ": cannot make a file beside it: " + qunlts::reasonText(errno));
    struct stat st;
    // mkstemp gives access to the owner only; the mode of the file being replaced, say 0644, is
    // carried over. The mask keeps the permission bits and drops the file type.
    if (::stat(output.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    // Written through the descriptor that mkstemp made, and named as the output in messages.
    temporaryFd = fd;
    temporary = target = pattern;
  }
  // Does nothing unless the file is converted onto itself. Each failure return below has to call
  // it first, as no destructor deletes this file.
  auto removeTemporary = [&] {
    if (!temporary.empty()) std::remove(temporary.c_str());
  };

  std::unique_ptr<qunlts::Output> opened =
      temporaryFd >= 0 ? std::make_unique<qunlts::Output>(temporaryFd, output)
                       : std::make_unique<qunlts::Output>(target);
  qunlts::Output& out = *opened;
  if (!out.opened()) {
    removeTemporary();
    return fail(target + ": cannot open for writing: " + qunlts::reasonText(out.openError()));
  }
  // With initial state 0, 3 records and 4 states this is "des (0, 3, 4)". The record count is now
  // promised to the reader of the output.
  out.stream() << qunlts::strictHeader(summary.initial, summary.records, states);
  if (spool) {
    // The copy holds records only, already in strict form, so after going back to its start the
    // bytes can be passed on unparsed.
    std::rewind(spool.get());
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, spool.get())) > 0) out.stream().write(buffer, n);
    if (std::ferror(spool.get())) {
      removeTemporary();
      return fail("cannot read the temporary copy of " + name + ": " + qunlts::reasonText(errno));
    }
  } else {
    std::ifstream again;
    if (!qunlts::openInput(name, again, error)) {
      removeTemporary();
      return fail(error);
    }
    // Uses the same options as the first pass, so both passes accept the same lines; start()
    // consumes the header, which has been written already.
    qunlts::AutReader second(again, options);
    std::uint64_t written = 0;
    if (second.start())
      while (second.next(t) && written < summary.records) {
        out.stream() << qunlts::strictRecord(t);
        ++written;
      }
    // The header written above states summary.records. If it said 10 and this pass yielded 9, the
    // output would contradict itself, so it is given up.
    if (written != summary.records) {
      removeTemporary();
      return fail(name + ": the file changed while it was converted");
    }
  }
  // The close must succeed before the rename: until then a failed write could still replace the
  // good original.
  if (!out.close(error)) {
    removeTemporary();
    return fail(error);
  }
  if (!temporary.empty() && std::rename(temporary.c_str(), output.c_str()) != 0) {
    // Saved first, because removing the temporary file may change errno.
    const int e = errno;
    removeTemporary();
    return fail(output + ": cannot replace: " + qunlts::reasonText(e));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qunlts::ignoreFileSizeSignal();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // By now the stack is unwound, so the streams and the temporary copy held by run are closed.
    return fail("out of memory");
  }
}
