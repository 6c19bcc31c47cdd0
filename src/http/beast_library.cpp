// The compiled parts of Asio's TLS streams and of Beast (HTTP parsers, field tables,
// error categories), built once here; every other unit sees only their declarations.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
