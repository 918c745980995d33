#include "platformThread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

void threadYield() { sched_yield(); }

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

int processorCountFromAffinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    int count = 0;
    for (int cpu = 0; cpu < 64 && cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) ++count;
    return count > 0 ? count : 1;
}
