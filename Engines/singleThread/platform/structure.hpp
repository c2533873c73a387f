// Containers of the component model: port sets, pointer arrays, the interaction table and the
// priority heap of the optimised loop.
#ifndef QUN_STRUCTURE_HPP
#define QUN_STRUCTURE_HPP

#include <cstdlib>
#include <cstring>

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

  T* get() {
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
