// Looking through a GTK program's own widgets from inside it (probes and
// tests that run the real dialogs). GTK main thread only.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace testsupport {

// The last mapped toplevel window of a type (GTK_TYPE_DIALOG, ...), or null.
inline GtkWidget* mappedToplevel(GType type) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

// A container's direct children; none for another widget.
inline std::vector<GtkWidget*> childrenOf(GtkWidget* widget) {
    std::vector<GtkWidget*> out;
    if (!GTK_IS_CONTAINER(widget)) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) out.push_back(GTK_WIDGET(c->data));
    g_list_free(children);
    return out;
}

} // namespace testsupport
