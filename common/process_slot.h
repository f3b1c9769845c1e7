// Where a module's process-wide object is reached: the application object
// owns the real one and binds it here for its lifetime. Code that runs with
// none bound (a library test, the command-line companion) gets a spare one
// made on first use and never destroyed.
#pragma once

#include <atomic>

namespace tivora {

template <typename T>
class ProcessSlot {
 public:
  T& get() {
    T* bound = bound_.load(std::memory_order_acquire);
    return bound ? *bound : spare();
  }
  // Binds `object` (not owned); nullptr unbinds.
  void bind(T* object) { bound_.store(object, std::memory_order_release); }
  bool isBound() const { return bound_.load(std::memory_order_acquire) != nullptr; }

 private:
  static T& spare() {
    static T* object = new T;
    return *object;
  }
  std::atomic<T*> bound_{nullptr};
};

// The one slot of type T numbered `Which` (modules with two objects of one
// type number them).
template <typename T, int Which = 0>
ProcessSlot<T>& processSlot() {
  static ProcessSlot<T> slot;
  return slot;
}

}  // namespace tivora
