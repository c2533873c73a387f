#ifndef QUN_PORT_HPP
#define QUN_PORT_HPP

#endif
