// Runs a clean-up step when a scope ends, whatever happens in it.
#pragma once

namespace vxl {

// Holds Fn and calls it from the destructor. A failure of the clean-up is
// swallowed, so that the scope's own failure (the first one) is the one
// that passes on. Guards end in reverse order of declaration.
template <typename F>
struct TVXLFinally {
  F Fn;
  ~TVXLFinally() {
    try {
      Fn();
    } catch (...) {
    }
  }
};
template <typename F>
TVXLFinally(F) -> TVXLFinally<F>;

}  // namespace vxl
