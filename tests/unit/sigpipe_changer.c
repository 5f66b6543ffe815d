/* Test-only: a library that changes SIGPIPE's disposition the ways GIO's
 * socket class can (signal(), sigaction()), and sets another signal's, for
 * tests/unit/sigpipe_kept_test.cpp.  Built twice: bound at load time with its
 * imports read-only after (-z now -z relro, as Debian builds GIO), and bound
 * lazily, its imports' table writable. */
#include <signal.h>
#include <string.h>

void (*changer_ignore_with_signal(void))(int) { return signal(SIGPIPE, SIG_IGN); }

int changer_ignore_with_sigaction(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &action, NULL);
}

void (*changer_set_usr1(void (*handler)(int)))(int) { return signal(SIGUSR1, handler); }
