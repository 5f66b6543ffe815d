/* Bench-only: the GConf steps of getGconfValue made from a C program, as the
 * baseline for the library's own lookups.
 *
 *   gconf_lookup KEY
 *
 * For each count N read from standard input, makes N lookups of KEY and
 * prints the mean nanoseconds of one: the same measure that the Java
 * benchmark takes of the library.  Staying up between batches keeps process
 * start-up out of the comparison. */
#include <gconf/gconf-client.h>
#include <stdio.h>
#include <time.h>

static long long now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void lookUp(const char* key) {
    GConfClient* client = gconf_client_get_default();
    GError* error = NULL;
    gchar* value = gconf_client_get_string(client, key, &error);
    if (error != NULL) g_error_free(error);
    g_object_unref(client);
    g_free(value);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gconf_lookup KEY < counts\n");
        return 2;
    }
    int count;
    while (scanf("%d", &count) == 1 && count > 0) {
        const long long start = now();
        for (int i = 0; i < count; ++i) lookUp(argv[1]);
        printf("%.1f\n", (double)(now() - start) / count);
        fflush(stdout);
    }
    return 0;
}
