#include "codebook.hpp"

namespace qun {
namespace mpi {
namespace {

// Codes travel as counts: the codes without a text first.
uint32_t toWire(uint32_t code) { return hasText(code) ? code + 3 : UINT32_MAX - code; }
uint32_t fromWire(uint32_t wire) { return wire >= 3 ? wire - 3 : UINT32_MAX - wire; }

}  // namespace

Codebook::Codebook(DistributedStep& step, int processes, int me)
    : mStep(step),
      mMe(me),
      mSent(processes, std::vector<std::vector<bool>>(step.parts())),
      mTheirs(processes, std::vector<std::vector<uint32_t>>(step.parts())) {}

void Codebook::put(std::string& out, int to, const uint32_t* codes) {
  std::vector<std::vector<bool>>& sent = mSent[to];
  const size_t parts = mStep.parts();
  size_t fresh = 0;
  // Codes to this process are its own.
  for (size_t k = 0; k < parts && to != mMe; ++k)
    if (hasText(codes[k]) && (codes[k] >= sent[k].size() || !sent[k][codes[k]])) ++fresh;
  putCount(out, fresh);
  for (size_t k = 0; fresh > 0 && k < parts; ++k) {
    const uint32_t c = codes[k];
    if (!hasText(c) || (c < sent[k].size() && sent[k][c])) continue;
    if (c >= sent[k].size()) sent[k].resize(c + 1, false);
    sent[k][c] = true;
    const std::string text = mStep.text(k, c);
    putCount(out, k);
    putCount(out, c);
    putCount(out, text.size());
    out += text;
  }
  for (size_t k = 0; k < parts; ++k) putCount(out, toWire(codes[k]));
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
  for (size_t k = 0; k < mStep.parts(); ++k) {
    const uint32_t c = fromWire(static_cast<uint32_t>(getCount(p)));
    codes[k] = hasText(c) && from != mMe ? theirs[k][c] : c;
  }
}

}  // namespace mpi
}  // namespace qun
