// A value that its owner's thread changes while another thread reads it
// now and then (a snapshot of a session's counters taken from another
// session).
#pragma once

#include <atomic>

namespace vxl {

// Every read and write is one relaxed atomic access, so a reader on another
// thread sees a whole value, an old or a new one; on the usual targets this
// compiles to the plain loads and stores of the bare value. Increments are
// a load and a store, not a read-modify-write: one thread writes at a time.
template <typename T>
class TVXLRelaxed {
 public:
  constexpr TVXLRelaxed(T Value = T()) noexcept : Value_(Value) {}
  TVXLRelaxed(const TVXLRelaxed& Other) noexcept : Value_(Other.Load()) {}
  TVXLRelaxed& operator=(const TVXLRelaxed& Other) noexcept {
    Store(Other.Load());
    return *this;
  }
  TVXLRelaxed& operator=(T Value) noexcept {
    Store(Value);
    return *this;
  }

  T Load() const noexcept { return Value_.load(std::memory_order_relaxed); }
  void Store(T Value) noexcept { Value_.store(Value, std::memory_order_relaxed); }
  operator T() const noexcept { return Load(); }

  TVXLRelaxed& operator++() noexcept {
    Store(Load() + 1);
    return *this;
  }
  TVXLRelaxed& operator--() noexcept {
    Store(Load() - 1);
    return *this;
  }
  TVXLRelaxed& operator+=(T Delta) noexcept {
    Store(Load() + Delta);
    return *this;
  }

 private:
  std::atomic<T> Value_;
};

}  // namespace vxl
