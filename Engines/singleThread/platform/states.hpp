// Snapshots of a model's global state: a tree mirroring the component hierarchy whose leaves
// hold the atoms' texts, the observer flags raised by those texts, the helpers that generated
// atoms use to write and read their texts, and the small records of the exploration drivers.
#ifndef QUN_STATES_HPP
#define QUN_STATES_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

class Leaf;
class Nonleaf;
class Connector;
class Interaction;

// One atom's state text. Owns its text; value is null only after the default constructor.
// A short text lives inside the object, so a snapshot costs no allocation per text.
class Atomleaf {
 public:
  static const unsigned INLINE = 32;

  Atomleaf();
  explicit Atomleaf(const char* v);
  Atomleaf(const Atomleaf& other);
  Atomleaf& operator=(const Atomleaf& other);
  virtual ~Atomleaf();

  char* getVal() const { return value; }
  void setVal(const char* v);

  int compare(Atomleaf* other) const;
  unsigned int hash(unsigned int size) const;
  Atomleaf* copy();

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);

  char* value;

 private:
  void release();
  char mInline[INLINE];
};

class Node {
 public:
  Node(bool leaf) : index(0), isleaf(leaf), nOutTrans(0) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node() {}

  // 0 when equal, 1 when different.
  virtual int compare(Node* other) const = 0;
  virtual unsigned int hash(unsigned int size) const = 0;
  virtual Node* copy() = 0;

  unsigned int getIndex() const { return index; }
  void setIndex(unsigned int i) { index = i; }
  bool isLeaf() const { return isleaf; }
  int outTrans() const { return nOutTrans; }
  void resetOutTrans() { nOutTrans = 0; }
  void incrOutTrans() { ++nOutTrans; }
  void decrOutTrans() { --nOutTrans; }
  bool equals(Node* other);

  // The state text as a new heap string, released with free().
  const char* printNode() const;
  // The same text, appended to out (no heap string for the caller to release).
  void appendText(std::string& out) const;
  std::string text() const;

  // Leaves of the subtree, depth-first, left to right; a leaf counts as one.
  int getNumLeaf();
  Leaf* getLeaf(int pos);

  uint32_t index;
  bool isleaf;
  int32_t nOutTrans;
};

class Leaf : public Node {
 public:
  explicit Leaf(Atomleaf* a);
  Leaf(const Leaf& other);
  ~Leaf() override;

  int compare(Node* other) const override;
  unsigned int hash(unsigned int size) const override;
  Node* copy() override;

  Atomleaf* getAleaf() const { return aleaf; }
  void setAleaf(Atomleaf* a);

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);

  Atomleaf* aleaf;
};

class Nonleaf : public Node {
 public:
  explicit Nonleaf(int n);
  Nonleaf(const Nonleaf& other);
  ~Nonleaf() override;

  int compare(Node* other) const override;
  unsigned int hash(unsigned int size) const override;
  Node* copy() override;

  Node* getChild(int i) const { return children[i]; }
  // The node takes ownership of the child.
  void setChild(Node* child, int i) { children[i] = child; }
  int getNumChild() const { return numChild; }

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);

  int32_t numChild;
  Node** children;

 private:
  int32_t mSlots;  // length of the block behind `children`
};

// Observer flags, raised by Compound::getState and cleared by the exploration drivers.
extern bool global_prune;
extern bool global_error;
extern Leaf* faulty_leaf;

// Writers for generated Atom::getState: they append to a text the caller made large enough.
// The name arguments are ignored.
void setStatePlace(char* st, const char* placeName, bool value);
void setVariableState(char* st, const char* varName, bool value);
void setVariableState(char* st, const char* varName, int value);
void setVariableState(char* st, const char* varName, float value);
void setVariableState(char* st, const char* varName, double value);
void setVariableState(char* st, const char* varName, const char* value);

// The same writers on a growable text.
inline void setStatePlace(std::string& st, const char*, bool value) {
  st.push_back(value ? 'T' : 'F');
  st.push_back(',');
}
inline void setVariableState(std::string& st, const char*, bool value) {
  st.push_back(',');
  st.push_back(value ? 'T' : 'F');
}
void setVariableState(std::string& st, const char* varName, int value);
void setVariableState(std::string& st, const char* varName, float value);
void setVariableState(std::string& st, const char* varName, double value);
void setVariableState(std::string& st, const char* varName, const char* value);

// Readers for generated Atom::setState: each moves the cursor past what it consumed, never
// past the end of the text.
char* getVariableState(char*& st);
int getIntVariableState(char*& st);
float getFloatVariableState(char*& st);
inline bool getBoolVariableState(char*& st) {
  if (st == nullptr || *st == '\0') return true;
  const bool v = *st != 'F';
  ++st;
  if (*st != '\0') ++st;
  return v;
}
// The next field up to `token` as a new heap string (free it), or null at the end of the
// text. The field is returned whole whatever its length; SIZE is only the expected bound.
char* qun_strtok(char*& start, char token, int SIZE);

// Singly linked list of states, kept for model code; the drivers do not use it.
class StateNode {
 public:
  StateNode() : stateInfo(nullptr), qtty(0), next(nullptr) {}
  explicit StateNode(Node* s) : stateInfo(s), qtty(0), next(nullptr) {}

  Node* getState() const { return stateInfo; }
  void setState(Node* s) { stateInfo = s; }
  int getQtty() const { return qtty; }
  void setQtty(int q) { qtty = q; }
  StateNode* getNext() const { return next; }
  void setNext(StateNode* n) { next = n; }
  bool equals(StateNode* other);

  Node* stateInfo;
  int32_t qtty;
  StateNode* next;
};

// Walks and edits a StateNode list; owns the list nodes (not their states).
class StateNodeIter {
 public:
  explicit StateNodeIter(StateNode* n) : head(n), current(n) {}
  StateNodeIter(const StateNodeIter&) = delete;
  StateNodeIter& operator=(const StateNodeIter&) = delete;
  ~StateNodeIter();

  StateNode* getCurrent() const { return current; }
  StateNode* popHead();
  void addTail(StateNode* n);
  void addHead(StateNode* n);
  void addCurrent(StateNode* n);
  bool end() const { return current == nullptr; }
  bool empty() const { return head == nullptr; }
  void next() {
    if (current) current = current->getNext();
  }
  StateNode* isPresent(StateNode* n, int& pos);

  StateNode* head;
  StateNode* current;
};

// One step of the depth-first path: a state and how many of its transitions are pending.
struct path_desc {
  path_desc(uint32_t s = 0, uint64_t c = 0) : state(s), count(c) {}
  uint32_t state;
  uint64_t count;
};

// The depth-first path, newest entry first.
typedef std::deque<path_desc> path_list;

// Writes "<path>" " :: <interaction>" "[[<faulty text>]]" and a newline; the path is written
// oldest entry first and may be null. A non-null faulty leaf clears faulty_leaf.
void print_path_to_file(FILE* f, const path_list* path, const char* interaction, Leaf* faulty);

// A pending depth-first transition: its source state (kept alive by its nOutTrans count), the
// connector and a private copy of the connector's feasible interaction. A deadlock marker has
// neither connector nor interaction.
class TransNode {
 public:
  TransNode(Node* state, Connector* trans);
  TransNode(const TransNode&) = delete;
  TransNode& operator=(const TransNode&) = delete;
  ~TransNode();

  Node* state() const { return m_state; }
  Connector* trans() const { return m_trans; }
  Interaction* inter() const { return m_inter; }

  Node* m_state;
  Connector* m_trans;
  Interaction* m_inter;
};

#endif
