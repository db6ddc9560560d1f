// The process's one GTK-layer application object: its windows, the menus,
// the delegate, the quit and menu-rebuild callbacks, the action dispatcher
// and the 25 ms poll of the engine's descriptor. GTK main thread only.
#pragma once

#include "TimerListener.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DelegateAdapter;
class GTKWindow;
class WindowListenerAdapter;

namespace velkor {
class FDListener;
}

class Application : public velkor::TimerListener {
public:
    struct MenuItem {
        std::string menu;
        std::string item;
        int16_t key = 0;    // accelerator character, 0 for none
        int16_t order = 0;  // item counter after this item was added, from 1
    };
    struct Menu {
        std::string name;
        std::vector<MenuItem> items;
    };

    // Created on first use, destroyed at process exit.
    static Application& instance();

    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Takes ownership; deletes the previous delegate.
    void setDelegate(DelegateAdapter* delegate);
    DelegateAdapter* delegate() const { return m_delegate; }
    // The delegate that records itself in didFinishLaunching: its window
    // listener receives the events of every window created afterwards.
    void setCurrentWindowListener(WindowListenerAdapter* listener) { m_windowListener = listener; }
    WindowListenerAdapter* currentWindowListener() const { return m_windowListener; }

    void addMenuItem(const std::string& menu, const std::string& item, int16_t key);
    void addDefaultMenus();
    const std::vector<Menu>& menus() const { return m_menus; }
    int16_t itemCounter() const { return m_itemCounter; }

    // Installs both callbacks, carries out a quit asked for before, adds the
    // default menus, then calls the delegate's didFinishLaunching.
    void start(std::function<void()> quitCallback, std::function<void()> menuRebuildCallback);

    // Windows, in creation order; the Application destroys a closed window.
    GTKWindow* createWindow(int x, int y, int w, int h, const std::string& title);
    void destroyWindow(GTKWindow* window);  // unknown windows are ignored
    const std::vector<GTKWindow*>& windows() const { return m_windows; }

    // Asks the quit callback to end the main loop, unless the delegate
    // refuses; asked before start, the quit waits for the callback.
    void quit();
    // A quit was asked for (and not refused): for work that waits.
    bool quitRequested() const { return m_quitRequested; }
    bool perform(const std::string& menu, const std::string& item);
    bool isEnabled(const std::string& menu, const std::string& item);

    // The 25 ms poll of one descriptor registered by the engine.
    void setPolledDescriptor(velkor::FDListener* listener, int fd);  // the rule of addFDListener
    void stopPoll();
    void startPoll();  // when a descriptor with a listener is recorded
    void onTimer(int timerId) override;
    int polledDescriptor() const { return m_polledFd; }
    int pollTimerId() const { return m_pollTimerId; }
    velkor::FDListener* polledListener() const { return m_polledListener; }

private:
    Application() = default;

    std::vector<GTKWindow*> m_windows;
    DelegateAdapter* m_delegate = nullptr;
    WindowListenerAdapter* m_windowListener = nullptr;
    std::function<void()> m_quitCallback;
    std::function<void()> m_menuRebuildCallback;
    std::vector<Menu> m_menus;
    uint32_t m_flags = 0;  // bit 0: a quit is in progress
    bool m_quitRequested = false;
    int16_t m_itemCounter = 0;
    int m_polledFd = -1;
    int m_pollTimerId = -1;
    velkor::FDListener* m_polledListener = nullptr;
};
