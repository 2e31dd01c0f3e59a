// The let-go rows' watch on freed memory (LetGoMemory.h): the test program's `operator new`
// and `operator delete`. While a row runs, a block of an object's size (kMinimum bytes and more,
// up to kMaximum) is given out from pages of its own in a region kept for the purpose: its
// header at the start of its first page, the block itself from kLead bytes before the first
// page's end, so that all but its first kLead bytes lie in pages of their own (the object of a
// `std::make_shared` block, after its counts, lies wholly there). Freed, its pages become
// unreadable and stay so (they are never given out again), so the next touch of the freed
// object stops the program with SIGSEGV, which the handler below names as a use after free
// before the program ends. An object a row saw end while its block lives on (a weak reference
// keeps a `make_shared` block) has its own pages made unreadable at once (`poisonEnded`). Every
// other block, and every block outside a row, comes from the C library. Blocks from the pages
// are told apart on their way back by where they begin and the header's mark.
#include "testing/home/LetGoMemory.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRA_LETGO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KESTRA_LETGO_SANITIZED 1
#endif
#endif

namespace testhome {

#ifndef KESTRA_LETGO_SANITIZED
// Named, not anonymous: the file shares a unity batch with a folder's tests.
namespace letgo_memory {

constexpr size_t kPage = 4096;
constexpr size_t kHeader = 32;             // the first page's first bytes: mark, pages
constexpr size_t kLead = 16;               // the block's bytes in its first page (a make_shared block's counts)
constexpr size_t kMinimum = 48;            // smaller blocks (strings, nodes) stay the C library's
constexpr size_t kMaximum = 1 << 20;       // larger ones too (buffers)
constexpr size_t kRegion = size_t(1) << 32;  // address space kept for the blocks (4 GiB, not memory)
constexpr size_t kMostBlocks = 20000;      // each freed block splits a mapping: well under the system's
constexpr uint64_t kMark[2] = {0x4c6574476f426c6bULL, 0x9e3779b97f4a7c15ULL};

struct Header {
  uint64_t mark[2];
  uint64_t pages;
  uint64_t unused;
};
static_assert(sizeof(Header) == kHeader);

std::atomic<int> armed{0};
std::atomic<char*> region{nullptr};
std::atomic<size_t> used{0};
std::atomic<size_t> given{0};
std::atomic<size_t> freed{0};
struct sigaction previousHandler;
std::atomic<bool> handlerInstalled{false};

char* theRegion() {
  char* r = region.load(std::memory_order_acquire);
  if (r) return r;
  void* m = ::mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  char* expected = nullptr;
  if (!region.compare_exchange_strong(expected, static_cast<char*>(m))) {
    ::munmap(m, kRegion);
    return expected;
  }
  return static_cast<char*>(m);
}

bool inRegion(const void* p) {
  const char* r = region.load(std::memory_order_acquire);
  return r && p >= r && p < r + kRegion;
}

void say(const char* text) {
  ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)n;
}

void onFault(int signal, siginfo_t* info, void* context) {
  if (info && inRegion(info->si_addr)) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "\nlet-go row: memory freed during the row was used after its end (address %p): an object "
                  "touched itself after a callback let it go, here:\n",
                  info->si_addr);
    say(line);
    void* frames[32];
    const int n = ::backtrace(frames, 32);
    ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  }
  // The program ends as the fault would have ended it.
  ::sigaction(SIGSEGV, &previousHandler, nullptr);
  if (previousHandler.sa_flags & SA_SIGINFO) {
    if (previousHandler.sa_sigaction) return previousHandler.sa_sigaction(signal, info, context);
  } else if (previousHandler.sa_handler != SIG_DFL && previousHandler.sa_handler != SIG_IGN) {
    return previousHandler.sa_handler(signal);
  }
  ::raise(signal);
}

void installHandler() {
  if (handlerInstalled.exchange(true)) return;
  struct sigaction action{};
  action.sa_sigaction = &onFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, &previousHandler);
}

void* guardedAllocate(size_t size) {
  if (size < kMinimum || size > kMaximum || given.load(std::memory_order_relaxed) >= kMostBlocks) return nullptr;
  char* r = theRegion();
  if (!r) return nullptr;
  const size_t pages = 1 + (size - kLead + kPage - 1) / kPage;
  const size_t at = used.fetch_add(pages * kPage, std::memory_order_relaxed);
  if (at + pages * kPage > kRegion) return nullptr;
  given.fetch_add(1, std::memory_order_relaxed);
  auto* header = reinterpret_cast<Header*>(r + at);
  header->mark[0] = kMark[0];
  header->mark[1] = kMark[1];
  header->pages = pages;
  return r + at + kPage - kLead;
}

// The header of a block of the region, or null for the C library's.
Header* headerOf(void* p) {
  if (!inRegion(p) || reinterpret_cast<uintptr_t>(p) % kPage != kPage - kLead) return nullptr;
  auto* header = reinterpret_cast<Header*>(static_cast<char*>(p) - (kPage - kLead));
  if (header->mark[0] != kMark[0] || header->mark[1] != kMark[1]) return nullptr;
  return header;
}

void* allocate(size_t size) {
  if (armed.load(std::memory_order_relaxed) > 0)
    if (void* p = guardedAllocate(size)) return p;
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  if (Header* header = headerOf(p)) {
    freed.fetch_add(1, std::memory_order_relaxed);
    ::mprotect(header, header->pages * kPage, PROT_NONE);
    return;
  }
  std::free(p);
}

}  // namespace letgo_memory

using namespace letgo_memory;

GuardedMemory::GuardedMemory() {
  installHandler();
  armed.fetch_add(1);
}

void GuardedMemory::poisonEnded(const void* object) {
  if (!inRegion(object)) return;
  // The block's header is on the first page at or before the object's with the mark (the pages
  // between are the object's own, readable while its block lives).
  const char* r = region.load(std::memory_order_acquire);
  uintptr_t page = reinterpret_cast<uintptr_t>(object) / kPage * kPage;
  for (int back = 0; back < 64 && page >= reinterpret_cast<uintptr_t>(r); ++back, page -= kPage) {
    // Read through the system, which answers a page made unreadable (a block freed already:
    // then there is nothing left to do) with an error rather than a fault.
    Header header{};
    iovec local{&header, sizeof header};
    iovec remote{reinterpret_cast<void*>(page), sizeof header};
    if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != ssize_t(sizeof header)) return;
    if (header.mark[0] != kMark[0] || header.mark[1] != kMark[1]) continue;
    if (header.pages > 1) ::mprotect(reinterpret_cast<char*>(page) + kPage, (header.pages - 1) * kPage, PROT_NONE);
    return;
  }
}
GuardedMemory::~GuardedMemory() { armed.fetch_sub(1); }
bool GuardedMemory::watching() { return true; }
size_t GuardedMemory::blocksGiven() { return given.load(); }
size_t GuardedMemory::blocksFreed() { return freed.load(); }

#else

GuardedMemory::GuardedMemory() = default;
GuardedMemory::~GuardedMemory() = default;
void GuardedMemory::poisonEnded(const void*) {}
bool GuardedMemory::watching() { return false; }
size_t GuardedMemory::blocksGiven() { return 0; }
size_t GuardedMemory::blocksFreed() { return 0; }

#endif

}  // namespace testhome

#ifndef KESTRA_LETGO_SANITIZED
// The program's allocation functions (see above). The aligned forms stay the C library's.
void* operator new(size_t size) { return testhome::letgo_memory::allocate(size); }
void* operator new[](size_t size) { return testhome::letgo_memory::allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return testhome::letgo_memory::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return testhome::letgo_memory::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { testhome::letgo_memory::release(p); }
void operator delete[](void* p) noexcept { testhome::letgo_memory::release(p); }
void operator delete(void* p, size_t) noexcept { testhome::letgo_memory::release(p); }
void operator delete[](void* p, size_t) noexcept { testhome::letgo_memory::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { testhome::letgo_memory::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { testhome::letgo_memory::release(p); }
#endif
