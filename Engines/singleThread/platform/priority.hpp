#ifndef QUN_PRIORITY_HPP
#define QUN_PRIORITY_HPP

#endif
