// Runs the program's single-instance check in a process of its own: prints "held" and keeps
// the lock until stdin closes, or prints "busy" and ends at once with code 0.
#include <cstdio>

#include "clsSingleInstance.h"

int main()
{
    clsSingleInstance instance;
    if (!instance.Acquire()) {
        std::puts("busy");
        return 0;
    }
    std::puts("held");
    std::fflush(stdout);
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}
