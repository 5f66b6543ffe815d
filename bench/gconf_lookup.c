/* Bench-only: the GConf steps of getGconfValue made from a C program, as the
 * baseline for the library's own lookups.
 *
 *   gconf_lookup KEY WARMUP COUNT
 *
 * Prints the mean nanoseconds of one lookup over COUNT, after WARMUP: the
 * same measure that the Java benchmark takes of the library's lookups. */
#include <gconf/gconf-client.h>
#include <stdio.h>
#include <stdlib.h>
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
    if (argc != 4) {
        fprintf(stderr, "usage: gconf_lookup KEY WARMUP COUNT\n");
        return 2;
    }
    const char* key = argv[1];
    const int warmup = atoi(argv[2]), count = atoi(argv[3]);
    if (count <= 0) return 2;
    for (int i = 0; i < warmup; ++i) lookUp(key);
    const long long start = now();
    for (int i = 0; i < count; ++i) lookUp(key);
    printf("%.1f\n", (double)(now() - start) / count);
    return 0;
}
