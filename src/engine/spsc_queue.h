// Any thread, lock-free: one producer thread and one consumer thread.
//
// A fixed-capacity single-producer single-consumer ring. Neither side ever
// blocks, locks or allocates after construction: TryPush fails when the ring
// is full and TryPop when it is empty, and the caller decides how to degrade.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace quillon::engine {

template <typename T>
class SpscQueue {
  static_assert(std::is_trivially_copyable_v<T>, "items are copied by value across threads");

 public:
  // `capacity` items fit at once; it is rounded up to a power of two.
  explicit SpscQueue(size_t capacity) {
    size_t size = 2;
    while (size < capacity) size *= 2;
    mask_ = size - 1;
    items_ = std::make_unique<T[]>(size);
  }
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  // Producer only.
  bool TryPush(const T& item) {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) > mask_) return false;
    items_[head & mask_] = item;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer only.
  bool TryPop(T& item) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    item = items_[tail & mask_];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Producer only, in place: the slot the next push fills (null while the
  // ring is full); Commit publishes it.
  T* Slot() {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) > mask_) return nullptr;
    return &items_[head & mask_];
  }
  void Commit() {
    head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // Consumer only, in place: the oldest item (null while the ring is
  // empty), which stays put until Pop frees its slot.
  T* Front() {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return nullptr;
    return &items_[tail & mask_];
  }
  void Pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Producer only: pushes as many of `count` items as fit; returns how many.
  size_t PushSome(const T* items, size_t count) {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t free = mask_ + 1 - (head - tail_.load(std::memory_order_acquire));
    const size_t n = count < free ? count : free;
    for (size_t i = 0; i < n; ++i) items_[(head + i) & mask_] = items[i];
    head_.store(head + n, std::memory_order_release);
    return n;
  }

  // Consumer only: pops up to `count` items; returns how many.
  size_t PopSome(T* items, size_t count) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t used = head_.load(std::memory_order_acquire) - tail;
    const size_t n = count < used ? count : used;
    for (size_t i = 0; i < n; ++i) items[i] = items_[(tail + i) & mask_];
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

  // Either side; exact only on the consumer side (it can only grow meanwhile).
  size_t Size() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
  }
  size_t Capacity() const { return mask_ + 1; }

 private:
  size_t mask_ = 0;
  std::unique_ptr<T[]> items_;
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace quillon::engine
