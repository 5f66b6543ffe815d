/* Bench-only: the GSettings calls of a GSettings-answered getGconfValue, made
 * from a C program, as the baseline for the library's own lookups.
 *
 *   gsettings_lookup SCHEMA KEY
 *
 * Like the library, it keeps one settings object, made with a main context of
 * its own that it runs off after each read.  For each count N read
 * from standard input, makes N lookups and prints the mean nanoseconds of one. */
#include <gio/gio.h>
#include <stdio.h>
#include <time.h>

static long long now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: gsettings_lookup SCHEMA KEY < counts\n");
        return 2;
    }
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GSettings* settings = g_settings_new(argv[1]);
    g_main_context_pop_thread_default(context);
    int count;
    while (scanf("%d", &count) == 1 && count > 0) {
        const long long start = now();
        for (int i = 0; i < count; ++i) {
            g_free(g_settings_get_string(settings, argv[2]));
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        printf("%.1f\n", (double)(now() - start) / count);
        fflush(stdout);
    }
    g_object_unref(settings);
    return 0;
}
