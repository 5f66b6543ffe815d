#include "sources/lifetime.h"

#include <atomic>

#include "platform/libraries.h"
#include "sources/gconf_map.h"
#include "sources/gconf_source.h"
#include "sources/gsettings_source.h"
#include "sources/kept_answers.h"
#include "sources/portal_source.h"
#include "sources/renewal.h"
#include "sources/settings_ini_source.h"
#include "sources/xsettings_source.h"

namespace lifetime {
namespace {

// The class loaders this copy is loaded by now.
constinit std::atomic<int> loads{0};

}  // namespace

void loaded() { loads.fetch_add(1, std::memory_order_acq_rel); }

void unloaded(Dispose dispose, void* context) {
    // (A VM calls JNI_OnUnload only for a loader it called JNI_OnLoad for;
    // a count already at 0 gives back all the same.)
    if (loads.fetch_sub(1, std::memory_order_acq_rel) <= 1) {
        loads.store(0, std::memory_order_release);
        giveBack(dispose, context);
    }
}

void giveBack(Dispose dispose, void* context) {
    // The renewer first: it takes the lock for each renewal.
    renewal::stop();
    const libraries::Lock lock;
    renewal::giveBack();
    kept_answers::giveBack(dispose, context);
    gconf_source::giveBack();
    xsettings_source::giveBack();
    settings_ini_source::giveBack();
    portal_source::giveBack();
    // The map's entries name the kept settings objects: both go together.
    gsettings_source::giveBack();
    gconf_map::giveBack();
}

}  // namespace lifetime
