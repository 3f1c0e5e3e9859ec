// Modules whose start-up code misbehaves, for the tests of the trial load in
// a child process: one build per behaviour, which STARTUP names.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#define STARTUP_LOOPS 1
#define STARTUP_PAUSES 2
#define STARTUP_EXITS_0 3
#define STARTUP_EXITS_1 4
#define STARTUP_ABORTS 5
#define STARTUP_STARTS_A_HELPER 6

namespace {

#if STARTUP == STARTUP_STARTS_A_HELPER
// A helper process that outlives the start-up code and keeps what it
// inherited open (standard output among it), until it is killed. The
// start-up code adds its id to the file that VANTREL_TEST_HELPER_IDS names
// before it returns, for the test to end it.
void startHelper() {
    const pid_t helper = ::fork();
    if (helper == 0) {
        for (;;)
            ::pause();
    }
    if (const char* file = std::getenv("VANTREL_TEST_HELPER_IDS"); file && helper > 0) {
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const std::string line = std::to_string(helper) + "\n";
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
}
#endif

__attribute__((constructor)) void startUp() {
#if STARTUP == STARTUP_LOOPS
    volatile unsigned long spins = 0;
    for (;;)
        spins = spins + 1;
#elif STARTUP == STARTUP_PAUSES
    for (;;)
        ::pause();
#elif STARTUP == STARTUP_EXITS_0
    std::exit(0);
#elif STARTUP == STARTUP_EXITS_1
    std::exit(1);
#elif STARTUP == STARTUP_ABORTS
    std::abort();
#elif STARTUP == STARTUP_STARTS_A_HELPER
    startHelper();
#else
#error "STARTUP names no behaviour"
#endif
}

} // namespace
