#include "sources/lifetime.h"

#include "platform/libraries.h"
#include "sources/gconf_map.h"
#include "sources/gsettings_source.h"
#include "sources/portal_source.h"
#include "sources/settings_ini_source.h"
#include "sources/xsettings_source.h"

namespace lifetime {

void giveBack() {
    const libraries::Lock lock;
    xsettings_source::giveBack();
    settings_ini_source::giveBack();
    portal_source::giveBack();
    // The map's entries name the kept settings objects: both go together.
    gsettings_source::giveBack();
    gconf_map::giveBack();
}

}  // namespace lifetime
