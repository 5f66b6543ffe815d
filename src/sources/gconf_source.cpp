#include "sources/gconf_source.h"

#include <string.h>

#include "platform/libraries.h"

namespace gconf_source {
namespace {

// Longer keys are refused without asking GConf, whose lookup time grows with
// the square of a key's component count.
constexpr size_t kMaxKeyLength = 4096;

// GConf reports a bus it cannot reach with a warning on stderr, once per
// lookup, whatever error record it is given.  While the lock is held, its
// warnings and lesser messages are dropped; its criticals, which would mean a
// fault in GConf itself, still reach the host.
void discardMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
constexpr GLogLevelFlags kDiscardedLevels = static_cast<GLogLevelFlags>(
    G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);

}  // namespace

void initialise() {
    if (const libraries::Gconf* const gconf = libraries::gconf()) gconf->typeInit();
}

Answer lookUp(const char* key) {
    if (strnlen(key, kMaxKeyLength + 1) > kMaxKeyLength) return {Found::kRefused, nullptr};
    const libraries::Gconf* const gconf = libraries::gconf();
    if (gconf == nullptr) return {Found::kNothing, nullptr};
    // GConf aborts the process on a malformed key, so such keys never reach
    // it.  The check reads nothing shared, so it needs no lock.
    if (!gconf->validKey(key, nullptr)) return {Found::kRefused, nullptr};

    const uint64_t endedBeforeWaiting = libraries::gconfReplies().endedSoFar();
    const libraries::Lock lock;
    // The daemon did not answer a lookup that ended while this caller waited:
    // asking again would hold it for the same timeout.
    if (libraries::gconfReplies().noReplySince(endedBeforeWaiting)) return {Found::kNothing, nullptr};

    const guint quiet = gconf->logSetHandler("GConf", kDiscardedLevels, discardMessage, nullptr);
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
    gconf->logRemoveHandler("GConf", quiet);
    libraries::gconfReplies().ended(noReply);
    return answer;
}

void release(char* value) {
    // A value exists only where GConf was opened.
    if (value != nullptr) libraries::gconf()->free(value);
}

}  // namespace gconf_source
