#pragma once
// A wait on a POSIX semaphore that ends after a span of the monotonic clock, so that a change of
// the wall clock neither cuts it short nor stretches it, and a signal does not end it early.
// Used by both ends of the hand-off; any thread.
#include <semaphore.h>

#include <chrono>

// True once the semaphore was taken; false when `wait` passed first or the wait failed.
bool WaitOnSemaphore(sem_t* sem, std::chrono::milliseconds wait);
