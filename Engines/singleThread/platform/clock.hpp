#ifndef QUN_CLOCK_HPP
#define QUN_CLOCK_HPP

#endif
