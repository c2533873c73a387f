// Browsing interface of a model: a tree of elements, each with named sub-elements and named
// printable values. A model that supports browsing derives its root compound (and, as it
// likes, its other components) from QunDebugElmt as well.
#ifndef QUN_DEBUG_HPP
#define QUN_DEBUG_HPP

class QunDebugElmt {
 public:
  QunDebugElmt() {}
  virtual ~QunDebugElmt() {}

  // The engine never frees what these return. The base answers "nothing", so that an element
  // only overrides what it has.

  // The printable value of the valued element `name`, or null.
  virtual char* getValue(char* name) {
    (void)name;
    return nullptr;
  }
  // The sub-element called `name`, or null.
  virtual QunDebugElmt* getSubElement(char* name) {
    (void)name;
    return nullptr;
  }
  // Null-terminated arrays of names, or null.
  virtual char** getValuedElementNames() { return nullptr; }
  virtual char** getSubElementsNames() { return nullptr; }
  // The enclosing element, or null at the top.
  virtual QunDebugElmt* getParent() { return nullptr; }
};

// The current browsing position of the single-step dialogue; null when the model has no
// browsing support.
extern QunDebugElmt* qunCurrentDebug;

#endif
