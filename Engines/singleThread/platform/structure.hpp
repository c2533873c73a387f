// Containers of the component model: port sets, pointer arrays, the interaction table and the
// priority heap of the optimised loop.
#ifndef QUN_STRUCTURE_HPP
#define QUN_STRUCTURE_HPP

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// A set of up to 128 port positions; position p is bit (p % 32) of word (p / 32).
class BitVector {
 public:
  static const BitVector EMPTY;
  static const BitVector SINGLE;

  constexpr BitVector() : m_data{0, 0, 0, 0} {}
  constexpr BitVector(const BitVector& v) = default;
  constexpr BitVector(int k) : m_data{0, 0, 0, 0} { add(k); }
  BitVector& operator=(const BitVector& v) = default;

  // Positions outside 0..127 are ignored (and never in the set).
  constexpr void add(int k) {
    if (valid(k)) m_data[k >> 5] |= (1u << (k & 31));
  }
  void rem(int k) {
    if (valid(k)) m_data[k >> 5] &= ~(1u << (k & 31));
  }
  int in(int k) const { return valid(k) ? (m_data[k >> 5] >> (k & 31)) & 1u : 0; }
  // Positions 32 w to 32 w + 31, position 32 w in bit 0; none past the last word.
  uint32_t word(int w) const { return w >= 0 && w < 4 ? m_data[w] : 0; }

  BitVector& operator&=(const BitVector& v) {
    for (int i = 0; i < 4; ++i) m_data[i] &= v.m_data[i];
    return *this;
  }
  BitVector& operator|=(const BitVector& v) {
    for (int i = 0; i < 4; ++i) m_data[i] |= v.m_data[i];
    return *this;
  }
  // Moves every position p to p - n; positions that leave 0..127 are lost.
  BitVector& operator<<(int n);
  // Moves every position p to p + n; positions that leave 0..127 are lost.
  BitVector& operator>>(int n);

  bool operator==(const BitVector& v) const {
    for (int i = 0; i < 4; ++i)
      if (m_data[i] != v.m_data[i]) return false;
    return true;
  }
  bool operator!=(const BitVector& v) const { return !(*this == v); }
  // Subset.
  bool operator<=(const BitVector& v) const {
    for (int i = 0; i < 4; ++i)
      if ((m_data[i] & ~v.m_data[i]) != 0) return false;
    return true;
  }
  // Strict subset.
  bool operator<(const BitVector& v) const { return *this <= v && !(*this == v); }
  bool operator>=(const BitVector& v) const { return v <= *this; }
  bool operator>(const BitVector& v) const { return v < *this; }

  unsigned int hash(unsigned int base) const {
    unsigned int h = m_data[0] % base;
    for (int i = 1; i < 4; ++i) h = (h + m_data[i]) % base;
    return h;
  }
  void print() const;

  uint32_t m_data[4];

 private:
  static constexpr bool valid(int k) { return k >= 0 && k < 128; }
};

// Growable array of pointers; when `owned` is true the array deletes its elements.
template <class T, bool owned>
class Array {
 public:
  explicit Array(int size)
      : m_elem(new T*[size > 0 ? size : 0]), m_count(0), m_size(size > 0 ? size : 0) {}
  // Copies the `count` pointers of `elems` (the objects themselves are not copied).
  Array(int count, const T** elems)
      : m_elem(new T*[count > 0 ? count : 0]), m_count(0), m_size(count > 0 ? count : 0) {
    for (int i = 0; i < count; ++i) m_elem[m_count++] = const_cast<T*>(elems[i]);
  }
  ~Array() {
    if (owned) {
      for (int i = 0; i < m_count; ++i)
        if (m_elem[i] != nullptr) delete m_elem[i];
    }
    delete[] m_elem;
  }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;

  int count() const { return m_count; }
  T* operator[](int i) const { return m_elem[i]; }
  void add(const T* elem) {
    if (m_count == m_size) resize();
    m_elem[m_count++] = const_cast<T*>(elem);
  }
  bool Belongs(const T* elem) const {
    for (int i = 0; i < m_count; ++i)
      if (m_elem[i] == elem) return true;
    return false;
  }

  T** m_elem;
  int m_count;
  int m_size;

 protected:
  void resize() {
    int size = m_count + m_count / 3 + 1;
    T** grown = new T*[size];
    for (int i = 0; i < m_count; ++i) grown[i] = m_elem[i];
    delete[] m_elem;
    m_elem = grown;
    m_size = size;
  }
};

// Chained hash table that keeps one canonical copy of each element it is asked for. It starts
// with 511 buckets and doubles them (2^k - 1) whenever it holds as many elements as buckets, so
// that chains stay short and building a model of a million interactions stays linear. T must
// provide hash(unsigned), equal(const T*) and copy().
template <class T>
class HashTable {
 public:
  // The number of buckets of a table that holds few elements.
  static const unsigned int SIZE = 511;

  struct Node {
    Node* m_next;
    T* m_elem;
  };

  HashTable() : m_count(0) {}
  ~HashTable() { purge(); }
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  // The stored element equal to `elem`; a copy of `elem` is stored first if there is none.
  T* store(const T* elem) {
    if (m_entry.empty()) m_entry.assign(SIZE, nullptr);
    unsigned int bucket = elem->hash(buckets());
    for (Node* n = m_entry[bucket]; n != nullptr; n = n->m_next)
      if (elem->equal(n->m_elem)) return n->m_elem;
    // Grown before anything is added, so that a failed allocation leaves the table as it was.
    if (static_cast<unsigned int>(m_count) >= buckets()) {
      grow();
      bucket = elem->hash(buckets());
    }
    Node* n = new Node;
    try {
      n->m_elem = elem->copy();
    } catch (...) {
      delete n;
      throw;
    }
    n->m_next = m_entry[bucket];
    m_entry[bucket] = n;
    ++m_count;
    return n->m_elem;
  }

  // Unlinks and deletes a stored element (found by identity); false if it is not stored.
  bool remove(const T* elem) {
    if (m_entry.empty()) return false;
    unsigned int bucket = elem->hash(buckets());
    for (Node** link = &m_entry[bucket]; *link != nullptr; link = &(*link)->m_next) {
      if ((*link)->m_elem == elem) {
        Node* n = *link;
        *link = n->m_next;
        delete n->m_elem;
        delete n;
        --m_count;
        return true;
      }
    }
    return false;
  }

  int count() const { return m_count; }
  // The number of buckets, which hash(base) reduces to, and the chain of one of them.
  unsigned int buckets() const {
    return m_entry.empty() ? SIZE : static_cast<unsigned int>(m_entry.size());
  }
  Node* chain(unsigned int bucket) const { return m_entry.empty() ? nullptr : m_entry[bucket]; }

  // Empty until the first element is stored: the table of interactions is built before main.
  std::vector<Node*> m_entry;
  int m_count;

 protected:
  void grow() {
    std::vector<Node*> grown(2 * m_entry.size() + 1, nullptr);
    const unsigned int size = static_cast<unsigned int>(grown.size());
    for (Node* head : m_entry) {
      while (head != nullptr) {
        Node* n = head;
        head = n->m_next;
        const unsigned int bucket = n->m_elem->hash(size);
        n->m_next = grown[bucket];
        grown[bucket] = n;
      }
    }
    m_entry.swap(grown);
  }

  void purge() {
    for (Node*& head : m_entry) {
      while (head != nullptr) {
        Node* n = head;
        head = n->m_next;
        if (n->m_elem != nullptr) delete n->m_elem;
        delete n;
      }
    }
    m_count = 0;
  }
};

// Max-heap of objects ordered by their getPriority(); slot 0 is never used. It does not own
// the objects.
template <class T>
class QunHeap {
 public:
  QunHeap() : m_length(4), m_objects(new T*[4]), m_count(0) {}
  virtual ~QunHeap() { delete[] m_objects; }
  QunHeap(const QunHeap&) = delete;
  QunHeap& operator=(const QunHeap&) = delete;

  int getCount() const { return m_count; }
  int getLength() const { return m_length; }

  void put(const T* object) {
    if (m_count == m_length - 1) {
      T** grown = new T*[m_length * 2];
      for (int i = 0; i < m_length; ++i) grown[i] = m_objects[i];
      delete[] m_objects;
      m_objects = grown;
      m_length *= 2;
    }
    ++m_count;
    m_objects[m_count] = const_cast<T*>(object);
    int i = m_count;
    while (i > 1 && m_objects[i / 2]->getPriority() < m_objects[i]->getPriority()) {
      swap(i, i / 2);
      i /= 2;
    }
  }

  // The object of the highest level, or null when the heap is empty.
  T* get() {
    if (m_count <= 0) return nullptr;
    T* result = m_objects[1];
    m_objects[1] = m_objects[m_count];
    --m_count;
    if (m_count >= 2) {
      int i = 1;
      while (2 * i <= m_count) {
        int child = 2 * i;
        if (child + 1 <= m_count &&
            m_objects[child + 1]->getPriority() > m_objects[child]->getPriority())
          ++child;
        if (m_objects[i]->getPriority() < m_objects[child]->getPriority()) {
          swap(i, child);
          i = child;
        } else {
          break;
        }
      }
    }
    return result;
  }

 protected:
  void swap(int a, int b) {
    T* t = m_objects[a];
    m_objects[a] = m_objects[b];
    m_objects[b] = t;
  }

  int m_length;
  T** m_objects;
  int m_count;
};

#endif
