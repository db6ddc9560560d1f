// SIGINT, SIGTERM and SIGHUP (the terminal closed) as a quit request, through
// GLib's unix signal sources: the handlers run on the GTK main loop (or a
// modal dialog's loop inside it), never in the signal's context. A lost
// display quits at once.
#include "QuitSignals.h"

#include "Application.h"
#include "DelegateAdapter.h"
#include "Log.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

bool g_installed = false;

// Ends every modal dialog's loop: the menu action that runs it returns,
// and the main loop can end.
void endDialogs() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
    g_list_free(windows);
}

gboolean onQuitSignal(gpointer signal) {
    const int number = GPOINTER_TO_INT(signal);
    QuitSignals::requestQuit(number == SIGINT ? "signal SIGINT" : number == SIGHUP ? "signal SIGHUP" : "signal SIGTERM");
    return G_SOURCE_CONTINUE;
}

// A signal that was ignored when the program started (nohup, a shell's
// background job) keeps being ignored.
unsigned watch(int signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return 0;
    return g_unix_signal_add(signal, onQuitSignal, GINT_TO_POINTER(signal));
}

// --- the display --------------------------------------------------------------

// GDK's connection; null until GDK has opened it, when no other exists.
Display* g_display = nullptr;
XIOErrorHandler g_previousHandler = nullptr;

// Called by Xlib inside the call that found GDK's connection broken. GTK
// cannot go on without its display (every request fails from now on), so the
// quit is carried out here: the delegate's shut-down (preferences, audio, the
// back end, the log), then the process ends without returning to GTK.
int onIOError(Display* display) {
    if (g_display && display != g_display) return g_previousHandler ? g_previousHandler(display) : 0;
    velkor::logInfo("Quit on a lost display");
    if (DelegateAdapter* delegate = Application::instance().delegate()) delegate->willTerminate();
    std::fflush(nullptr);
    _exit(EXIT_SUCCESS);
}

} // namespace

QuitSignals::QuitSignals() {
    if (g_installed) return;
    g_installed = m_owner = true;
    m_interrupt = watch(SIGINT);
    m_terminate = watch(SIGTERM);
    m_hangUp = watch(SIGHUP);
}

// Removing the last source of a signal gives it back its default action.
QuitSignals::~QuitSignals() {
    if (!m_owner) return;
    if (m_interrupt) g_source_remove(m_interrupt);
    if (m_terminate) g_source_remove(m_terminate);
    if (m_hangUp) g_source_remove(m_hangUp);
    g_installed = false;
}

void QuitSignals::requestQuit(const char* why) {
    velkor::logInfo("Quit on ", why);
    Application::instance().quit();
    endDialogs();
}

void QuitSignals::quitOnDisplayLoss() {
    // GDK puts its own handler in when its X11 display class is made, in
    // the middle of opening the display: made first here.
    (void)g_type_class_ref(GDK_TYPE_X11_DISPLAY);
    const XIOErrorHandler previous = XSetIOErrorHandler(onIOError);
    if (previous != onIOError) g_previousHandler = previous;
    GdkDisplay* display = gdk_display_get_default();
    if (!g_display && display && GDK_IS_X11_DISPLAY(display)) g_display = gdk_x11_display_get_xdisplay(display);
}
