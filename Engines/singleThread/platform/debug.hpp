#ifndef QUN_DEBUG_HPP
#define QUN_DEBUG_HPP

#endif
