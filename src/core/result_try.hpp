// VERIDED_TRY and VERIDED_CO_TRY: the one way to hand a failure up unchanged.
//
//   VERIDED_TRY(parsed, parse(text));   // declares `parsed`, the Result of the call
//   use(*parsed);
//
// declares `name` as the Result of the expression and, when it holds an error, returns
// that error (moved) from the enclosing function; VERIDED_CO_TRY does the same with
// co_return from a coroutine. The enclosing function's error type must be constructible
// from the expression's. A failure that is translated or given context on the way up is
// written out by hand, so that the translation stays visible.
#pragma once

#include <expected>
#include <utility>

#define VERIDED_TRY(name, ...)  \
  auto name = (__VA_ARGS__);    \
  if (!name) return ::std::unexpected(::std::move(name).error())

#define VERIDED_CO_TRY(name, ...) \
  auto name = (__VA_ARGS__);      \
  if (!name) co_return ::std::unexpected(::std::move(name).error())
