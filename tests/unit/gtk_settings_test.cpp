// What GTK on Wayland shows for the window manager's button layout: each case
// is what GTK 3.24 itself showed for that GSettings value (gtk-settings.py
// under weston), so the library's translation must give the same.
#include "sources/gtk_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(GtkSettings, DecorationLayoutOnWaylandIsGtksOwn) {
    const struct {
        const char* wm;
        const char* gtk;
    } cases[] = {
        {"appmenu:close", "menu:close"},
        {"close,appmenu:minimize", "close,menu:minimize"},
        {"menu:close", "icon:close"},
        {"appmenu,menu:close", "menu,icon:close"},
        {"appmenux:close", ":close"},
        {":appmenu", ":menu"},
        {"appmenu", "menu"},
        {"icon,appmenu:minimize,maximize,close", "menu:minimize,maximize,close"},
        {"close,,minimize", "close,minimize"},
        {"spacer,close", "close"},
        {"close,icon", "close"},
        {"minimize,spacer,close:appmenu", "minimize,close:menu"},
        {"close:minimize:maximize", "close:"},
        {"", ""},
        {"close,appmenu", "close,menu"},
        {"x,y:close", ":close"},
        {",close", "close"},
        {"close,", "close"},
    };
    for (const auto& c : cases) {
        char* const shown = gtk_settings::decorationLayoutOnWayland(c.wm);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(std::string(shown), c.gtk) << c.wm;
        std::free(shown);
    }
}

}  // namespace
