// Fuzz target: the state-text readers, the token reader and state trees on arbitrary text.
// Checks the tokens against a plain split, that no reader moves its cursor past the end of the
// text, that a tree's text is the concatenation of its leaves (however long), that copies
// compare equal, and that the char* and std::string writers agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "states.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "state text fault: %s\n", what);
  std::abort();
}

// The reference for qun_strtok. Empty tokens inside the text count, but a final separator adds
// none: "a,,b" gives "a", "", "b", while "a," gives just "a" and an empty text gives nothing.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(sep, pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end < text.size() ? end + 1 : end;
  }
  return out;
}

void checkTokens(const std::string& text, char sep, int size) {
  // The reader gets a writable, terminated copy, so text stays intact for the comparison with
  // split(). end is the terminator, the furthest place the cursor may reach.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char* cursor = buf.data();
  char* const end = buf.data() + text.size();
  std::vector<std::string> got;
  while (char* tok = qun_strtok(cursor, sep, size)) {
    if (cursor < buf.data() || cursor > end) fail("qun_strtok cursor outside the text");
    got.push_back(tok);
    // The token is a heap block that the caller must free; got keeps its own copy.
    std::free(tok);
    // A text of n characters has at most n tokens, so more than n + 1 means the cursor no longer
    // advances.
    if (got.size() > text.size() + 1) fail("qun_strtok does not end");
  }
  if (cursor != end) fail("qun_strtok stopped before the end");
  // At the end another call must give null again and leave the cursor where it is.
  if (qun_strtok(cursor, sep, size) != nullptr || cursor != end) fail("qun_strtok after the end");
  if (got != split(text, sep)) fail("qun_strtok tokens differ from a plain split");
}

// Calls the four typed readers in an order set by ops on text that need not match the type asked
// for. The values are ignored; what matters is that the cursor stays in bounds and never goes
// back, also once the text is used up.
void checkReaders(const std::string& text, const uint8_t* ops, size_t nops) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char* cursor = buf.data();
  char* const end = buf.data() + text.size();
  for (size_t i = 0; i < nops * 4 + 4; ++i) {
    char* before = cursor;
    // Two bits of an ops byte pick the reader, shifted by 0, 2, 4 or 6 as i advances: 0x1B at i =
    // 0 gives 3, the bool reader. Without ops, i itself takes the readers in turn.
    switch ((nops ? ops[i % nops] >> (2 * (i % 4)) : i) & 3) {
      case 0:
        if (char* v = getVariableState(cursor)) std::free(v);
        break;
      case 1:
        (void)getIntVariableState(cursor);
        break;
      case 2:
        (void)getFloatVariableState(cursor);
        break;
      case 3:
        (void)getBoolVariableState(cursor);
        break;
    }
    if (cursor < before || cursor > end) fail("a reader moved its cursor outside the text");
  }
}

// A tree of the pieces: leaves grouped under inner nodes by the bytes of shape; some inner
// nodes are empty.
Node* buildTree(const std::vector<std::string>& pieces, const uint8_t* shape, size_t nshape,
                size_t& next, int depth) {
  const uint8_t s = nshape ? shape[(next + depth) % nshape] : 0;
  // n is the index of the last child, so a node here has one to four children. From depth 3 on it
  // has exactly one, which is never built by recursion, and so the depth is bounded.
  const int n = depth >= 3 ? 0 : s % 4;
  Nonleaf* node = new Nonleaf(n + 1);
  for (int i = 0; i <= n; ++i) {
    // Bit i + 2 of s decides between a leaf and a subtree. With s = 6 there are three children:
    // bit 2 is set, so the first is a subtree, and bits 3 and 4 are clear, so the others are
    // leaves. next is shared by the whole recursion, which hands out the pieces from left to
    // right.
    if (next < pieces.size() && (depth >= 3 || ((s >> (i + 2)) & 1) == 0)) {
      node->setChild(new Leaf(new Atomleaf(pieces[next++].c_str())), i);
    } else if (next >= pieces.size() || depth >= 3) {
      node->setChild(new Nonleaf(0), i);
    } else {
      node->setChild(buildTree(pieces, shape, nshape, next, depth + 1), i);
    }
  }
  return node;
}

void checkTree(const std::vector<std::string>& pieces, const uint8_t* shape, size_t nshape) {
  size_t next = 0;
  std::vector<Node*> tops;
  // A call to buildTree takes at least one piece while some remain, so this ends. At 64 trees
  // pieces may be left over, which is why the checks below count up to next and not pieces.size().
  while (next < pieces.size() && tops.size() < 64)
    tops.push_back(buildTree(pieces, shape, nshape, next, 0));
  Nonleaf* top = new Nonleaf(static_cast<int>(tops.size()));
  for (size_t i = 0; i < tops.size(); ++i) top->setChild(tops[i], static_cast<int>(i));

  std::string expected;
  for (size_t i = 0; i < next; ++i) expected += pieces[i];
  const char* text = top->printNode();
  if (expected != text) fail("state text is not the concatenation of the leaves");
  // printNode() hands over a heap block, freed here after its last use.
  std::free(const_cast<char*>(text));
  if (top->text() != expected) fail("text() differs from printNode()");

  const int leaves = top->getNumLeaf();
  if (leaves != static_cast<int>(next)) fail("getNumLeaf miscounts");
  for (int i = 0; i < leaves; ++i) {
    Leaf* l = top->getLeaf(i);
    if (l == nullptr || pieces[i] != l->getAleaf()->getVal()) fail("getLeaf order");
  }
  if (top->getLeaf(leaves) != nullptr || top->getLeaf(-1) != nullptr) fail("getLeaf outside");
  // A size of 1 leaves 0 as the sole valid hash.
  for (unsigned size : {1u, 7u, 1000u})
    if (top->hash(size) >= size) fail("hash out of range");

  Node* copy = top->copy();
  if (top->compare(copy) != 0 || !top->equals(copy)) fail("a copy differs");
  if (copy->text() != expected) fail("a copy's text differs");
  // Equal trees must hash alike, or a hash table would miss a state it already holds.
  if (copy->hash(97) != top->hash(97)) fail("a copy hashes differently");
  delete copy;
  delete top;
}

void checkWriters(const uint8_t* d, size_t n) {
  std::string s;
  // The zero fill makes the buffer start as an empty string, to which the char* writers add. A
  // record takes five input bytes, so there are at least 640 bytes of room for what it writes.
  std::vector<char> buf(128 * (n + 1) + 1, '\0');
  // A record is a selector byte and four value bytes; an incomplete one at the end is skipped, so
  // 12 bytes give two records.
  for (size_t i = 0; i + 4 < n; i += 5) {
    int32_t iv;
    // memcpy reads the value at any alignment; the same four bytes serve as an int and as a float.
    std::memcpy(&iv, d + i + 1, sizeof iv);
    float fv;
    std::memcpy(&fv, d + i + 1, sizeof fv);
    switch (d[i] % 5) {
      case 0:
        setStatePlace(buf.data(), "p", iv & 1);
        setStatePlace(s, "p", iv & 1);
        break;
      case 1:
        setVariableState(buf.data(), "b", (iv & 1) != 0);
        setVariableState(s, "b", (iv & 1) != 0);
        break;
      case 2:
        setVariableState(buf.data(), "i", static_cast<int>(iv));
        setVariableState(s, "i", static_cast<int>(iv));
        break;
      case 3:
        if (fv != fv) fv = 0.0f;  // NaN spelling is not of interest
        setVariableState(buf.data(), "f", fv);
        setVariableState(s, "f", fv);
        break;
      case 4:
        // The factor takes values beyond the range of float, up to about 3.4e68, to exercise very
        // long numbers.
        setVariableState(buf.data(), "d", static_cast<double>(fv == fv ? fv : 0.0f) * 1e30);
        setVariableState(s, "d", static_cast<double>(fv == fv ? fv : 0.0f) * 1e30);
        break;
    }
  }
  if (s != buf.data()) fail("char* and std::string writers differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // A zero byte cannot be the separator, as it ends the text, so a comma replaces it.
  const char sep = static_cast<char>(data[0] ? data[0] : ',');
  const int tokSize = data[1] % 32;
  const int repeat = 1 + data[2] % 8;
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  // The readers work on C strings: cutting at the first zero byte makes text.size() the place of
  // the terminator, on which the cursor checks rely.
  text = text.substr(0, text.find('\0'));
  std::string big;
  for (int i = 0; i < repeat; ++i) big += text;

  checkTokens(text, sep, tokSize);
  checkTokens(text, ',', 20);
  checkReaders(text, data, size < 16 ? size : 16);

  // Pieces for the tree: the tokens of the long text, each repeated into long leaves.
  std::vector<std::string> pieces;
  // Tokens under four characters are tripled, "ab" to "ababab"; an empty one stays empty and gives
  // an empty leaf.
  for (const std::string& p : split(big, sep)) pieces.push_back(p.size() < 4 ? p + p + p : p);
  if (pieces.size() > 400) pieces.resize(400);
  checkTree(pieces, data, size < 32 ? size : 32);

  // At most 200 bytes are used, that is 40 records.
  checkWriters(data + 3, size - 3 < 200 ? size - 3 : 200);
  return 0;
}
