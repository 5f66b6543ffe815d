#include "platform/sigpipe_kept.h"

#include <link.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sigpipe_kept {
namespace {

#if __ELF_NATIVE_CLASS == 64
#define XDG_R_SYM ELF64_R_SYM
#else
#define XDG_R_SYM ELF32_R_SYM
#endif

// The stand-ins.  Every call but one that sets SIGPIPE's disposition goes
// to the C library as it came.
using Handler = void (*)(int);

Handler keptSignal(int number, Handler handler) {
    if (number != SIGPIPE) return signal(number, handler);
    // Answered as signal() answers: the disposition it would have replaced.
    struct sigaction now;
    if (sigaction(SIGPIPE, nullptr, &now) != 0) return SIG_ERR;
    // (A handler of either kind is one address: cast through the generic function type.)
    return (now.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<Handler>(reinterpret_cast<void (*)()>(now.sa_sigaction))
                                             : now.sa_handler;
}

int keptSigaction(int number, const struct sigaction* action, struct sigaction* old) {
    return sigaction(number, number == SIGPIPE ? nullptr : action, old);
}

// One slot of the table, redirected.
struct Slot {
    void** at;
    void* was;
};

constexpr size_t kMaxSlots = 8;

struct Search {
    const void* anchor;
    bool found;
    uintptr_t relroStart;  // the part of the object the dynamic linker made read-only
    uintptr_t relroEnd;
    Slot slots[kMaxSlots];
    size_t count;
};

// A pointer of the dynamic section: relocated in place by the dynamic linker
// on most architectures, left as an offset where the section is read-only
// (RISC-V, MIPS).
uintptr_t pointerOf(const ElfW(Dyn) & entry, uintptr_t base) {
    const auto value = static_cast<uintptr_t>(entry.d_un.d_ptr);
    return value >= base ? value : base + value;
}

void* standInFor(const char* name) {
    if (strcmp(name, "signal") == 0 || strcmp(name, "bsd_signal") == 0) return reinterpret_cast<void*>(keptSignal);
    if (strcmp(name, "sigaction") == 0) return reinterpret_cast<void*>(keptSigaction);
    return nullptr;
}

// The relocations of one table (REL or RELA, `entrySize` bytes each) whose
// symbol has a stand-in: their slots, noted in `search`.
void collect(Search& search, uintptr_t base, uintptr_t table, size_t size, size_t entrySize,
             const ElfW(Sym) * symbols, const char* names) {
    if (table == 0 || entrySize < sizeof(ElfW(Rel))) return;
    for (size_t at = 0; at + entrySize <= size; at += entrySize) {
        const auto* const relocation = reinterpret_cast<const ElfW(Rel)*>(table + at);
        const size_t symbol = XDG_R_SYM(relocation->r_info);
        if (symbol == 0) continue;
        void* const standIn = standInFor(names + symbols[symbol].st_name);
        if (standIn == nullptr || search.count == kMaxSlots) continue;
        auto** const slot = reinterpret_cast<void**>(base + relocation->r_offset);
        // One slot once, where two tables cover it (on some architectures the
        // linker's DT_RELA takes in DT_JMPREL's relocations too).
        bool known = false;
        for (size_t i = 0; i < search.count; ++i) known = known || search.slots[i].at == slot;
        if (!known) search.slots[search.count++] = {slot, standIn};  // `was` holds the stand-in until redirected
    }
}

int visit(dl_phdr_info* info, size_t, void* data) {
    auto& search = *static_cast<Search*>(data);
    const auto anchor = reinterpret_cast<uintptr_t>(search.anchor);
    const uintptr_t base = info->dlpi_addr;
    const ElfW(Dyn)* dynamic = nullptr;
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        const uintptr_t start = base + header.p_vaddr;
        if (header.p_type == PT_LOAD && anchor >= start && anchor - start < header.p_memsz) holds = true;
        if (header.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
        if (header.p_type == PT_GNU_RELRO) {
            // The dynamic linker makes the whole pages of it read-only: its
            // last page, where the segment ends inside it, stays writable.
            const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
            search.relroStart = start;
            search.relroEnd = (start + header.p_memsz) & ~(page - 1);
        }
    }
    if (!holds) {
        search.relroStart = search.relroEnd = 0;
        return 0;
    }
    search.found = true;
    if (dynamic == nullptr) return 1;
    uintptr_t symbols = 0, names = 0, plt = 0, rel = 0, rela = 0;
    size_t pltSize = 0, relSize = 0, relaSize = 0, relEntry = sizeof(ElfW(Rel)), relaEntry = sizeof(ElfW(Rela));
    bool pltIsRela = false;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_SYMTAB: symbols = pointerOf(*entry, base); break;
            case DT_STRTAB: names = pointerOf(*entry, base); break;
            case DT_JMPREL: plt = pointerOf(*entry, base); break;
            case DT_PLTRELSZ: pltSize = entry->d_un.d_val; break;
            case DT_PLTREL: pltIsRela = entry->d_un.d_val == DT_RELA; break;
            case DT_REL: rel = pointerOf(*entry, base); break;
            case DT_RELSZ: relSize = entry->d_un.d_val; break;
            case DT_RELENT: relEntry = entry->d_un.d_val; break;
            case DT_RELA: rela = pointerOf(*entry, base); break;
            case DT_RELASZ: relaSize = entry->d_un.d_val; break;
            case DT_RELAENT: relaEntry = entry->d_un.d_val; break;
            default: break;
        }
    }
    if (symbols == 0 || names == 0) return 1;
    const auto* const symbolTable = reinterpret_cast<const ElfW(Sym)*>(symbols);
    const auto* const nameTable = reinterpret_cast<const char*>(names);
    // Calls through the procedure linkage table, and, for code built
    // without one, loads of the function's address.
    collect(search, base, plt, pltSize, pltIsRela ? relaEntry : relEntry, symbolTable, nameTable);
    collect(search, base, rel, relSize, relEntry, symbolTable, nameTable);
    collect(search, base, rela, relaSize, relaEntry, symbolTable, nameTable);
    return 1;
}

// Makes the pages of [start, end) writable (`writable`) or read-only again.
bool protect(uintptr_t start, uintptr_t end, bool writable) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = start & ~(page - 1);
    return mprotect(reinterpret_cast<void*>(from), end - from, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0;
}

}  // namespace

bool withSigpipeKept(const void* anchor, void (*run)(void* context), void* context) {
    Search search = {anchor, false, 0, 0, {}, 0};
    dl_iterate_phdr(visit, &search);
    if (!search.found || search.count == 0) return false;
    // The slots the dynamic linker made read-only after filling them.
    uintptr_t lockedStart = UINTPTR_MAX, lockedEnd = 0;
    for (size_t i = 0; i < search.count; ++i) {
        const auto at = reinterpret_cast<uintptr_t>(search.slots[i].at);
        if (at < search.relroStart || at >= search.relroEnd) continue;
        if (at < lockedStart) lockedStart = at;
        if (at + sizeof(void*) > lockedEnd) lockedEnd = at + sizeof(void*);
    }
    const bool locked = lockedEnd != 0;
    if (locked && !protect(lockedStart, lockedEnd, true)) return false;
    for (size_t i = 0; i < search.count; ++i) {
        void* const standIn = search.slots[i].was;
        search.slots[i].was = __atomic_load_n(search.slots[i].at, __ATOMIC_ACQUIRE);
        __atomic_store_n(search.slots[i].at, standIn, __ATOMIC_RELEASE);
    }
    run(context);
    for (size_t i = search.count; i-- > 0;) {
        __atomic_store_n(search.slots[i].at, search.slots[i].was, __ATOMIC_RELEASE);
    }
    // (Where it cannot be made read-only again, it stays as the slots' values are: right.)
    if (locked) protect(lockedStart, lockedEnd, false);
    return true;
}

}  // namespace sigpipe_kept
