#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

// A replacement of the global allocation functions on top of malloc/free.
void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace op::kafka::wire::testing {

void startCountingAllocations() {
  allocations = 0;
  counting = true;
}

int stopCountingAllocations() {
  counting = false;
  return allocations;
}

}  // namespace op::kafka::wire::testing
