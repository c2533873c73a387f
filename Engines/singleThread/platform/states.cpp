/*
 * Keeps a system's state as a tree of text leaves that can be copied, compared, hashed and
 * printed, and converts values to and from comma-separated text. Compound::getState builds one
 * level of such a tree from its components, and setState hands the children back by the same
 * index. A parent owns its children and a leaf its text, so deleting the root releases the whole
 * tree. Node memory comes from shared pools that take no lock, so trees must be built and dropped
 * by one thread at a time.
 */
#include "states.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "component.hpp"
#include "connector.hpp"

// Compound::getState only raises these flags and never lowers them, so they stay set until other
// code clears them.
bool global_prune = false;
bool global_error = false;
// Points into the tree that getState built and owns nothing, so it must not be used once that tree
// is deleted.
Leaf* faulty_leaf = nullptr;

namespace {

char* dupText(const char* s) { return s ? strdup(s) : nullptr; }

// Snapshots are made and dropped once per explored transition: their nodes come from free
// lists of equal-sized blocks instead of the general allocator. Blocks are reused, never
// handed back; the chunks stay reachable from `chunks`. Sanitizer builds keep the general
// allocator so that they still see every misuse.
#if defined(__SANITIZE_ADDRESS__)
#define QUN_STATE_POOLS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUN_STATE_POOLS 0
#endif
#endif
#ifndef QUN_STATE_POOLS
// A 0 or 1 value rather than a bare define lets the functions below test it in a plain if.
#define QUN_STATE_POOLS 1
#endif

class BlockPool {
 public:
  // Rounds the size up to whole pointers, because a free block stores the link to the next one in
  // its first word. With 8-byte pointers, 20 becomes 24. Blocks are aligned for a pointer and no
  // more, so a pooled type must not need stricter alignment.
  constexpr explicit BlockPool(std::size_t size)
      : mSize((size + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*)) {}

  void* take() {
    if (mFree != nullptr) {
      void* p = mFree;
      mFree = *static_cast<void**>(p);
      return p;
    }
    // A tail too short for one block is abandoned: a 65536-byte chunk gives 2730 blocks of 24
    // bytes and leaves 16 unused.
    if (mLeft < mSize) refill();
    void* p = mCursor;
    mCursor += mSize;
    mLeft -= mSize;
    return p;
  }

  // The block must come from take() of this same pool and be out of use, since its first word is
  // overwritten at once. The last block given is the first one taken again.
  void give(void* p) {
    *static_cast<void**>(p) = mFree;
    mFree = p;
  }

 private:
  void refill() {
    static std::vector<void*>* chunks = new std::vector<void*>();
    // At least 1024 blocks per chunk, and never under 64 KiB, so small blocks come in larger
    // numbers.
    const std::size_t bytes = mSize * 1024 > 65536 ? mSize * 1024 : 65536;
    mCursor = static_cast<char*>(::operator new(bytes));
    chunks->push_back(mCursor);
    mLeft = bytes;
  }

  std::size_t mSize;
  void* mFree = nullptr;
  char* mCursor = nullptr;
  std::size_t mLeft = 0;
};

// One pool per class. The pools are built before any code runs and have nothing to destroy,
// so objects may come and go at any time, late ones included.
template <typename T>
struct PoolOf {
  static BlockPool pool;
};
template <typename T>
BlockPool PoolOf<T>::pool(sizeof(T));

template <typename T>
BlockPool& poolOf() {
  return PoolOf<T>::pool;
}

template <typename T>
void* takeBlock(std::size_t size) {
  // The size differs when a derived class inherits these operators; its objects would not fit the
  // block. giveBlock must make the same test, or memory would go back to the wrong allocator.
  if (!QUN_STATE_POOLS || size != sizeof(T)) return ::operator new(size);
  return poolOf<T>().take();
}

template <typename T>
void giveBlock(void* p, std::size_t size) {
  if (p == nullptr) return;
  if (!QUN_STATE_POOLS || size != sizeof(T)) {
    ::operator delete(p);
    return;
  }
  poolOf<T>().give(p);
}

// Child arrays of up to this many slots are pooled by length.
const int POOLED_CHILDREN = 64;

// Pools are made on first use and indexed by array length. Callers keep n within 1 to
// POOLED_CHILDREN, so entry 0 stays unused.
BlockPool& childPool(int n) {
  static std::vector<BlockPool*>* pools = new std::vector<BlockPool*>(POOLED_CHILDREN + 1);
  BlockPool*& pool = (*pools)[n];
  if (pool == nullptr) pool = new BlockPool(sizeof(Node*) * static_cast<std::size_t>(n));
  return *pool;
}

// The slots come back uninitialised and may hold an old free-list link, so the caller must fill
// them. For n of 0 a one-slot array is returned, so the pointer is still valid to give back.
Node** takeChildren(int n) {
  if (!QUN_STATE_POOLS || n < 1 || n > POOLED_CHILDREN) return new Node*[n > 0 ? n : 1];
  return static_cast<Node**>(childPool(n).take());
}

// n must be the length passed to takeChildren, as it alone decides which pool or allocator gets
// the array.
void giveChildren(Node** children, int n) {
  if (!QUN_STATE_POOLS || n < 1 || n > POOLED_CHILDREN) {
    delete[] children;
    return;
  }
  childPool(n).give(children);
}

// Null and empty text count as equal; firstCharHash agrees by giving 0 for both.
bool sameText(const char* a, const char* b) {
  return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// Only the first character counts, so equal texts hash alike but different ones may too. 'T' is
// 84, so size 10 gives 4.
unsigned int firstCharHash(const char* s, unsigned int size) {
  if (size == 0 || s == nullptr || *s == '\0') return 0;
  // The character is read as a signed byte and widened, as a char of this platform family.
  int32_t c = static_cast<signed char>(*s);
  return static_cast<uint32_t>(c) % size;
}

}  // namespace

// ---------------------------------------------------------------------------- Atomleaf

Atomleaf::Atomleaf() : value(nullptr) {}
Atomleaf::Atomleaf(const char* v) : value(nullptr) { setVal(v); }
// value starts as null because setVal may free the old value. The pointer itself can't be copied:
// it may refer to the other object's mInline.
Atomleaf::Atomleaf(const Atomleaf& other) : value(nullptr) { setVal(other.value); }

Atomleaf& Atomleaf::operator=(const Atomleaf& other) {
  if (this != &other) setVal(other.value);
  return *this;
}

Atomleaf::~Atomleaf() { release(); }

// value is null, mInline or a strdup block, and only the last is really freed.
void Atomleaf::release() {
  if (value != mInline) std::free(value);
  value = nullptr;
}

void Atomleaf::setVal(const char* v) {
  if (v == nullptr) {
    release();
    return;
  }
  if (v == mInline && value == mInline) return;  // our own text
  // Copies while measuring. v may lie in our own text: inline it starts after mInline, so the
  // forward copy reads each character before it is overwritten.
  std::size_t n = 0;
  while (n < INLINE && (mInline[n] = v[n]) != '\0') ++n;
  if (n < INLINE) {
    // Freed only after the copy, since v may point into the old heap text.
    if (value != mInline) std::free(value);
    value = mInline;
    return;
  }
  // Duplicated before release() for the same reason: v may be part of the heap text about to be
  // freed.
  char* fresh = dupText(v);  // longer than any inline text, so v is not in mInline
  release();
  value = fresh;
}

void* Atomleaf::operator new(std::size_t size) { return takeBlock<Atomleaf>(size); }
void Atomleaf::operator delete(void* p, std::size_t size) { giveBlock<Atomleaf>(p, size); }

// Returns 0 for equal and 1 for different, so it can't be used for sorting.
int Atomleaf::compare(Atomleaf* other) const {
  if (other == nullptr) return 1;
  return sameText(value, other->value) ? 0 : 1;
}

unsigned int Atomleaf::hash(unsigned int size) const { return firstCharHash(value, size); }

Atomleaf* Atomleaf::copy() { return new Atomleaf(*this); }

// ---------------------------------------------------------------------------- Node

void Node::appendText(std::string& out) const {
  // Leaves are joined from left to right with no separator; commas appear only where the leaf
  // texts hold them.
  if (isleaf) {
    const Atomleaf* a = static_cast<const Leaf*>(this)->aleaf;
    if (a != nullptr && a->value != nullptr) out += a->value;
    return;
  }
  const Nonleaf* n = static_cast<const Nonleaf*>(this);
  for (int i = 0; i < n->numChild; ++i) {
    if (n->children[i] == nullptr) {
      std::cerr << "at least a library is not generated with explore option\n";
      std::cerr.flush();
    } else {
      n->children[i]->appendText(out);
    }
  }
}

std::string Node::text() const {
  std::string out;
  appendText(out);
  return out;
}

// The result is a malloc copy that the caller must release with free().
const char* Node::printNode() const { return strdup(text().c_str()); }

// Compares shape and text and stops at the first difference; index plays no part. A null child
// matches only a null child in the same place.
bool Node::equals(Node* other) {
  if (other == nullptr) return false;
  if (isleaf != other->isleaf) return false;
  if (isleaf) {
    Atomleaf* mine = static_cast<Leaf*>(this)->aleaf;
    Atomleaf* theirs = static_cast<Leaf*>(other)->aleaf;
    return sameText(mine ? mine->value : nullptr, theirs ? theirs->value : nullptr);
  }
  Nonleaf* a = static_cast<Nonleaf*>(this);
  Nonleaf* b = static_cast<Nonleaf*>(other);
  if (a->numChild != b->numChild) return false;
  for (int i = 0; i < a->numChild; ++i) {
    Node* x = a->children[i];
    Node* y = b->children[i];
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
    } else if (!x->equals(y)) {
      return false;
    }
  }
  return true;
}

int Node::getNumLeaf() {
  if (isleaf) return 1;
  Nonleaf* n = static_cast<Nonleaf*>(this);
  int count = 0;
  for (int i = 0; i < n->numChild; ++i)
    if (n->children[i] != nullptr) count += n->children[i]->getNumLeaf();
  return count;
}

// Skips whole subtrees by their leaf count. With children of 2 and 3 leaves, pos 3 passes the
// first, becomes 1 and picks the second leaf of the second child. A position past the end gives
// null.
Leaf* Node::getLeaf(int pos) {
  if (isleaf) return pos == 0 ? static_cast<Leaf*>(this) : nullptr;
  if (pos < 0) return nullptr;
  Nonleaf* n = static_cast<Nonleaf*>(this);
  for (int i = 0; i < n->numChild; ++i) {
    Node* child = n->children[i];
    if (child == nullptr) continue;
    int inside = child->getNumLeaf();
    if (pos < inside) return child->getLeaf(pos);
    pos -= inside;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------- Leaf

Leaf::Leaf(Atomleaf* a) : Node(true), aleaf(a) {}

// A deep copy. A missing aleaf becomes an empty Atomleaf, which still compares equal to the
// original.
Leaf::Leaf(const Leaf& other)
    : Node(true), aleaf(other.aleaf ? new Atomleaf(*other.aleaf) : new Atomleaf()) {
  // The base is built afresh with Node(true), so index has to be carried over by hand.
  index = other.index;
}

Leaf::~Leaf() { delete aleaf; }

void* Leaf::operator new(std::size_t size) { return takeBlock<Leaf>(size); }
void Leaf::operator delete(void* p, std::size_t size) { giveBlock<Leaf>(p, size); }

// Takes ownership of a, which must come from new and belong to no other leaf. Without the first
// test, setting the same pointer again would delete the object being kept.
void Leaf::setAleaf(Atomleaf* a) {
  if (a == aleaf) return;
  delete aleaf;
  aleaf = a;
}

int Leaf::compare(Node* other) const {
  if (other == nullptr || !other->isleaf) return 1;
  const Atomleaf* theirs = static_cast<Leaf*>(other)->aleaf;
  return sameText(aleaf ? aleaf->value : nullptr, theirs ? theirs->value : nullptr) ? 0 : 1;
}

unsigned int Leaf::hash(unsigned int size) const {
  return firstCharHash(aleaf ? aleaf->value : nullptr, size);
}

Node* Leaf::copy() { return new Leaf(*this); }

// ---------------------------------------------------------------------------- Nonleaf

Nonleaf::Nonleaf(int n)
    : Node(false), numChild(n > 0 ? n : 0), children(nullptr), mSlots(numChild) {
  // mSlots records the length the array was taken with, so the destructor can return it correctly
  // whatever numChild is by then. Its initialiser reads numChild, which must therefore be declared
  // before it in the class.
  children = takeChildren(mSlots);
  // The destructor deletes through these slots, so leftovers from a reused block must be cleared.
  for (int i = 0; i < numChild; ++i) children[i] = nullptr;
}

void* Nonleaf::operator new(std::size_t size) { return takeBlock<Nonleaf>(size); }
void Nonleaf::operator delete(void* p, std::size_t size) { giveBlock<Nonleaf>(p, size); }

// Delegating first leaves a complete object with null slots, so if copying a child throws, the
// destructor still runs and frees the children copied so far.
Nonleaf::Nonleaf(const Nonleaf& other) : Nonleaf(other.numChild) {
  index = other.index;
  for (int i = 0; i < numChild; ++i)
    children[i] = other.children[i] ? other.children[i]->copy() : nullptr;
}

Nonleaf::~Nonleaf() {
  for (int i = 0; i < numChild; ++i) delete children[i];
  giveChildren(children, mSlots);
}

int Nonleaf::compare(Node* other) const {
  if (other == nullptr || other->isleaf) return 1;
  const Nonleaf* nl = static_cast<Nonleaf*>(other);
  if (nl->numChild != numChild) return 1;
  for (int i = 0; i < numChild; ++i) {
    Node* x = children[i];
    Node* y = nl->children[i];
    if (x == nullptr || y == nullptr) {
      if (x != y) return 1;
    } else if (x->compare(y) != 0) {
      return 1;
    }
  }
  return 0;
}

// Weighting by position makes order count: with size 10, "T" hashes to 4 and "F" to 0, so T,F
// gives 4 and F,T gives 8. Unsigned overflow simply wraps, and equal trees still get equal keys.
unsigned int Nonleaf::hash(unsigned int size) const {
  if (size == 0) return 0;
  uint32_t key = 0;
  for (int i = 0; i < numChild; ++i)
    if (children[i] != nullptr) key += children[i]->hash(size) * static_cast<uint32_t>(i + 1);
  return key % size;
}

Node* Nonleaf::copy() { return new Nonleaf(*this); }

// ---------------------------------------------------------------------------- state texts

namespace {

std::string formatted(const char* format, double v) {
  char small[32];
  // snprintf returns the full length even when the text is cut. 1e30f needs 39 characters with its
  // comma, so it takes the second pass with an exact buffer.
  int n = std::snprintf(small, sizeof small, format, v);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), format, v);
  big.resize(n);
  return big;
}

std::string realText(float v) { return formatted(",%f", static_cast<double>(v)); }

// ",%d" without the formatting machinery: atoms write a number at every snapshot.
// `out` holds at least INT_TEXT characters; returns the length written (no terminator).
const size_t INT_TEXT = 12;
// Digits come out lowest first and are then reversed: -57 stores '7', '5' and writes ",-57",
// returning 4. The longest case is comma, minus and ten digits, which is the 12 of INT_TEXT.
size_t writeInt(char* out, int v) {
  char digits[10];
  size_t n = 0;
  // Works on the magnitude as unsigned, which holds that of INT_MIN too.
  unsigned int m = v < 0 ? 0u - static_cast<unsigned int>(v) : static_cast<unsigned int>(v);
  do {
    digits[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  size_t l = 0;
  out[l++] = ',';
  if (v < 0) out[l++] = '-';
  while (n > 0) out[l++] = digits[--n];
  return l;
}

}  // namespace

// The comma follows the value here, while the boolean and number overloads of setVariableState put
// it in front. The char* versions need a terminated buffer with enough room, as they check no
// size.
void setStatePlace(char* st, const char*, bool value) { std::strcat(st, value ? "T," : "F,"); }
void setVariableState(char* st, const char*, bool value) { std::strcat(st, value ? ",T" : ",F"); }
void setVariableState(char* st, const char*, int value) {
  char* end = st + std::strlen(st);
  // writeInt adds no terminator, so it is put just after the written length.
  end[writeInt(end, value)] = '\0';
}
void setVariableState(char* st, const char*, float value) {
  std::strcat(st, realText(value).c_str());
}
// Goes through float, so digits beyond its precision are lost: 16777217.0 is written as
// ",16777216.000000".
void setVariableState(char* st, const char* n, double value) {
  setVariableState(st, n, static_cast<float>(value));
}
// Text is appended as it is, with no comma added.
void setVariableState(char* st, const char*, const char* value) {
  if (value != nullptr) std::strcat(st, value);
}

void setVariableState(std::string& st, const char*, int value) {
  char buffer[INT_TEXT];
  st.append(buffer, writeInt(buffer, value));
}
void setVariableState(std::string& st, const char*, float value) { st += realText(value); }
void setVariableState(std::string& st, const char* n, double value) {
  setVariableState(st, n, static_cast<float>(value));
}
void setVariableState(std::string& st, const char*, const char* value) {
  if (value != nullptr) st += value;
}

// Returns the next field as a malloc copy that the caller frees, and moves start past the
// separator without changing the input. Unlike strtok it keeps empty fields: ",5" yields "" and
// then "5". Null means the text is used up.
char* qun_strtok(char*& start, char token, int) {
  if (start == nullptr || *start == '\0') return nullptr;
  const char* begin = start;
  while (*start != '\0' && *start != token) ++start;
  size_t len = static_cast<size_t>(start - begin);
  char* out = static_cast<char*>(std::malloc(len + 1));
  std::memcpy(out, begin, len);
  out[len] = '\0';
  if (*start == token) ++start;
  return out;
}

char* getVariableState(char*& st) { return qun_strtok(st, ',', 5000); }

// Allocates nothing, and moves st as qun_strtok would. "12x,7" returns 12 and leaves st at "7"; an
// empty field returns 0 but is still consumed.
int getIntVariableState(char*& st) {
  if (st == nullptr || *st == '\0') return 0;
  // The field is read in place as strtol reads a copy of it: blanks, a sign, then digits up
  // to the first other character, kept within the range of long.
  const char* p = st;
  while (*p != '\0' && *p != ',' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const unsigned long limit = negative ? 0ul - static_cast<unsigned long>(LONG_MIN)
                                       : static_cast<unsigned long>(LONG_MAX);
  unsigned long m = 0;
  bool over = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned long d = static_cast<unsigned long>(*p - '0');
    // Tests before multiplying, so m never wraps. With a 64-bit long, m = 922337203685477580 and d
    // = 8 exceeds the bound of 922337203685477579, and the value is then held at the limit.
    if (m > (limit - d) / 10) over = true;
    if (!over) m = m * 10 + d;
  }
  if (over) m = limit;
  while (*p != '\0' && *p != ',') ++p;
  st = const_cast<char*>(*p == ',' ? p + 1 : p);
  // Negating as unsigned avoids the signed overflow that LONG_MIN's magnitude would cause.
  const long v = negative ? static_cast<long>(0ul - m) : static_cast<long>(m);
  return static_cast<int>(v);
}

float getFloatVariableState(char*& st) {
  float v = 0.0f;
  char* field = qun_strtok(st, ',', 20);
  if (field == nullptr) return v;
  // A field that doesn't start with a number reads as 0, and the field is consumed all the same.
  if (std::sscanf(field, "%f", &v) != 1) v = 0.0f;
  std::free(field);
  return v;
}


// ---------------------------------------------------------------------------- state lists

bool StateNode::equals(StateNode* other) {
  if (other == nullptr) return false;
  if (stateInfo == nullptr || other->stateInfo == nullptr) return stateInfo == other->stateInfo;
  return stateInfo->equals(other->stateInfo);
}

// The list owns its nodes. next is read before the delete, as the node is gone afterwards.
StateNodeIter::~StateNodeIter() {
  while (head != nullptr) {
    StateNode* n = head;
    head = head->next;
    delete n;
  }
  head = current = nullptr;
}

// Ownership passes to the caller. current moves on if it stood on the removed node, so it is not
// left pointing at a node outside the list.
StateNode* StateNodeIter::popHead() {
  StateNode* n = head;
  if (n == nullptr) return nullptr;
  if (current == n) current = n->next;
  head = n->next;
  n->next = nullptr;
  return n;
}

// Walks the whole list to find its end. n's link is overwritten, so n must not be in another list.
void StateNodeIter::addTail(StateNode* n) {
  n->next = nullptr;
  if (head == nullptr) {
    head = n;
    return;
  }
  StateNode* last = head;
  while (last->next != nullptr) last = last->next;
  last->next = n;
}

void StateNodeIter::addHead(StateNode* n) {
  n->next = head;
  head = n;
}

// current does not move, so adding A and then B leaves B before A. Without a current node, n goes
// to the end.
void StateNodeIter::addCurrent(StateNode* n) {
  if (current == nullptr) {
    addTail(n);
    return;
  }
  n->next = current->next;
  current->next = n;
}

// pos is the index of the match, or the length of the list when nothing matches.
StateNode* StateNodeIter::isPresent(StateNode* n, int& pos) {
  pos = 0;
  for (StateNode* s = head; s != nullptr; s = s->next, ++pos)
    if (s->equals(n)) return s;
  return nullptr;
}

// ---------------------------------------------------------------------------- compounds

namespace {

// Atom texts are short: a plain loop beats a library call here.
inline bool holdsR(const char* t) {
  for (; *t != '\0'; ++t)
    if (*t == 'R') return true;
  return false;
}

}  // namespace

Node* Compound::getState() {
  const int n = mComponents.count();
  Nonleaf* tree = new Nonleaf(n);
  for (int i = 0; i < n; ++i) {
    Node* child = mComponents[i]->getState();
    // Only direct leaves are checked here; a nested Compound has checked its own during its
    // getState call.
    if (child != nullptr && child->isLeaf()) {
      Leaf* leaf = static_cast<Leaf*>(child);
      const char* t = leaf->aleaf ? leaf->aleaf->value : nullptr;
      // Both words hold an 'R': most texts are ruled out by one scan.
      if (t != nullptr && holdsR(t)) {
        // PRUNE is tested first, so a text with both words raises only global_prune. When several
        // leaves match, faulty_leaf ends up at the last one.
        if (std::strstr(t, "PRUNE") != nullptr) {
          global_prune = true;
          faulty_leaf = leaf;
        } else if (std::strstr(t, "ERROR") != nullptr) {
          global_error = true;
          faulty_leaf = leaf;
        }
      }
    }
    tree->setChild(child, i);
  }
  tree->resetOutTrans();
  return tree;
}

void Compound::setState(Node* stateTree) {
  if (stateTree == nullptr || stateTree->isLeaf()) return;
  Nonleaf* tree = static_cast<Nonleaf*>(stateTree);
  // The shorter side sets the limit: with 3 components and 2 children, the third component keeps
  // its present state.
  const int n = mComponents.count() < tree->numChild ? mComponents.count() : tree->numChild;
  for (int i = 0; i < n; ++i) mComponents[i]->setState(tree->children[i]);
}

// ---------------------------------------------------------------------------- TransNode

TransNode::TransNode(Node* state, Connector* trans)
    : m_state(state),
      m_trans(trans),
      m_inter(trans && trans->feasibleInter() ? new Interaction(*trans->feasibleInter())
                                              : nullptr) {}

// Only the Interaction copied in the constructor is owned; m_state and m_trans are not deleted
// here.
TransNode::~TransNode() { delete m_inter; }
