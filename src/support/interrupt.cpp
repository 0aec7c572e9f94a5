/*
 * Keeps each thread's interrupt check; poll runs it, and Scope installs one and restores the
 * previous on exit.
 */
#include "support/interrupt.h"

#include <utility>

namespace qv::interrupt {
namespace {

thread_local Check current = nullptr;

}  // namespace

void poll() {
    if (current != nullptr) current();
}

Scope::Scope(Check check) noexcept : previous_(std::exchange(current, check)) {}

Scope::~Scope() { current = previous_; }

}  // namespace qv::interrupt
