#ifndef QUN_LINUX_CLOCK_HPP
#define QUN_LINUX_CLOCK_HPP

#endif
