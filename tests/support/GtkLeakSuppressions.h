// What GTK, GLib and the libraries they load keep for the life of a process:
// the leak checker's suppressions for programs that run a GTK main loop.
#pragma once

namespace testsupport {

inline constexpr const char* kGtkLeakSuppressions =
    "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
    "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
    "leak:libharfbuzz.so\nleak:libX11.so\nleak:libatk\nleak:libdbus\nleak:_dl_init\n"
    "leak:libgtkmm-3.0.so\nleak:libglibmm-2.4.so\nleak:libgiomm-2.4.so\nleak:libepoxy\n";

} // namespace testsupport
