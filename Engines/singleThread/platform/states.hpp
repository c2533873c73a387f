#ifndef QUN_STATES_HPP
#define QUN_STATES_HPP

#endif
