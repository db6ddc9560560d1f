// The application object: delegate, menus, windows, quit and the action
// dispatcher behind the menu items. GTK main thread only; no locks.
#include "Application.h"

#include "DelegateAdapter.h"
#include "GTKWindow.h"

#include <algorithm>
#include <utility>

namespace {

// Guards re-entry: a quit callback that calls quit() again returns at once; the bit is cleared
// once the callback returns.
constexpr uint32_t kQuitInProgress = 1u << 0;

enum class Command { None, About, Preferences, Quit, Open, SaveAs, SaveAsDefault };

// Exact, case-sensitive match on the same strings addDefaultMenus registers: ("File", "Saveas")
// gives SaveAs, while ("File", "Save as") gives None.
Command commandOf(const std::string& menu, const std::string& item) {
    if (menu == "Application") {
        if (item == "About") return Command::About;
        if (item == "Preferences") return Command::Preferences;
        if (item == "Quit") return Command::Quit;
    } else if (menu == "File") {
        if (item == "Open") return Command::Open;
        if (item == "Saveas") return Command::SaveAs;
        if (item == "Saveasdefault") return Command::SaveAsDefault;
    }
    return Command::None;
}

} // namespace

// Built on the first call and destroyed at process exit.
Application& Application::instance() {
    static Application application;
    return application;
}

// Windows still listed are left alone: GTK may be gone by now.
Application::~Application() { delete m_delegate; }

void Application::setDelegate(DelegateAdapter* delegate) {
    // Passing the current delegate again must not delete it; without this check the Application
    // would keep a pointer to a freed delegate.
    if (delegate == m_delegate) return;
    delete m_delegate;
    m_delegate = delegate;
}

void Application::addMenuItem(const std::string& menu, const std::string& item, int16_t key) {
    // The counter advances even for a duplicate that is rejected below, so order values can skip:
    // adding Application/About twice moves the counter 1 then 2 and keeps only the first record.
    ++m_itemCounter;
    MenuItem record{menu, item, key, m_itemCounter};

    auto found = std::find_if(m_menus.begin(), m_menus.end(), [&](const Menu& m) { return m.name == menu; });
    if (found != m_menus.end()) {
        const bool present = std::any_of(found->items.begin(), found->items.end(), [&](const MenuItem& i) {
            return i.menu == menu && i.item == item;
        });
        if (present) return;
        found->items.push_back(std::move(record));
    } else {
        m_menus.push_back(Menu{menu, {std::move(record)}});
    }
    // Rebuilds only when an item was really added; before start the callback is empty and nothing
    // is rebuilt.
    if (m_menuRebuildCallback) m_menuRebuildCallback();
}

void Application::addDefaultMenus() {
    addMenuItem("Application", "About", 0);
    addMenuItem("Application", "Preferences", 0);
    // The 'q' key becomes the <Primary>q accelerator when the menubar is built.
    addMenuItem("Application", "Quit", 'q');
    addMenuItem("File", "Open", 0);
    addMenuItem("File", "Saveas", 0);
    addMenuItem("File", "Saveasdefault", 0);
}

void Application::start(std::function<void()> quitCallback, std::function<void()> menuRebuildCallback) {
    m_quitCallback = std::move(quitCallback);
    m_menuRebuildCallback = std::move(menuRebuildCallback);
    // The callbacks are installed first so a quit asked for before start reaches the quit callback
    // now. Menus are added after, so each addition triggers the rebuild callback.
    if (m_quitRequested && m_quitCallback) m_quitCallback();
    addDefaultMenus();
    if (m_delegate) m_delegate->didFinishLaunching();
}

GTKWindow* Application::createWindow(int x, int y, int w, int h, const std::string& title) {
    if (!programGtkApplication()) return nullptr;
    auto* window = new GTKWindow();
    // The listener current at creation is fixed for this window; a later setCurrentWindowListener
    // does not reach it.
    WindowListenerAdapter* listener = m_windowListener;
    window->init(x, y, w, h, listener);
    m_windows.push_back(window);
    window->addListener(listener);
    window->setTitle(title);
    return window;
}

void Application::destroyWindow(GTKWindow* window) {
    auto found = std::find(m_windows.begin(), m_windows.end(), window);
    if (found == m_windows.end()) return;
    m_windows.erase(found);
    // The window is dropped from the list before deletion, so windows() never holds a freed
    // pointer.
    if (auto app = programGtkApplication()) app->remove_window(window->widget());
    delete window;
}

void Application::quit() {
    if (m_flags & kQuitInProgress) return;
    // A refusal leaves m_quitRequested unchanged, so a refused quit is never carried out later by
    // start.
    if (m_delegate && !m_delegate->mayQuit()) return;
    m_quitRequested = true;
    m_flags |= kQuitInProgress;
    if (m_quitCallback) m_quitCallback();
    m_flags &= ~kQuitInProgress;
}

bool Application::perform(const std::string& menu, const std::string& item) {
    const Command command = commandOf(menu, item);
    if (command == Command::None) return false;
    // Quit skips the delegate check because quit() asks mayQuit itself.
    if (command == Command::Quit) {
        quit();
        return true;
    }
    // Known commands report true even without a delegate; only unknown pairs return false.
    if (!m_delegate) return true;
    switch (command) {
    case Command::About: m_delegate->about(); break;
    case Command::Preferences: m_delegate->preferences(); break;
    case Command::Open: m_delegate->open(); break;
    case Command::SaveAs: m_delegate->saveAs(); break;
    case Command::SaveAsDefault: m_delegate->saveAsDefault(); break;
    default: break;
    }
    return true;
}

bool Application::isEnabled(const std::string& menu, const std::string& item) {
    const Command command = commandOf(menu, item);
    // With no delegate every item, Quit included, reports disabled, although perform would still
    // quit.
    if (command == Command::None || !m_delegate) return false;
    switch (command) {
    case Command::About: return m_delegate->isAboutEnabled();
    case Command::Preferences: return m_delegate->isPreferencesEnabled();
    case Command::Quit: return m_delegate->mayQuit();
    case Command::Open: return m_delegate->isOpenEnabled();
    case Command::SaveAs: return m_delegate->isSaveAsEnabled();
    case Command::SaveAsDefault: return m_delegate->isSaveAsDefaultEnabled();
    default: return false;
    }
}
