// A program's whole-process cost: runs it RUNS times, each from fork to exit
// with its output thrown away, and prints the median and least wall time
// (milliseconds), the median processor time (user and system, which a busy
// machine disturbs less) and the median and largest peak resident memory (the
// kernel's maximum resident set size of the child, in kB, as GNU time's %M).
// A plain fork, not a spawn that shares this process's memory until the
// exec, so that none of this program's memory is counted.
//
//   process_startup RUNS PROGRAM [ARGUMENTS...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

template <class T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: process_startup RUNS PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<long> rss;
    const int null = open("/dev/null", O_WRONLY);
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[2], argv + 2);
            _exit(127);
        }
        if (pid < 0) {
            std::perror("process_startup: fork");
            return 1;
        }
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) != pid) {
            std::perror("process_startup: wait");
            return 1;
        }
        const auto end = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "process_startup: the program failed (status %d)\n", status);
            return 1;
        }
        wall.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        rss.push_back(usage.ru_maxrss);
        const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        cpu.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
    }
    std::printf("wall (ms): median %.2f, least %.2f; cpu (ms): median %.2f; "
                "peak RSS (kB): median %ld, largest %ld; %d runs\n",
                median(wall), *std::min_element(wall.begin(), wall.end()), median(cpu), median(rss),
                *std::max_element(rss.begin(), rss.end()), runs);
}
