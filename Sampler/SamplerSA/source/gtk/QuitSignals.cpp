// SIGINT, SIGTERM and SIGHUP (the terminal closed) as a quit request, through GLib's unix signal sources:
// the handlers run on the GTK main loop (or a modal dialog's loop inside
// it), never in the signal's context.
#include "QuitSignals.h"

#include "Application.h"
#include "Log.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

namespace {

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
    velkor::logInfo("Quit on signal ", number == SIGINT ? "SIGINT" : number == SIGHUP ? "SIGHUP" : "SIGTERM");
    Application::instance().quit();
    endDialogs();
    return G_SOURCE_CONTINUE;
}

} // namespace

QuitSignals::QuitSignals()
    : m_interrupt(g_unix_signal_add(SIGINT, onQuitSignal, GINT_TO_POINTER(SIGINT))),
      m_terminate(g_unix_signal_add(SIGTERM, onQuitSignal, GINT_TO_POINTER(SIGTERM))),
      m_hangUp(g_unix_signal_add(SIGHUP, onQuitSignal, GINT_TO_POINTER(SIGHUP))) {}

// Removing the last source of a signal gives it back its default action.
QuitSignals::~QuitSignals() {
    if (m_interrupt) g_source_remove(m_interrupt);
    if (m_terminate) g_source_remove(m_terminate);
    if (m_hangUp) g_source_remove(m_hangUp);
}
