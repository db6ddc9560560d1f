// The engine's own editor: an X11 child window of the host's parent window,
// drawn with core Xlib, or, when no display can be opened, a command pipe
// that carries the same gestures as text lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sostra {

class EditorHost;

class Editor {
public:
    // Reads the editor description (Product.xml); null when it cannot be read
    // or describes no usable editor.
    static Editor* create(EditorHost& host, const std::string& productXmlPath);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // Creates the editor inside parentWindow (an X11 Window id), or the
    // command pipe when no display answers, and registers its descriptor and
    // timer with the host. 0 on success; a second open is refused.
    int open(uint64_t parentWindow, intptr_t flags);
    // Shows / hides the editor window. 0 on success, non-zero before open.
    int attach();
    int detach();
    // The editor's current size in pixels.
    int getSize(int* height, int* width) const;
    // Readiness of the registered descriptor; other descriptors are ignored.
    void onFdEvent(int fd);
    // The editor's timer: pending input is served and changed values redrawn.
    void onTimer(int timerId);

    // True for an Editor that exists now (a handle check for test control).
    static bool isLive(const void* handle);

    // Test seams.
    int commandFd() const;            // pipe write end, -1 in X11 mode
    unsigned long window() const;     // X11 window, 0 in pipe mode
    bool isMapped() const;
    int sync();                       // waits until the X server has handled every request
    int timerId() const { return m_timerId; }
    // Value bar of a parameter shown on the current page, in window pixels.
    bool barRect(int index, int* x, int* y, int* w, int* h) const;

private:
    struct X11State;

    Editor(EditorHost& host, std::string title, int width, int height);

    bool openX11(uint64_t parentWindow);
    bool openPipe();
    void registerWithHost();

    void serveX11();
    void servePipe();
    void handleCommand(const std::string& line);

    // Gestures shared by both modes.
    void beginGesture(int index);
    void moveGesture(float plain);
    void endGesture();
    void requestResize();
    float clampToRange(int index, float plain) const;  // into range, whole steps for stepped kinds

    // Layout and drawing (X11 mode).
    int rowsPerPage() const;
    int pageCount() const;
    void setPage(int page);
    int rowAt(int x, int y) const;      // index into m_visible, -1 for none
    int pageButtonAt(int x, int y) const; // -1 previous, 1 next, 0 none
    float normalizedAt(int x) const;
    void redraw();
    void drawHeader();
    void drawRow(int slot);
    void refreshValues();  // redraws the rows whose value changed

    EditorHost& m_host;
    std::string m_title;
    int m_width;
    int m_height;
    int m_baseWidth;
    int m_baseHeight;
    std::vector<int> m_visible;          // parameter indices the editor shows
    std::vector<float> m_shown;          // last drawn value per visible parameter
    int m_page = 0;

    bool m_open = false;
    bool m_mapped = false;
    int m_fd = -1;                       // descriptor registered with the host
    int m_timerId = 0;
    bool m_registered = false;

    int m_dragIndex = -1;                // parameter of the open gesture
    float m_dragValue = 0.0f;            // last value sent in it
    bool m_dragSent = false;

    // Pipe mode.
    int m_pipeRead = -1;
    int m_pipeWrite = -1;
    std::string m_pending;               // partial command line
    bool m_discarding = false;           // inside an over-long line

    std::unique_ptr<X11State> m_x;
};

} // namespace sostra
