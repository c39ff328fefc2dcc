// Runs one program and reports its own figures: wall and CPU milliseconds and its peak RSS.
//
//   peak-launcher REPORT_FILE PROGRAM [ARGS...]
//
// The benches are large processes. A child they start with posix_spawn (a vfork) or fork
// reports at least their peak as its own, because the kernel carries the parent's high-water
// mark over to the child. This launcher is small: its forked child starts from its few
// hundred kilobytes, so the peak it reads with wait4 is the program's own.
// The report is one line, "wall_ms cpu_ms peak_kb exit_status". The program's standard
// streams are the launcher's; the launcher exits with the program's exit status.

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peak-launcher REPORT_FILE PROGRAM [ARGS...]\n");
        return 64;
    }
    const double start = now_ms();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("peak-launcher: fork");
        return 71;
    }
    if (pid == 0) {
        execv(argv[2], argv + 2);
        perror("peak-launcher: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("peak-launcher: wait4");
        return 71;
    }
    const double wall = now_ms() - start;
    const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                       (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* report = fopen(argv[1], "w");
    if (!report) {
        perror("peak-launcher: report file");
        return 71;
    }
    fprintf(report, "%.3f %.3f %ld %d\n", wall, cpu, usage.ru_maxrss, code);
    fclose(report);
    return code;
}
