// Allocation failures on demand, for the end-to-end tests: preloaded into a program
// (LD_PRELOAD), it makes every allocation fail from the N-th on, counted from the program's
// start, until a block of at least QUN_FAIL_RELEASE bytes (default 1 MiB) is freed; from then
// on allocations succeed again. That is how a process under an address-space limit behaves
// when it runs out and then gives back a reserve.
//   QUN_FAIL_ALLOCATION=N        the first allocation to fail (none when unset or 0)
//   QUN_FAIL_RELEASE=BYTES       the size of a freed block that ends the failures
//   QUN_COUNT_ALLOCATIONS=FILE   the number of allocations made is written to FILE at exit
// Only the system library is used here: the injector must not allocate through itself.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// The programs under test are single-threaded: plain counters do.
unsigned long long made = 0;
unsigned long long failFrom = 0;
size_t releaseSize = size_t(1) << 20;
bool counting = false;
bool released = false;
const char* countFile = nullptr;

unsigned long long number(const char* text) {
  unsigned long long n = 0;
  for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) n = n * 10 + (*text - '0');
  return n;
}

// Counts one allocation; true when it must fail.
bool failing() {
  if (!counting) return false;
  ++made;
  return failFrom != 0 && made >= failFrom && !released;
}

__attribute__((constructor)) void start() {
  failFrom = number(getenv("QUN_FAIL_ALLOCATION"));
  if (const char* r = getenv("QUN_FAIL_RELEASE")) releaseSize = number(r);
  countFile = getenv("QUN_COUNT_ALLOCATIONS");
  // The libraries' own start-up (the exception pool among them) is done by now: what is
  // counted is the program's.
  counting = true;
}

__attribute__((destructor)) void stop() {
  counting = false;
  if (countFile == nullptr) return;
  char text[24];
  size_t n = sizeof text;
  unsigned long long m = made;
  text[--n] = '\n';
  do {
    text[--n] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  const int fd = open(countFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, text + n, sizeof text - n) < 0) {
    // Nothing to do: the test finds no count and says so.
  }
  close(fd);
}

void* refused() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept { return failing() ? refused() : __libc_malloc(size); }

void* calloc(size_t n, size_t size) noexcept { return failing() ? refused() : __libc_calloc(n, size); }

void* realloc(void* p, size_t size) noexcept {
  if (p == nullptr || size != 0) {
    if (failing()) return refused();
  }
  return __libc_realloc(p, size);
}

void free(void* p) noexcept {
  if (p == nullptr) return;
  if (counting && !released && failFrom != 0 && made >= failFrom &&
      malloc_usable_size(p) >= releaseSize)
    released = true;
  __libc_free(p);
}

void* memalign(size_t alignment, size_t size) noexcept {
  return failing() ? refused() : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (failing()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) noexcept { return memalign(static_cast<size_t>(getpagesize()), size); }

}  // extern "C"
