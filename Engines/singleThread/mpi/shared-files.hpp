// The output files that every process of the run writes itself. A round's records are a
// contiguous piece of each file, in process order, so once every process knows the sizes of
// the others' chunks it can write its own at its offset: the file comes out as one process
// writes it, and process 0 need not copy every byte of the run.
//
// Only a regular file that every process opens by its name and finds to be process 0's file
// (same device and inode, same host) is shared this way. Anything else (a FIFO, a pipe, a
// device, a file on another host) goes through process 0: its reader sees one writer, and a
// stalled reader gets the grace process 0 gives it.
#ifndef QUN_MPI_SHARED_FILES_HPP
#define QUN_MPI_SHARED_FILES_HPP

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace qun {
namespace mpi {

class SharedFiles {
 public:
  static const int FILES = 4;

  SharedFiles() = default;
  ~SharedFiles();
  SharedFiles(const SharedFiles&) = delete;
  SharedFiles& operator=(const SharedFiles&) = delete;

  // Collective. On process 0, `files` and `names` are the run's open files (null when not
  // written); the others pass nulls. `sameHost`: this process runs on process 0's host.
  void open(MPI_Comm comm, int me, FILE* const files[FILES], const std::string* const names[FILES],
            bool sameHost);
  bool shared(int file) const { return mFiles[file].shared; }
  // Every written file is shared: process 0 receives no chunk.
  bool allShared() const { return mAllShared; }
  // Where the next round's chunks start.
  uint64_t end(int file) const { return mFiles[file].end; }
  // Writes this process's chunk at `at` (a failed write is kept, and later ones to that file
  // are skipped), then moves the end of the file on by the round's `total`.
  void write(int file, uint64_t at, const char* data, size_t n, uint64_t total);
  // The same, the chunk kept (taken, a spare buffer given in exchange) to be written later:
  // in pieces between the states of the next round (writeSome), so that the processes do not
  // all queue for the file at once, and the rest at its end (flush).
  void defer(int file, uint64_t at, std::string& chunk, uint64_t total);
  void writeSome(size_t bytes);
  void flush() { writeSome(~size_t(0)); }
  size_t deferred() const { return mDeferredBytes; }
  // A write of this process failed.
  bool failed() const;
  // Collective, once at the end: closes the other processes' descriptors and agrees on the
  // first failed write of each file. Process 0 cuts each such file back to where it went
  // wrong (what lies beyond, written by processes whose writes went on, was never meant to
  // follow a gap) and gets the reason in `errors` (0 for a file that lost nothing).
  void settle(int errors[FILES]);
  // A write failed somewhere in the file (after settle).
  bool lost(int file) const { return mFiles[file].failedAt != NOT_FAILED; }

 private:
  static const uint64_t NOT_FAILED = ~uint64_t(0);
  void put(int file, uint64_t at, const char* data, size_t n);

  struct Job {
    int file = 0;
    uint64_t at = 0;
    size_t done = 0;
    std::string data;
  };
  std::deque<Job> mDeferred;
  size_t mDeferredBytes = 0;
  std::vector<std::string> mSpare;
  struct File {
    bool shared = false;
    int fd = -1;
    bool owned = false;  // opened here (on processes other than 0)
    uint64_t end = 0;
    uint64_t failedAt = NOT_FAILED;
    int error = 0;
  };
  MPI_Comm mComm = MPI_COMM_NULL;
  int mMe = 0;
  bool mAllShared = false;
  File mFiles[FILES];
};

}  // namespace mpi
}  // namespace qun

#endif
