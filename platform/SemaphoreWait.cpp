#include "platform/SemaphoreWait.h"

#include <cerrno>
#include <ctime>

bool WaitOnSemaphore(sem_t* sem, std::chrono::milliseconds wait) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long total = wait.count() < 0 ? 0 : wait.count();
    deadline.tv_sec += static_cast<time_t>(total / 1000);
    deadline.tv_nsec += static_cast<long>((total % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}
