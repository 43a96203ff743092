#include <cstdio>
#include <cstdlib>

#include "main/startup.h"

int main() {
    int status = tamberlo::runApplication();
    // Request threads, exit waiters and the poller may still run: end the process here, without running
    // destructors under their feet.
    std::fflush(nullptr);
    std::_Exit(status);
}
