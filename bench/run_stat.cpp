// run_stat: runs a command and reports its wall time (monotonic clock, microseconds) and its
// peak resident set size (getrusage through wait4), like a small GNU time with finer wall time.
// The command's own streams are left alone; the report goes to standard error or to a file.
// The exit status is the command's, or 128 + the signal that ended it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static const char usage[] =
    "Usage: run_stat [-o FILE] COMMAND [ARG...]\n"
    "Runs COMMAND and writes one line \"wall_s=W maxrss_kib=K status=S\": the wall time in\n"
    "seconds, the peak resident set size in KiB and the exit status (128 + N after signal N),\n"
    "to FILE (created or truncated) or to standard error.\n";

static double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int main(int argc, char **argv)
{
    int first = 1;
    const char *report_path = nullptr;
    if (first + 1 < argc && std::strcmp(argv[first], "-o") == 0) {
        report_path = argv[first + 1];
        first += 2;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        first++;
    if (first >= argc || argv[first][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    FILE *report = stderr;
    if (report_path && !(report = std::fopen(report_path, "w"))) {
        std::fprintf(stderr, "run_stat: cannot create %s: %s\n", report_path, std::strerror(errno));
        return 2;
    }

    double start = now_seconds();
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "run_stat: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (pid == 0) {
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "run_stat: cannot run %s: %s\n", argv[first], std::strerror(errno));
        _exit(127);
    }
    int wstatus = 0;
    rusage usage_of_child{};
    while (wait4(pid, &wstatus, 0, &usage_of_child) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "run_stat: wait: %s\n", std::strerror(errno));
            return 2;
        }
    }
    double wall = now_seconds() - start;

    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::fprintf(report, "wall_s=%.6f maxrss_kib=%ld status=%d\n", wall,
                 usage_of_child.ru_maxrss, status);
    if (report != stderr && std::fclose(report) != 0) {
        std::fprintf(stderr, "run_stat: cannot write %s\n", report_path);
        return 2;
    }
    return status;
}
