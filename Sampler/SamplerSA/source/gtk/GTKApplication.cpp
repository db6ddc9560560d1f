// The program's Gtk::Application: creation, the start-up handler, the
// menubar built from the Application's menus, and the window functions the
// engine host calls. GTK main thread only.
#include "GTKApplication.h"

#include "Application.h"
#include "DelegateAdapter.h"
#include "GTKWindow.h"
#include "Log.h"
#include "MessageBox.h"
#include "QuitSignals.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Released at process exit, after the Application.
Glib::RefPtr<Gtk::Application> g_gtkApplication;

// GTK sees the program name only; the full command line stays with the
// engine manager. Gtk::Application keeps these for run().
std::string g_programName;
char* g_gtkArgv[2] = {nullptr, nullptr};
int g_gtkArgc = 0;

std::string actionName(const std::string& menu, const std::string& item) {
    std::string name = "win." + menu + "." + item;
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
}

std::string labelOf(const std::string& item) {
    if (item == "Open") return "Open...";
    if (item == "Saveas") return "Save as...";
    if (item == "Saveasdefault") return "Save as default";
    return item;
}

void buildMenubar() {
    auto app = g_gtkApplication;
    if (!app) return;
    auto menubar = Gio::Menu::create();
    std::vector<Application::Menu> menus;
    for (const auto& menu : Application::instance().menus())
        if (!menu.items.empty()) menus.push_back(menu);

    for (const auto& menu : menus) {
        auto submenu = Gio::Menu::create();
        for (const auto& item : menu.items) {
            if (item.item == "~") continue;
            const std::string action = actionName(item.menu, item.item);
            // The action is set as a plain attribute: a name GLib would not
            // parse (one with '_') must not abort the program.
            GMenuItem* raw = g_menu_item_new(labelOf(item.item).c_str(), nullptr);
            g_menu_item_set_attribute_value(raw, G_MENU_ATTRIBUTE_ACTION, g_variant_new_string(action.c_str()));
            auto entry = Glib::wrap(raw);
            // GLib names no action with '_'; such an item stays inactive and
            // gets no accelerator (GTK would refuse to bind it).
            const bool validName = g_action_name_is_valid(action.c_str());
            if (!validName) velkor::logWarning("Menu item \"", item.item, "\" has no valid action name: ", action);
            if (item.key != 0 && validName) {
                const std::string accel = std::string("<Primary>") + static_cast<char>(item.key);
                entry->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(accel));
            }
            submenu->append_item(entry);
            if (validName && !app->has_action(action)) app->add_action(action);
        }
        menubar->append_submenu(menu.name, submenu);
    }
    app->set_menubar(menubar);
}

} // namespace

Glib::RefPtr<Gtk::Application> programGtkApplication() { return g_gtkApplication; }

struct GTKApplicationStartup {
    static void run(GTKApplication* owner, const std::vector<std::string>& /*arguments*/) {
        char path[4096];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length < 0) {
            velkor::logError("Cannot read the program's path from /proc/self/exe");
            std::exit(-1);
        }
        path[length] = '\0';

        auto quit = [] {
            if (g_gtkApplication) g_gtkApplication->quit();
        };
        GTKWindow::watchCloses();
        buildMenubar();
        Application& application = Application::instance();
        application.start(quit, [] { buildMenubar(); });
        if (owner) owner->m_started = true;
        application.startPoll();
    }
};

bool GTKApplication::init(int argc, char** argv) {
    Application& application = Application::instance();
    DelegateAdapter* delegate = application.delegate();
    std::string id = delegate ? delegate->applicationId() : std::string();
    const std::string name = delegate ? delegate->applicationName() : std::string();
    if (!id.empty() && !g_application_id_is_valid(id.c_str())) {
        velkor::logError("Invalid application id \"", id, "\"; running without one");
        id.clear();
    }

    g_programName = (argc > 0 && argv && argv[0]) ? argv[0] : "orbitone-DXQ-standalone";
    g_gtkArgv[0] = g_programName.data();
    g_gtkArgv[1] = nullptr;
    g_gtkArgc = 1;
    char** gtkArgv = g_gtkArgv;

    // The display opened here, not in the start-up handler, where GTK ends
    // the process on a failure; losing it from now on is a quit.
    QuitSignals::quitOnDisplayLoss();
    if (!gtk_init_check(&g_gtkArgc, &gtkArgv)) {
        velkor::logError("Cannot open the display \"", getenv("DISPLAY") ? getenv("DISPLAY") : "", "\"");
        return false;
    }
    QuitSignals::quitOnDisplayLoss();

    g_gtkApplication.reset();
    g_gtkApplication = Gtk::Application::create(g_gtkArgc, gtkArgv, id, Gio::APPLICATION_NON_UNIQUE);
    if (!name.empty()) Glib::set_application_name(name);

    std::vector<std::string> arguments;
    for (int i = 0; argv && i < argc; ++i)
        if (argv[i]) arguments.emplace_back(argv[i]);
    g_gtkApplication->signal_startup().connect(
        [this, arguments = std::move(arguments)] { GTKApplicationStartup::run(this, arguments); }, true);
    return true;
}

int GTKApplication::run() {
    if (!g_gtkApplication) return -1;
    QuitSignals signals;
    return g_gtkApplication->run();
}

GTKWindow* GTKApplication::createWindow(int x, int y, int w, int h, const std::string& title) {
    return Application::instance().createWindow(x, y, w, h, title);
}

void GTKApplication::setWindowSize(GTKWindow* window, int w, int h) {
    if (window) window->setClientSize(w, h);
}

unsigned long GTKApplication::getWindowXID(GTKWindow* window) { return window ? window->xid() : 0; }

void GTKApplication::showWindow(GTKWindow* window) {
    if (window) window->show();
}

void GTKApplication::placeEmbeddedEditor(GTKWindow* window) {
    if (window) window->placeEmbeddedEditor();
}

void GTKApplication::setFileDialogManager(velkor::VFileDialogManager* manager) {
    if (DelegateAdapter* delegate = Application::instance().delegate()) delegate->setFileDialogManager(manager);
}

void GTKApplication::showMessage(const std::string& title, const std::string& text) {
    DelegateAdapter* delegate = Application::instance().delegate();
    if (!delegate || !delegate->showMessage(title, text)) velkor::showInfoBox(nullptr, title, text);
}
