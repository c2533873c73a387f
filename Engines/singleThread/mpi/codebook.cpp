#include "codebook.hpp"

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
      mSent(processes, std::vector<std::vector<uint8_t>>(step.parts())),
      mTheirs(processes, std::vector<std::vector<uint32_t>>(step.parts())) {}

void Codebook::put(std::string& out, int to, const uint32_t* codes) {
  std::vector<std::vector<uint8_t>>& sent = mSent[to];
  size_t fresh = 0;
  // Codes to this process are its own.
  for (size_t k = 0; k < mParts && to != mMe; ++k) {
    const uint32_t c = codes[k];
    if (hasText(c) && (c >= sent[k].size() || sent[k][c] == 0)) ++fresh;
  }
  putCount(out, fresh);
  for (size_t k = 0; fresh > 0 && k < mParts; ++k) {
    const uint32_t c = codes[k];
    if (!hasText(c) || (c < sent[k].size() && sent[k][c] != 0)) continue;
    if (c >= sent[k].size()) sent[k].resize(c + 1, 0);
    sent[k][c] = 1;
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

void Codebook::get(const char*& p, int from, uint32_t* codes) {
  std::vector<std::vector<uint32_t>>& theirs = mTheirs[from];
  for (size_t fresh = getCount(p); fresh > 0; --fresh) {
    const size_t k = getCount(p);
    const uint32_t c = static_cast<uint32_t>(getCount(p));
    const size_t length = getCount(p);
    mText.assign(p, length);
    p += length;
    if (c >= theirs[k].size()) theirs[k].resize(c + 1, NO_CHILD);
    theirs[k][c] = mStep.code(k, mText.c_str());
  }
  if (from == mMe) {
    for (size_t k = 0; k < mParts; ++k) codes[k] = fromWire(getWire(p));
    return;
  }
  for (size_t k = 0; k < mParts; ++k) {
    const uint32_t c = fromWire(getWire(p));
    codes[k] = hasText(c) ? theirs[k][c] : c;
  }
}

}  // namespace mpi
}  // namespace qun
