#ifndef QUN_COMPONENT_HPP
#define QUN_COMPONENT_HPP

#endif
