// Asio's own compiled part (schedulers, reactors, sockets, error categories), built once
// here; every other unit sees only its declarations.
#include <boost/asio/impl/src.hpp>
