// `Velder.register_sse`: a server-sent-events route fed by Python. Each client gets the
// iterator of what `stream_factory({"correlation_id": ..., "last_event_id": ...})`
// returns; its items (a str, or a dict with "data" and optionally "event", "id" and
// "retry") become the client's events. The factory call and every pull of the iterator run
// on a blocking thread beside the application's runtime, holding the interpreter lock only
// for that call, and at most `capacity` pulled events wait for the client: a slow client
// holds the generator back. A client that leaves stops the pulling at the next event and
// releases the iterator, so a generator is closed. A failing factory or item ends the
// stream (WARN); nothing is raised to the code that registered the route.
//
// Thread safety: connections are independent; each has one drain at a time.
#pragma once

#include <cstdint>
#include <string>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/velder/velder_app.hpp"

namespace verided::py::velder {

std::expected<void, ErrorValue> velder_register_sse(PyVelder& self, std::string path, PyRef stream_factory,
                                                    CountArg<std::uint64_t> capacity);

}  // namespace verided::py::velder
