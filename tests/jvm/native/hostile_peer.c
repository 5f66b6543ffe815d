/*
 * The tests' hostile peers, each on a socket of its own on this machine:
 *
 *   hostile_peer x11 KIND NUMBER
 *       an X server on /tmp/.X11-unix/X<NUMBER> (and its lock file) that
 *       answers each connection as KIND says:
 *         hang              accepts, reads, and never answers;
 *         depths-past-end   accepts it with a setup reply whose screen 0
 *                           claims 255 depths of 65,535 visuals each, past
 *                           the reply's end;
 *         vendor-past-end   accepts it with a vendor's length of 65,535, past
 *                           the end;
 *         property-past-end accepts it with a good reply, answers the atoms
 *                           and the selection's owner, and gives the owner's
 *                           property a value length of 4096 bytes in a reply
 *                           that holds 48: its icon theme's string runs on
 *                           past them.
 *         huge-property     as property-past-end, but the property's reply
 *                           claims 512 MiB and sends its first 32 bytes
 *                           alone, then reads on and sends nothing more;
 *         dribble           as flood, without the flood, but writes every
 *                           reply one byte at a time, a millisecond apart;
 *         flood             accepts it with a good reply, answers every
 *                           request as property-past-end does but with a
 *                           whole property (its icon theme "Papi"), and
 *                           from its first reply on sends the owner's
 *                           PropertyNotify as fast as the client reads.
 *   hostile_peer forward LISTEN TARGET DELAY_MS [ACCEPT_DELAY_MS]
 *       forwards each connection to LISTEN (tcp:PORT on loopback, or
 *       unix:PATH) to TARGET (unix:PATH), each way DELAY_MS later than it
 *       came, as a slow link does; with ACCEPT_DELAY_MS, it connects to the
 *       target that long after accepting, as a slow bus accepts.
 *
 * Each prints "ready" once it listens and "accepted" at each connection, and
 * ends on SIGTERM, removing what it made.  It starts no process and reaches
 * nothing beyond this machine.
 */
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static char socketPath[108];
static char lockPath[64];

static void stop(int signal) {
    (void)signal;
    if (socketPath[0] != '\0') unlink(socketPath);
    if (lockPath[0] != '\0') unlink(lockPath);
    _exit(0);
}

static int64_t nowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void sleepMs(int64_t ms) {
    if (ms <= 0) return;
    struct timespec pause = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

static int readAll(int fd, void* into, size_t length) {
    unsigned char* at = into;
    while (length > 0) {
        const ssize_t got = read(fd, at, length);
        if (got <= 0) return 0;
        at += got;
        length -= (size_t)got;
    }
    return 1;
}

static const char* kind; /* the X server's kind; null for the forwarder */

static int writeAll(int fd, const void* data, size_t length) {
    const unsigned char* at = data;
    if (kind != NULL && strcmp(kind, "dribble") == 0) {
        for (size_t i = 0; i < length; i++) {
            if (send(fd, at + i, 1, MSG_NOSIGNAL) != 1) return 0;
            sleepMs(1);
        }
        return 1;
    }
    while (length > 0) {
        const ssize_t sent = send(fd, at, length, MSG_NOSIGNAL);
        if (sent <= 0) return 0;
        at += sent;
        length -= (size_t)sent;
    }
    return 1;
}

/* A listening Unix socket at `path`. */
static int listenUnix(const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (fd < 0 || strlen(path) >= sizeof address.sun_path) return -1;
    strcpy(address.sun_path, path);
    unlink(path);
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 64) != 0) return -1;
    snprintf(socketPath, sizeof socketPath, "%s", path);
    return fd;
}

static int connectUnix(const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (fd < 0 || strlen(path) >= sizeof address.sun_path) return -1;
    strcpy(address.sun_path, path);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* ---- The X server ---- */

static void put16(unsigned char* at, uint16_t value) { memcpy(at, &value, 2); }
static void put32(unsigned char* at, uint32_t value) { memcpy(at, &value, 4); }

/* A setup reply in this machine's byte order (the tests' clients are this
 * machine's): one screen, one depth of one visual, and the lie the kind tells. */
static size_t setupReply(unsigned char* reply) {
    const size_t vendor = 4;
    const size_t length = 40 + vendor + 8 + 40 + 8 + 24;
    memset(reply, 0, length);
    reply[0] = 1;
    put16(reply + 2, 11);
    put16(reply + 6, (uint16_t)((length - 8) / 4));
    put32(reply + 12, 0x00400000); /* resource ids */
    put32(reply + 16, 0x001FFFFF);
    put16(reply + 24, strcmp(kind, "vendor-past-end") == 0 ? 0xFFFF : (uint16_t)vendor);
    put16(reply + 26, 0xFFFF);
    reply[28] = 1; /* screens */
    reply[29] = 1; /* pixmap formats */
    reply[34] = 8;
    reply[35] = 255;
    memcpy(reply + 40, "fake", 4);
    unsigned char* const screen = reply + 40 + vendor + 8;
    put32(screen, 0x100);    /* root */
    put32(screen + 32, 0x21); /* root visual */
    screen[38] = 24;
    screen[39] = strcmp(kind, "depths-past-end") == 0 ? 255 : 1;
    unsigned char* const depth = screen + 40;
    depth[0] = 24;
    put16(depth + 2, strcmp(kind, "depths-past-end") == 0 ? 0xFFFF : 1);
    return length;
}

/* A reply to request `sequence` with `extra` 4-byte units after its 32 bytes. */
static void replyHead(unsigned char* reply, uint16_t sequence, uint32_t extra) {
    memset(reply, 0, 32);
    reply[0] = 1;
    put16(reply + 2, sequence);
    put32(reply + 4, extra);
}

static void* serveX(void* argument) {
    const int fd = (int)(intptr_t)argument;
    unsigned char head[12];
    if (!readAll(fd, head, sizeof head)) goto done;
    uint16_t nameLength, dataLength;
    memcpy(&nameLength, head + 6, 2);
    memcpy(&dataLength, head + 8, 2);
    {
        unsigned char auth[2 * 65536];
        if (!readAll(fd, auth, (size_t)((nameLength + 3) / 4 * 4 + (dataLength + 3) / 4 * 4))) goto done;
    }
    if (strcmp(kind, "hang") == 0) {
        unsigned char sink[4096];
        while (read(fd, sink, sizeof sink) > 0) {
        }
        goto done;
    }
    {
        unsigned char reply[256];
        if (!writeAll(fd, reply, setupReply(reply))) goto done;
    }
    const int flooding = strcmp(kind, "flood") == 0;
    const int whole = flooding || strcmp(kind, "dribble") == 0;  /* a property that holds together */
    for (uint16_t sequence = 1;; ++sequence) {
        /* The flood, from the first reply on, between requests. */
        for (struct pollfd next = {fd, POLLIN, 0}; flooding && sequence > 1 && poll(&next, 1, 0) == 0;) {
            static _Thread_local unsigned char events[1024][32];
            for (size_t e = 0; e < 1024; ++e) {
                unsigned char* const event = events[e];
                memset(event, 0, 32);
                event[0] = 28; /* PropertyNotify */
                put16(event + 2, (uint16_t)(sequence - 1));
                put32(event + 4, 0x00400001);
                put32(event + 8, 0x202); /* the second atom asked: _XSETTINGS_SETTINGS */
            }
            if (!writeAll(fd, events, sizeof events)) goto done;
        }
        unsigned char request[4];
        if (!readAll(fd, request, 4)) break;
        uint16_t units;
        memcpy(&units, request + 2, 2);
        unsigned char body[262144];
        if (units == 0 || !readAll(fd, body, (size_t)units * 4 - 4)) break;
        unsigned char reply[80];
        memset(reply, 0, sizeof reply);
        switch (request[0]) {
            case 16: /* InternAtom */
                replyHead(reply, sequence, 0);
                put32(reply + 8, 0x200u + sequence);
                writeAll(fd, reply, 32);
                break;
            case 23: /* GetSelectionOwner */
                replyHead(reply, sequence, 0);
                put32(reply + 8, 0x00400001);
                writeAll(fd, reply, 32);
                break;
            case 20: { /* GetProperty: format 8, of the property's own type (the settings' atom) */
                uint32_t type;
                memcpy(&type, body + 4, 4);
                if (strcmp(kind, "huge-property") == 0) {
                    replyHead(reply, sequence, 512u * 1024 * 1024 / 4);
                    reply[1] = 8;
                    put32(reply + 8, type);
                    put32(reply + 16, 512u * 1024 * 1024);
                    writeAll(fd, reply, 32);
                    break;
                }
                replyHead(reply, sequence, 12);
                reply[1] = 8;
                put32(reply + 8, type);
                /* the value's length: past the 48 bytes that follow, or theirs */
                put32(reply + 16, whole ? 48 : 4096);
                /* A property whose one string, the icon theme, claims 200 bytes. */
                unsigned char* const value = reply + 32;
                put32(value + 8, 1);
                value[12] = 1;
                put16(value + 14, 17);
                memcpy(value + 16, "Net/IconThemeName", 17);
                put32(value + 40, whole ? 4 : 200);
                memcpy(value + 44, "Papi", 4);
                writeAll(fd, reply, 80);
                break;
            }
            default:
                break; /* ChangeWindowAttributes and the like: no reply */
        }
    }
done:
    close(fd);
    return NULL;
}

static int x11(const char* number) {
    snprintf(lockPath, sizeof lockPath, "/tmp/.X%s-lock", number);
    char path[64];
    snprintf(path, sizeof path, "/tmp/.X11-unix/X%s", number);
    mkdir("/tmp/.X11-unix", 01777);
    FILE* const lock = fopen(lockPath, "wx");
    if (lock == NULL) return 3; /* the display is taken */
    fprintf(lock, "%10d\n", (int)getpid());
    fclose(lock);
    const int listener = listenUnix(path);
    if (listener < 0) return 1;
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        const int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        printf("accepted\n");
        fflush(stdout);
        pthread_t thread;
        if (pthread_create(&thread, NULL, serveX, (void*)(intptr_t)fd) != 0) {
            close(fd);
            continue;
        }
        pthread_detach(thread);
    }
}

/* ---- The forwarder ---- */

static int64_t delayMs;
static int64_t acceptDelayMs;
static const char* targetPath;

struct Chunk {
    struct Chunk* next;
    int64_t dueMs;
    size_t length;
    unsigned char bytes[];
};

/* One way of one connection: a reader queues what came, a writer sends it
 * when it is due. */
struct Way {
    int from;
    int to;
    pthread_mutex_t lock;
    pthread_cond_t ready;
    struct Chunk* first;
    struct Chunk* last;
    int ended;
};

static void* writeWay(void* argument) {
    struct Way* const way = argument;
    for (;;) {
        pthread_mutex_lock(&way->lock);
        while (way->first == NULL && !way->ended) pthread_cond_wait(&way->ready, &way->lock);
        struct Chunk* const chunk = way->first;
        if (chunk != NULL) {
            way->first = chunk->next;
            if (way->first == NULL) way->last = NULL;
        }
        pthread_mutex_unlock(&way->lock);
        if (chunk == NULL) break;
        sleepMs(chunk->dueMs - nowMs());
        const int sent = writeAll(way->to, chunk->bytes, chunk->length);
        free(chunk);
        if (!sent) break;
    }
    shutdown(way->to, SHUT_WR);
    return NULL;
}

static void* readWay(void* argument) {
    struct Way* const way = argument;
    pthread_t writer;
    pthread_create(&writer, NULL, writeWay, way);
    for (;;) {
        unsigned char buffer[65536];
        const ssize_t got = read(way->from, buffer, sizeof buffer);
        if (got <= 0) break;
        struct Chunk* const chunk = malloc(sizeof *chunk + (size_t)got);
        if (chunk == NULL) break;
        chunk->next = NULL;
        chunk->dueMs = nowMs() + delayMs;
        chunk->length = (size_t)got;
        memcpy(chunk->bytes, buffer, (size_t)got);
        pthread_mutex_lock(&way->lock);
        if (way->last != NULL) {
            way->last->next = chunk;
        } else {
            way->first = chunk;
        }
        way->last = chunk;
        pthread_cond_signal(&way->ready);
        pthread_mutex_unlock(&way->lock);
    }
    pthread_mutex_lock(&way->lock);
    way->ended = 1;
    pthread_cond_signal(&way->ready);
    pthread_mutex_unlock(&way->lock);
    pthread_join(writer, NULL);
    return NULL;
}

static void* forwardOne(void* argument) {
    const int client = (int)(intptr_t)argument;
    sleepMs(acceptDelayMs);
    const int server = connectUnix(targetPath);
    if (server < 0) {
        close(client);
        return NULL;
    }
    struct Way ways[2] = {{client, server, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, NULL, 0},
                          {server, client, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, NULL, 0}};
    pthread_t back;
    pthread_create(&back, NULL, readWay, &ways[1]);
    readWay(&ways[0]);
    pthread_join(back, NULL);
    close(client);
    close(server);
    return NULL;
}

static int forward(const char* listenOn, const char* target) {
    if (strncmp(target, "unix:", 5) != 0) return 2;
    targetPath = target + 5;
    int listener = -1;
    if (strncmp(listenOn, "tcp:", 4) == 0) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons((uint16_t)atoi(listenOn + 4));
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0) return 3; /* the port is taken */
        if (listen(listener, 64) != 0) return 1;
    } else if (strncmp(listenOn, "unix:", 5) == 0) {
        listener = listenUnix(listenOn + 5);
        if (listener < 0) return 1;
    } else {
        return 2;
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        const int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        printf("accepted\n");
        fflush(stdout);
        pthread_t thread;
        if (pthread_create(&thread, NULL, forwardOne, (void*)(intptr_t)fd) != 0) {
            close(fd);
            continue;
        }
        pthread_detach(thread);
    }
}

int main(int argc, char** argv) {
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    signal(SIGPIPE, SIG_IGN);
    if (argc == 4 && strcmp(argv[1], "x11") == 0) {
        kind = argv[2];
        return x11(argv[3]);
    }
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "forward") == 0) {
        delayMs = atoi(argv[4]);
        acceptDelayMs = argc == 6 ? atoi(argv[5]) : 0;
        return forward(argv[2], argv[3]);
    }
    fprintf(stderr, "usage: hostile_peer x11 KIND NUMBER | forward LISTEN TARGET DELAY_MS [ACCEPT_DELAY_MS]\n");
    return 2;
}
