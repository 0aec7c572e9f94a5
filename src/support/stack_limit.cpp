#include "support/stack_limit.h"

#include <algorithm>
#include <cstddef>
#if defined(__linux__)
#include <pthread.h>
#endif

namespace qv::stack {

std::uintptr_t floor() noexcept {
    // pthread_getattr_np can be costly on the main thread (it reads
    // /proc/self/maps), so the answer is kept per thread.
    thread_local std::uintptr_t value = [] {
        std::uintptr_t bottom = 0;
#if defined(__linux__)
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 0) {
                std::size_t margin = std::min<std::size_t>(size / 4, 256 * 1024);
                bottom = reinterpret_cast<std::uintptr_t>(addr) + margin;
            }
            pthread_attr_destroy(&attr);
        }
#endif
        return bottom;
    }();
    return value;
}

}  // namespace qv::stack
