#include "sources/lifetime.h"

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

void giveBack() {
    const libraries::Lock lock;
    renewal::giveBack();
    kept_answers::giveBack();
    gconf_source::giveBack();
    xsettings_source::giveBack();
    settings_ini_source::giveBack();
    portal_source::giveBack();
    // The map's entries name the kept settings objects: both go together.
    gsettings_source::giveBack();
    gconf_map::giveBack();
}

}  // namespace lifetime
