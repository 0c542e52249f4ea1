// Turns the standard library's allocation failures into the class library's exception.
// Internal to classlib/.
#pragma once

#include <new>
#include <stdexcept>

#include "Exceptions.h"

namespace classlib {
namespace detail {

/// Runs f; a std::bad_alloc (or a size beyond what a container can hold) leaves it as
/// CMemoryException.
template <class F>
decltype(auto) MemoryGuarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    } catch (const std::length_error&) {
        throw CMemoryException();
    }
}

}  // namespace detail
}  // namespace classlib
