#include "codebook.hpp"

#include <cstring>

namespace qun {
namespace mpi {
namespace {

// Codes travel as counts: the codes without a text first.
uint32_t toWire(uint32_t code) { return hasText(code) ? code + 3 : UINT32_MAX - code; }
uint32_t fromWire(uint32_t wire) { return wire >= 3 ? wire - 3 : UINT32_MAX - wire; }

// The count code of the store, written and read here in place: a state's codes are the bulk
// of every message.
inline char* putWire(char* at, uint32_t n) {
  while (n >= 128) {
    *at++ = static_cast<char>((n & 127) | 128);
    n >>= 7;
  }
  *at++ = static_cast<char>(n);
  return at;
}

inline uint32_t getWire(const char*& p) {
  uint32_t n = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = static_cast<unsigned char>(*p++);
    n |= static_cast<uint32_t>(b & 127) << shift;
    if ((b & 128) == 0) return n;
  }
}

}  // namespace

Codebook::Codebook(DistributedStep& step, int processes, int me)
    : mStep(step),
      mMe(me),
      mParts(step.parts()),
      mSent(step.parts()),
      mWords((static_cast<size_t>(processes) + 63) / 64),
      mSentBelow(static_cast<size_t>(processes) * step.parts(), 0),
      mTheirs(processes, std::vector<std::vector<Mine>>(step.parts())) {}

void Codebook::put(std::string& out, int to, const uint32_t* codes) {
  // Most states bring no new text: the codes are written first, behind a count of none,
  // and written again after the texts when one turns out to be new.
  const size_t at = out.size();
  out.resize(at + 1 + 5 * mParts);
  char* const first = &out[at];
  char* p = first + 1;
  bool fresh = false;
  for (size_t k = 0; k < mParts; ++k) {
    const uint32_t c = codes[k];
    // Codes to this process are its own.
    if (hasText(c) && to != mMe && !sent(k, c, to)) fresh = true;
    p = putWire(p, toWire(c));
  }
  if (!fresh) {
    *first = 0;
    out.resize(at + static_cast<size_t>(p - first));
    return;
  }
  out.resize(at);
  putFresh(out, to, codes);
}

void Codebook::putFresh(std::string& out, int to, const uint32_t* codes) {
  size_t fresh = 0;
  for (size_t k = 0; k < mParts; ++k)
    if (hasText(codes[k]) && !sent(k, codes[k], to)) ++fresh;
  putCount(out, fresh);
  for (size_t k = 0; k < mParts; ++k) {
    const uint32_t c = codes[k];
    if (!hasText(c) || sent(k, c, to)) continue;
    std::vector<uint64_t>& s = mSent[k];
    const size_t word = c * mWords + static_cast<size_t>(to) / 64;
    if (word >= s.size()) s.resize((c + 1) * mWords, 0);
    s[word] |= uint64_t(1) << (to % 64);
    uint32_t& below = mSentBelow[static_cast<size_t>(to) * mParts + k];
    while (marked(k, below, to)) ++below;
    const std::string text = mStep.text(k, c);
    putCount(out, k);
    putCount(out, c);
    putCount(out, text.size());
    out += text;
  }
  const size_t at = out.size();
  out.resize(at + 5 * mParts);
  char* const first = &out[at];
  char* p = first;
  for (size_t k = 0; k < mParts; ++k) p = putWire(p, toWire(codes[k]));
  out.resize(at + static_cast<size_t>(p - first));
}

uint64_t Codebook::get(const char*& p, int from, uint32_t* codes) {
  std::vector<std::vector<Mine>>& theirs = mTheirs[from];
  for (size_t fresh = getCount(p); fresh > 0; --fresh) {
    const size_t k = getCount(p);
    const uint32_t c = static_cast<uint32_t>(getCount(p));
    const size_t length = getCount(p);
    mText.assign(p, length);
    p += length;
    if (c >= theirs[k].size()) theirs[k].resize(c + 1, Mine{NO_CHILD, 0});
    const uint32_t mine = mStep.code(k, mText.c_str());
    theirs[k][c] = Mine{mine, mStep.share(k, mine)};
  }
  // Read through a copy: stores to `codes` could otherwise alias the caller's pointer, which
  // would be written back at every part.
  const char* q = p;
  // Most states' codes are one byte each (a part has few texts): told by their high bits,
  // eight at a time, they are read without a branch per byte.
  if (allShort(q, mParts)) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(q);
    for (size_t k = 0; k < mParts; ++k) codes[k] = fromWire(b[k]);
    q += mParts;
  } else {
    for (size_t k = 0; k < mParts; ++k) codes[k] = fromWire(getWire(q));
  }
  p = q;
  if (from == mMe) return 0;
  uint64_t shares = 0;
  for (size_t k = 0; k < mParts; ++k) {
    if (!hasText(codes[k])) continue;
    const Mine& m = theirs[k][codes[k]];
    codes[k] = m.code;
    shares += m.share;
  }
  return shares;
}

bool Codebook::allShort(const char* p, size_t n) {
  uint64_t high = 0;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t w;
    std::memcpy(&w, p + k, 8);
    high |= w;
  }
  for (; k < n; ++k) high |= static_cast<unsigned char>(p[k]);
  return (high & 0x8080808080808080ull) == 0;
}

}  // namespace mpi
}  // namespace qun
