#include "shared-files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "waiting.hpp"

namespace qun {
namespace mpi {
namespace {

// What process 0 tells the others of one file.
struct Told {
  uint64_t written;
  uint64_t regular;
  uint64_t device;
  uint64_t inode;
  uint64_t end;
  uint64_t nameLength;
};

// Writes all of `n` bytes at `at`; false with errno set when a write fails, `written` then
// holding what went through.
bool writeAt(int fd, const char* data, size_t n, uint64_t at, size_t& written) {
  written = 0;
  while (written < n) {
    const ssize_t k = pwrite(fd, data + written, n - written, static_cast<off_t>(at + written));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    written += static_cast<size_t>(k);
  }
  return true;
}

// A file emptied by truncation is written back to its device by the first close of a
// descriptor of it that follows (ext4 does so, so that a file rewritten in place survives a
// crash), in the closing process: with a run's gigabytes written, the processes would wait at
// the end for that one close. Closing a descriptor now, while the file is about empty, spends
// that write-back on nothing; the kernel writes the run's pages back in its own time.
void settleEmptied(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) close(fd);
}

}  // namespace

SharedFiles::~SharedFiles() {
  for (File& f : mFiles)
    if (f.owned) close(f.fd);
}

void SharedFiles::open(MPI_Comm comm, int me, FILE* const files[FILES],
                       const std::string* const names[FILES], bool sameHost) {
  mComm = comm;
  mMe = me;
  Told told[FILES];
  std::memset(told, 0, sizeof told);
  std::string allNames;
  if (me == 0) {
    for (int i = 0; i < FILES; ++i) {
      struct stat st;
      FILE* f = files[i];
      told[i].written = f != nullptr;
      if (f == nullptr || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) ||
          std::fflush(f) != 0 || std::ferror(f))
        continue;
      const long end = std::ftell(f);
      if (end < 0) continue;
      told[i] = Told{1, 1, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(end), names[i]->size()};
      allNames += *names[i];
      mFiles[i].fd = fileno(f);
    }
  }
  broadcast(told, static_cast<int>(sizeof told), MPI_BYTE, 0, comm);
  uint64_t length = allNames.size();
  broadcast(&length, 1, MPI_UINT64_T, 0, comm);
  allNames.resize(static_cast<size_t>(length));
  if (length > 0) broadcast(&allNames[0], static_cast<int>(length), MPI_CHAR, 0, comm);
  int usable[FILES] = {0, 0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < FILES; ++i) {
    File& f = mFiles[i];
    if (told[i].regular == 0) continue;
    const std::string name = allNames.substr(at, static_cast<size_t>(told[i].nameLength));
    at += name.size();
    f.end = told[i].end;
    if (me == 0) {
      usable[i] = 1;
      settleEmptied(name);
      continue;
    }
    // Writers on several hosts would each cache their own copy of the pages they share.
    if (!sameHost) continue;
    // Not created nor emptied: process 0 made it, and a file found in its place is not ours.
    f.fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0) continue;
    f.owned = true;
    struct stat st;
    usable[i] = fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uint64_t>(st.st_dev) == told[i].device &&
                static_cast<uint64_t>(st.st_ino) == told[i].inode;
  }
  int agreed[FILES] = {0, 0, 0, 0};
  allreduce(usable, agreed, FILES, MPI_INT, MPI_MIN, comm);
  mAllShared = true;
  for (int i = 0; i < FILES; ++i) {
    File& f = mFiles[i];
    f.shared = agreed[i] != 0;
    if (!f.shared && f.owned) close(f.fd);
    if (!f.shared) {
      f.owned = false;
      f.fd = -1;
    }
    if (!f.shared && told[i].written != 0) mAllShared = false;
  }
}

void SharedFiles::put(int file, uint64_t at, const char* data, size_t n) {
  File& f = mFiles[file];
  if (n == 0 || f.failedAt != NOT_FAILED) return;
  size_t written = 0;
  if (!writeAt(f.fd, data, n, at, written)) {
    f.failedAt = at + written;
    f.error = errno;
  }
}

void SharedFiles::write(int file, uint64_t at, const char* data, size_t n, uint64_t total) {
  put(file, at, data, n);
  mFiles[file].end += total;
}

void SharedFiles::defer(int file, uint64_t at, std::string& chunk, uint64_t total) {
  mFiles[file].end += total;
  if (chunk.empty()) return;
  mDeferred.emplace_back();
  Job& job = mDeferred.back();
  job.file = file;
  job.at = at;
  job.data.swap(chunk);
  mDeferredBytes += job.data.size();
  if (!mSpare.empty()) {
    chunk.swap(mSpare.back());
    mSpare.pop_back();
  }
}

void SharedFiles::writeSome(size_t bytes) {
  while (bytes > 0 && !mDeferred.empty()) {
    Job& job = mDeferred.front();
    const size_t n = std::min(bytes, job.data.size() - job.done);
    put(job.file, job.at + job.done, job.data.data() + job.done, n);
    job.done += n;
    bytes -= n;
    mDeferredBytes -= n;
    if (job.done < job.data.size()) break;
    job.data.clear();
    mSpare.push_back(std::move(job.data));
    mDeferred.pop_front();
  }
}

bool SharedFiles::failed() const {
  for (const File& f : mFiles)
    if (f.failedAt != NOT_FAILED) return true;
  return false;
}

void SharedFiles::settle(int errors[FILES]) {
  flush();
  for (File& f : mFiles) {
    if (!f.owned) continue;
    if (close(f.fd) != 0 && f.failedAt == NOT_FAILED) {
      f.failedAt = f.end;
      f.error = errno;
    }
    f.owned = false;
    f.fd = -1;
  }
  uint64_t mine[FILES], first[FILES];
  for (int i = 0; i < FILES; ++i) mine[i] = mFiles[i].failedAt;
  allreduce(mine, first, FILES, MPI_UINT64_T, MPI_MIN, mComm);
  // The reason of the first failure; of the smallest error number among equals.
  int reasons[FILES], reason[FILES];
  for (int i = 0; i < FILES; ++i) {
    reasons[i] = mine[i] == first[i] && first[i] != NOT_FAILED ? mFiles[i].error : INT_MAX;
    if (reasons[i] == 0) reasons[i] = EIO;
  }
  allreduce(reasons, reason, FILES, MPI_INT, MPI_MIN, mComm);
  for (int i = 0; i < FILES; ++i) {
    File& f = mFiles[i];
    f.failedAt = first[i];
    errors[i] = 0;
    if (first[i] == NOT_FAILED) continue;
    errors[i] = reason[i] == INT_MAX ? EIO : reason[i];
    if (mMe == 0 && f.fd >= 0 && ftruncate(f.fd, static_cast<off_t>(first[i])) != 0) {
      // Left as it is: the report names the file as incomplete all the same.
    }
  }
}

}  // namespace mpi
}  // namespace qun
