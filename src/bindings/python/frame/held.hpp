// Methods that forward to the native object a Python object holds. A class whose objects
// keep their native object in a member (a shared handle, typically) binds an operation on
// that member as a method, without a forwarding function per class:
//
//   struct PyLock { std::shared_ptr<infra::InMemoryDistributedLock> lock; };
//   MaybeLease try_acquire(std::shared_ptr<infra::DistributedLock> lock, std::string key, double ttl_secs);
//   def.method<on_held<&PyLock::lock, &try_acquire>>("try_acquire", doc, {"key", "ttl_secs"});
//
// The method borrows the object shared and calls `Op(object.*Member, args...)`; its
// parameters are Op's after the first. Each bound function keeps its own signature, so an
// operation bound under a second name (an alias) takes a distinct `Alias` number.
#pragma once

#include <utility>

#include "bindings/python/frame/class_builder.hpp"

namespace verided::py {

namespace detail {

template <auto Member>
struct MemberOwner;
template <class C, class H, H C::*Member>
struct MemberOwner<Member> {
  using type = C;
  using held = H;
};

template <auto Member, auto Op, int Alias, class Args = typename Tail<typename FnTraits<decltype(Op)>::Args>::type>
struct Held;
template <auto Member, auto Op, int Alias, class... A>
struct Held<Member, Op, Alias, TypeList<A...>> {
  static typename FnTraits<decltype(Op)>::Result call(const typename MemberOwner<Member>::type& self, A... args) {
    return Op(self.*Member, std::forward<A>(args)...);
  }
};

}  // namespace detail

template <auto Member, auto Op, int Alias = 0>
inline constexpr auto on_held = &detail::Held<Member, Op, Alias>::call;

// The native type behind a shared handle held in `Member`.
template <auto Member>
using HeldNative = typename detail::MemberOwner<Member>::held::element_type;

}  // namespace verided::py
