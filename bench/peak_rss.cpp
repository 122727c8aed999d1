// peak_rss - runs a command and reports its peak resident set size.
//
//   peak_rss COMMAND [ARGUMENT ...]
//
// The command inherits the standard streams.  When it ends, the line
// "peak_rss: N KiB" goes to standard error, and peak_rss ends with the
// command's exit status (1 when it could not be run or was killed).  Used
// by run_convert_bench.sh where /usr/bin/time is missing.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("Usage: peak_rss COMMAND [ARGUMENT ...]\n", stderr);
        return 1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("peak_rss: fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("peak_rss: wait4");
        return 1;
    }
    std::fprintf(stderr, "peak_rss: %ld KiB\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
