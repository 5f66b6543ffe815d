#include "sources/gconf_source.h"

#include <string.h>

#include "platform/libraries.h"
#include "platform/process_shared.h"

namespace gconf_source {
namespace {

// Longer keys are refused without asking GConf, whose lookup time grows with
// the square of a key's component count.
constexpr size_t kMaxKeyLength = 4096;

}  // namespace

void initialise() {
    if (const libraries::Gconf* const gconf = libraries::gconf()) gconf->typeInit();
}

Answer lookUp(const char* key) {
    if (strnlen(key, kMaxKeyLength + 1) > kMaxKeyLength) return {Found::kRefused, nullptr};
    const libraries::Gconf* const gconf = libraries::gconf();
    const libraries::Glib* const glib = libraries::glib();
    if (gconf == nullptr || glib == nullptr) return {Found::kNothing, nullptr};
    // GConf aborts the process on a malformed key, so such keys never reach
    // it.  The check reads nothing shared, so it needs no lock.
    if (!gconf->validKey(key, nullptr)) return {Found::kRefused, nullptr};

    const uint64_t endedBeforeWaiting = libraries::gconfReplies().endedSoFar();
    // GConf is not thread-safe: its calls take turns with every copy's.
    const process_shared::Lock lock;
    // The daemon did not answer a lookup that ended while this caller waited:
    // asking again would hold it for the same timeout.
    if (libraries::gconfReplies().noReplySince(endedBeforeWaiting)) return {Found::kNothing, nullptr};

    // GConf reports a bus it cannot reach with a warning on stderr, once per
    // lookup, whatever error record it is given: dropped on this thread
    // while it asks.
    process_shared::installHandlers(glib->logging);
    const process_shared::Quiet quiet(glib->logging);
    Answer answer = {Found::kNothing, nullptr};
    bool noReply = false;
    if (GConfClient* const client = gconf->clientGetDefault()) {
        // With an error record of its own, GConf reports its failures here
        // instead of on the host's stderr.
        GError* error = nullptr;
        answer.value = gconf->clientGetString(client, key, &error);
        if (answer.value != nullptr) {
            answer.found = Found::kString;
        } else if (error != nullptr && error->domain == gconf->errorQuark()) {
            if (error->code == gconf_abi::kErrorTypeMismatch) answer.found = Found::kOtherType;
            noReply = error->code == gconf_abi::kErrorNoServer;
        }
        if (error != nullptr) gconf->errorFree(error);
        gconf->objectUnref(client);
    }
    libraries::gconfReplies().ended(noReply);
    return answer;
}

void release(char* value) {
    // A value exists only where GConf was opened.
    if (value != nullptr) libraries::gconf()->free(value);
}

}  // namespace gconf_source
