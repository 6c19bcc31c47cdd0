// The blocking property of the runtime's wrapping executors: whichever form of it Asio asks
// for (any_io_executor asks through its nested values), a wrapper answers with its own.
#pragma once

#include <type_traits>

#include <boost/asio/execution.hpp>

namespace verided::async::internal {

template <class Property>
inline constexpr bool is_blocking_property_v =
    std::is_same_v<Property, boost::asio::execution::blocking_t> ||
    std::is_same_v<Property, boost::asio::execution::blocking_t::possibly_t> ||
    std::is_same_v<Property, boost::asio::execution::blocking_t::never_t> ||
    std::is_same_v<Property, boost::asio::execution::blocking_t::always_t> ||
    std::is_same_v<Property,
                   boost::asio::execution::prefer_only<boost::asio::execution::blocking_t::possibly_t>>;

// The answer of a wrapper that never blocks when `never` holds, and possibly blocks otherwise.
inline boost::asio::execution::blocking_t blocking_answer(bool never) {
  return never ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.never)
               : boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly);
}

}  // namespace verided::async::internal
