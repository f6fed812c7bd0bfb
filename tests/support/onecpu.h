#ifndef TARNWICK_TESTS_ONECPU_H
#define TARNWICK_TESTS_ONECPU_H

#include <sched.h>

// Keeps this thread, and every thread it starts meanwhile, on the CPU it runs
// on, for as long as the object lives.
class OneCpu
{
public:
    OneCpu()
    {
        CPU_ZERO(&before);
        sched_getaffinity(0, sizeof before, &before);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCpu() { sched_setaffinity(0, sizeof before, &before); }
    OneCpu(const OneCpu &) = delete;
    OneCpu &operator=(const OneCpu &) = delete;

private:
    cpu_set_t before;
};

#endif
