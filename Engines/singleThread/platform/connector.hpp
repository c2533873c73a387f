#ifndef QUN_CONNECTOR_HPP
#define QUN_CONNECTOR_HPP

#endif
