// SIGPIPE's disposition kept as the host set it while another library runs
// code that would change it.
//
// GIO's socket class sets SIGPIPE to be ignored for the whole process when
// it starts (signal(SIGPIPE, SIG_IGN) in its class initialiser).  Saving the
// host's disposition and putting it back afterwards still leaves it changed
// for as long as the rest of that initialiser takes, which a host, or a JVM
// run with -Xcheck:jni, can see (tens of microseconds on amd64, milliseconds
// under emulation).  So for the length of one call, the library that would
// change it (the object that holds `anchor`) has its imports of signal() and
// sigaction() (the slots of its global offset table that the dynamic linker
// filled for them) point at stand-ins: they pass every call through to the C
// library, except one that would set SIGPIPE's disposition, which they answer
// as if done and leave undone.  The slots are put back as they were, page
// protection included, before withSigpipeKept() returns.
//
// Only that library's own calls are affected, and only during the call:
// every other object's imports, and the C library itself, are untouched.
// Call it under a lock that keeps a second caller out (the process lock):
// two at once would each put back what the other redirected.
#ifndef XDGDIRECTORY_SIGPIPE_KEPT_H
#define XDGDIRECTORY_SIGPIPE_KEPT_H

namespace sigpipe_kept {

// Runs run(context) with the imports of the object holding `anchor`
// redirected as above, and true; or, where they cannot be (the object is not
// found, imports neither function, or its table cannot be made writable),
// runs nothing and gives false.
bool withSigpipeKept(const void* anchor, void (*run)(void* context), void* context);

}  // namespace sigpipe_kept

#endif
