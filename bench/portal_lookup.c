/* Bench-only: the D-Bus calls of a portal-answered getGconfValue, made from a
 * C program inside the sandbox, as the baseline for the library's own.
 *
 *   portal_lookup SCHEMA KEY
 *
 * Like the library, it holds the shared session bus, reads the portal's
 * version once, then calls ReadOne (version 2 and later) or Read, unwraps the
 * answer and copies its string.  For each count N read from standard input,
 * makes N lookups and prints the mean nanoseconds of one. */
#include <gio/gio.h>
#include <stdio.h>
#include <time.h>

static long long now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static GVariant* call(GDBusConnection* bus, const char* interface, const char* method, const char* a, const char* b) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                       interface, method, g_variant_new("(ss)", a, b), G_VARIANT_TYPE("(v)"),
                                       G_DBUS_CALL_FLAGS_NONE, 1000, NULL, NULL);
}

/* The value in a "(v)" reply, unwrapped `depth` times. */
static GVariant* unwrap(GVariant* reply, int depth) {
    GVariant* value = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    for (int i = 0; i < depth; ++i) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    return value;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: portal_lookup SCHEMA KEY < counts\n");
        return 2;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
    GVariant* reply = bus == NULL ? NULL : call(bus, "org.freedesktop.DBus.Properties", "Get",
                                                "org.freedesktop.portal.Settings", "version");
    if (reply == NULL) {
        fprintf(stderr, "portal_lookup: no portal\n");
        return 1;
    }
    GVariant* version = unwrap(reply, 1);
    const gboolean readOne = g_variant_get_uint32(version) >= 2;
    g_variant_unref(version);
    int count;
    while (scanf("%d", &count) == 1 && count > 0) {
        const long long start = now();
        for (int i = 0; i < count; ++i) {
            reply = call(bus, "org.freedesktop.portal.Settings", readOne ? "ReadOne" : "Read", argv[1], argv[2]);
            GVariant* value = reply == NULL ? NULL : unwrap(reply, readOne ? 1 : 2);
            if (value != NULL && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                g_free(g_variant_dup_string(value, NULL));
            }
            if (value != NULL) g_variant_unref(value);
        }
        printf("%.1f\n", (double)(now() - start) / count);
        fflush(stdout);
    }
    g_object_unref(bus);
    return 0;
}
