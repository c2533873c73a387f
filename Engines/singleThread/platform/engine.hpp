#ifndef QUN_ENGINE_HPP
#define QUN_ENGINE_HPP

#endif
