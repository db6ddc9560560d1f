// Editor description (the data folder's Product.xml), one element:
//
//   <Product name="orbitone DXQ" title="orbitone DXQ" editorWidth="720" editorHeight="440"/>
//
// name: product name; title: the editor's heading (the name when absent);
// editorWidth / editorHeight: the editor's size in pixels, 100 to 4096
// (720 x 440 when absent). A file without a Product element, or with a size
// that is not a whole number in that range, describes no editor.
//
// Command pipe (no display): one command a line, at most 127 characters:
//   drag <index> <plain value>   begin, edit and end a gesture on a shown parameter
//   key                          as a key press in the window: ask the host for the
//                                other size (the described one, or 1.5 times it)
// Anything else is ignored.

#include "Editor.h"

#include "EditorHost.h"
#include "ParameterInfo.h"
#include "SostraInterface.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

namespace sostra {

namespace {

// Used when Product.xml gives no editorWidth or editorHeight.
constexpr int kDefaultWidth = 720;
constexpr int kDefaultHeight = 440;
constexpr int kMinSize = 100;
constexpr int kMaxSize = 4096;
constexpr int kTimerPeriodMs = 50;
// Product.xml files larger than this describe no editor.
constexpr size_t kMaxProductFile = 64 * 1024;
// Pipe command lines longer than this are dropped whole.
constexpr size_t kMaxCommandLine = 127;

// Results of open / attach / detach.
constexpr int kOk = 0;
constexpr int kErrState = 1;      // not open, or already open
constexpr int kErrWindow = 2;     // the X server refused the window (bad parent)
constexpr int kErrResource = 3;   // no pipe, no graphics context

// Layout in pixels.
constexpr int kMargin = 8;
// The header strip holds the title, the page count and the two page buttons; parameter rows of
// kRowHeight follow it.
constexpr int kHeaderHeight = 28;
constexpr int kRowHeight = 20;
constexpr int kBarInset = 4;
constexpr int kButtonWidth = 24;

// Shared by all editors so each gets its own timer id; it starts at 1 because a timer id of 0
// means none in the destructor.
std::atomic<int> g_nextTimerId{1};

std::mutex g_liveMutex;
// Addresses of constructed, not yet destroyed editors, read by isLive under g_liveMutex; a
// function-local static so it exists before the first editor.
std::set<const void*>& liveEditors() {
    static std::set<const void*> editors;
    return editors;
}

// --- Product.xml ---------------------------------------------------------

std::string decodeEntities(const std::string& text) {
    // Only these five named entities are decoded, in one pass: "a&amp;b" gives "a&b", "&amp;lt;"
    // gives "&lt;", and numeric references stay as written.
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [name, ch] : entities) {
                if (text.compare(i, std::char_traits<char>::length(name), name) == 0) {
                    out += ch;
                    i += std::char_traits<char>::length(name);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Attributes of the first <Product ...> element; false when there is none
// or it is cut off.
bool readProductElement(const std::string& xml, std::vector<std::pair<std::string, std::string>>& attrs) {
    size_t pos = 0;
    while (true) {
        // Skips longer names sharing the prefix, such as "<Products", by requiring a space, '/' or
        // '>' after it.
        pos = xml.find("<Product", pos);
        if (pos == std::string::npos) return false;
        size_t after = pos + 8;
        if (after < xml.size() && (isSpace(xml[after]) || xml[after] == '/' || xml[after] == '>')) {
            pos = after;
            break;
        }
        pos = after;
    }
    while (pos < xml.size()) {
        while (pos < xml.size() && isSpace(xml[pos])) ++pos;
        if (pos >= xml.size()) return false;
        // A '/' or '>' ends the attribute list, so "<Product/>" and "<Product>" give true with no
        // attributes.
        if (xml[pos] == '>' || xml[pos] == '/') return true;
        size_t nameStart = pos;
        while (pos < xml.size() && !isSpace(xml[pos]) && xml[pos] != '=' && xml[pos] != '>' && xml[pos] != '/') ++pos;
        std::string name = xml.substr(nameStart, pos - nameStart);
        while (pos < xml.size() && isSpace(xml[pos])) ++pos;
        // An attribute without '=' or a quoted value, or one cut off by the end of the file, fails
        // the whole element.
        if (pos >= xml.size() || xml[pos] != '=') return false;
        ++pos;
        while (pos < xml.size() && isSpace(xml[pos])) ++pos;
        if (pos >= xml.size() || (xml[pos] != '"' && xml[pos] != '\'')) return false;
        char quote = xml[pos++];
        size_t end = xml.find(quote, pos);
        if (end == std::string::npos) return false;
        // Repeated attributes are all kept; the later one wins in Editor::create.
        attrs.emplace_back(name, decodeEntities(xml.substr(pos, end - pos)));
        pos = end + 1;
    }
    return false;
}

// from_chars takes no sign or spaces: "720" passes, while " 720", "+720", "720px" and "99" fail.
bool parseSize(const std::string& text, int& out) {
    int value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return false;
    if (value < kMinSize || value > kMaxSize) return false;
    out = value;
    return true;
}

// --- X errors --------------------------------------------------------------

// While the editor is in Xlib, errors of its own connection are recorded by
// the innermost trap of the calling thread, and a broken connection is marked
// instead of ending the process. Errors of any other connection (the host's)
// go to the handlers that were installed before. Only the editor reads its
// connection, so every error of it arrives inside a trap.
struct XErrorTrap;
// Innermost trap of this thread; each trap links to the one it was made inside.
thread_local XErrorTrap* t_trap = nullptr;
// Xlib handlers are process-wide, so the handlers found before the first trap are kept here for
// other connections' errors.
std::atomic<XErrorHandler> g_foreignHandler{nullptr};
std::atomic<XIOErrorHandler> g_foreignIOHandler{nullptr};

int trapHandler(Display* display, XErrorEvent* event);
int trapIOHandler(Display* display);

struct XErrorTrap {
    // A nested trap finds trapHandler already installed and leaves the stored foreign handlers
    // alone.
    explicit XErrorTrap(Display* d) : display(d), outer(t_trap) {
        previous = XSetErrorHandler(trapHandler);
        if (previous != trapHandler) g_foreignHandler.store(previous);
        previousIO = XSetIOErrorHandler(trapIOHandler);
        if (previousIO != trapIOHandler) g_foreignIOHandler.store(previousIO);
        t_trap = this;
    }
    // Restores in reverse order, so leaving the outermost trap reinstalls the handlers it found.
    ~XErrorTrap() {
        t_trap = outer;
        XSetIOErrorHandler(previousIO);
        XSetErrorHandler(previous);
    }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    static bool owns(Display* d) {
        for (XErrorTrap* t = t_trap; t; t = t->outer)
            if (t->display == d) return true;
        return false;
    }

    Display* display;
    XErrorTrap* outer;
    XErrorHandler previous = nullptr;
    XIOErrorHandler previousIO = nullptr;
    int errors = 0;
};

// The innermost trap on this thread for that display counts the error.
int trapHandler(Display* display, XErrorEvent* event) {
    for (XErrorTrap* t = t_trap; t; t = t->outer) {
        if (t->display == display) {
            ++t->errors;
            return 0;
        }
    }
    XErrorHandler foreign = g_foreignHandler.load();
    // Errors of other connections go to the earlier handler; when there is none they are dropped.
    if (foreign && foreign != trapHandler) return foreign(display, event);
    return 0;
}

int trapIOHandler(Display* display) {
    // Our own connection: the display's exit handler marks it broken.
    if (XErrorTrap::owns(display)) return 0;
    XIOErrorHandler foreign = g_foreignIOHandler.load();
    if (foreign && foreign != trapIOHandler) return foreign(display);
    return 0;
}

// Exit handler of the editor's own connection: it is marked broken and the
// editor stops using it.
void ioErrorExit(Display*, void* userData) {
    *static_cast<bool*>(userData) = true;
}

// Components are 0 to 255 and scaled by 257 to Xlib's 16-bit range: 0x20 gives 0x2020 and 0xff
// gives 0xffff. A failed allocation, such as with a full colormap, answers the fallback pixel.
unsigned long allocColor(Display* d, unsigned short r, unsigned short g, unsigned short b, unsigned long fallback) {
    XColor color{};
    color.red = static_cast<unsigned short>(r * 257);
    color.green = static_cast<unsigned short>(g * 257);
    color.blue = static_cast<unsigned short>(b * 257);
    color.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &color)) return color.pixel;
    return fallback;
}

// Shown means a named parameter with a visibility flag bit set; an empty name hides it.
bool isShown(const velkor::ParameterInfo* info) {
    return info && info->name && info->name[0] && (info->flags & velkor::ParameterInfo::kFlagVisibleMask);
}

} // namespace

struct Editor::X11State {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    bool broken = false;          // connection lost: no further X calls
    unsigned long background = 0, panel = 0, frame = 0, bar = 0, text = 0;

    // Without a font, metrics fall back to 10 and 3 pixels and to 6 pixels per character.
    int ascent() const { return font ? font->ascent : 10; }
    int descent() const { return font ? font->descent : 3; }
    int textWidth(const std::string& s) const {
        return font ? XTextWidth(font, s.data(), static_cast<int>(s.size())) : static_cast<int>(s.size()) * 6;
    }
    // s cut to fit max pixels.
    std::string fit(std::string s, int max) const {
        while (!s.empty() && textWidth(s) > max) s.pop_back();
        return s;
    }
    bool usable() const { return display && !broken; }
};

namespace {
struct Layout {
    int nameX, nameW, barX, barW, textX, textW;
};

// The usable width is at least 60 pixels; names take 2/5 of it, the bar 7/20 (at least 20) and the
// value text the rest. Width 720: usable 704, names from 8 to 289, the bar from 297 for 246, the
// text from 551 for 161.
Layout layoutFor(int width) {
    Layout l{};
    int usable = std::max(width - 2 * kMargin, 60);
    l.nameX = kMargin;
    l.nameW = usable * 2 / 5;
    l.barX = l.nameX + l.nameW + kMargin;
    l.barW = std::max(usable * 7 / 20, 20);
    l.textX = l.barX + l.barW + kMargin;
    l.textW = std::max(width - kMargin - l.textX, 0);
    return l;
}
} // namespace

// --- life cycle --------------------------------------------------------------

Editor* Editor::create(EditorHost& host, const std::string& productXmlPath) {
    std::ifstream in(productXmlPath, std::ios::binary);
    if (!in) return nullptr;
    std::string xml;
    char buf[4096];
    // Reads in 4096-byte chunks; the gcount test keeps the last partial chunk, whose read sets
    // failbit. The file is refused as soon as the text exceeds kMaxProductFile.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        xml.append(buf, static_cast<size_t>(in.gcount()));
        if (xml.size() > kMaxProductFile) return nullptr;
    }
    if (in.bad()) return nullptr;

    std::vector<std::pair<std::string, std::string>> attrs;
    if (!readProductElement(xml, attrs)) return nullptr;
    std::string name, title;
    bool hasTitle = false;
    int width = kDefaultWidth, height = kDefaultHeight;
    for (const auto& [key, value] : attrs) {
        // Unknown attributes are ignored; a present but invalid size rejects the file.
        if (key == "name") name = value;
        else if (key == "title") {
            title = value;
            hasTitle = true;
        } else if (key == "editorWidth") {
            if (!parseSize(value, width)) return nullptr;
        } else if (key == "editorHeight") {
            if (!parseSize(value, height)) return nullptr;
        }
    }
    // An explicit empty title stays empty; the name is used only when no title attribute exists.
    return new Editor(host, hasTitle ? title : name, width, height);
}

Editor::Editor(EditorHost& host, std::string title, int width, int height)
    : m_host(host), m_title(std::move(title)), m_width(width), m_height(height), m_baseWidth(width),
      m_baseHeight(height) {
    // The shown parameters are chosen once, here; m_visible holds their indices, and positions in
    // it name the rows.
    const int count = m_host.parameterCount();
    for (int i = 0; i < count; ++i)
        if (isShown(m_host.parameterInfo(i))) m_visible.push_back(i);
    // NaN compares unequal to every value, so the first refreshValues redraws every row on the
    // page.
    m_shown.assign(m_visible.size(), NAN);
    std::lock_guard<std::mutex> lock(g_liveMutex);
    liveEditors().insert(this);
}

// Leaves the live set first, so isLive is false while teardown runs.
Editor::~Editor() {
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        liveEditors().erase(this);
    }
    // A gesture in progress is closed so the host gets its endEdit.
    endGesture();
    // m_fd is -1 once serveX11 has already unregistered a broken connection.
    if (m_fd >= 0 && m_registered) m_host.callHost(velkor::HOST_UNREGISTER_FD, nullptr, nullptr, m_fd, 0, 0, 0.0f);
    if (m_timerId && m_registered)
        m_host.callHost(velkor::HOST_DESTROY_TIMER, nullptr, nullptr, m_timerId, 0, 0, 0.0f);
    if (m_x) {
        if (m_x->display) {
            XErrorTrap trap(m_x->display);
            // The window is destroyed before its GC is freed, and XSync flushes the requests
            // before the connection closes; the XQueryFont result is released with XFreeFontInfo.
            if (!m_x->broken && m_x->window) XDestroyWindow(m_x->display, m_x->window);
            // A broken connection sends nothing; this frees the client side.
            if (m_x->gc) XFreeGC(m_x->display, m_x->gc);
            if (!m_x->broken) XSync(m_x->display, False);
            if (m_x->font) XFreeFontInfo(nullptr, m_x->font, 1);
            XCloseDisplay(m_x->display);
        }
    }
    if (m_pipeRead >= 0) close(m_pipeRead);
    if (m_pipeWrite >= 0) close(m_pipeWrite);
}

bool Editor::isLive(const void* handle) {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    return handle && liveEditors().count(handle) != 0;
}

// Returns kErrState when already open. With an X display the editor draws into a child window of
// parentWindow; without one it falls back to a command pipe. A display on which the window cannot
// be made answers an error rather than falling back.
int Editor::open(uint64_t parentWindow, intptr_t /*flags: the editor looks the same embedded or not*/) {
    if (m_open) return kErrState;
    if (Display* display = XOpenDisplay(nullptr)) {
        m_x = std::make_unique<X11State>();
        m_x->display = display;
        // The exit handler writes into m_x->broken, which stays at one address while m_x lives.
        XSetIOErrorExitHandler(display, ioErrorExit, &m_x->broken);
        if (!openX11(parentWindow)) {
            // A GC means only the window failed (kErrWindow); no GC means kErrResource.
            int result = m_x->gc ? kErrWindow : kErrResource;
            {
                XErrorTrap trap(display);
                if (m_x->gc) XFreeGC(display, m_x->gc);
                if (m_x->font) XFreeFontInfo(nullptr, m_x->font, 1);
                XCloseDisplay(display);
            }
            m_x.reset();
            return result;
        }
    } else if (!openPipe()) {
        return kErrResource;
    }
    // Registration follows m_open, so events that the host delivers at once find the editor open.
    m_open = true;
    registerWithHost();
    return kOk;
}

bool Editor::openX11(uint64_t parentWindow) {
    Display* d = m_x->display;
    XErrorTrap trap(d);
    const int screen = DefaultScreen(d);
    m_x->background = allocColor(d, 0x20, 0x24, 0x2a, BlackPixel(d, screen));
    m_x->panel = allocColor(d, 0x34, 0x3a, 0x46, BlackPixel(d, screen));
    m_x->frame = allocColor(d, 0x6c, 0x76, 0x86, WhitePixel(d, screen));
    m_x->bar = allocColor(d, 0x4f, 0xa3, 0xe0, WhitePixel(d, screen));
    m_x->text = allocColor(d, 0xe8, 0xe8, 0xe8, WhitePixel(d, screen));

    // Made on the root window so it exists before the editor's window; it also supplies the
    // default font whose metrics the layout uses.
    m_x->gc = XCreateGC(d, RootWindow(d, screen), 0, nullptr);
    if (!m_x->gc) return false;
    m_x->font = XQueryFont(d, XGContextFromGC(m_x->gc));

    // Own visual and colormap: the parent may use another one.
    XSetWindowAttributes wa{};
    wa.background_pixel = m_x->background;
    wa.border_pixel = m_x->background;
    wa.colormap = DefaultColormap(d, screen);
    wa.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask | KeyPressMask |
                    StructureNotifyMask;
    Window w = XCreateWindow(d, static_cast<Window>(parentWindow), 0, 0, static_cast<unsigned>(m_width),
                             static_cast<unsigned>(m_height), 0, DefaultDepth(d, screen), InputOutput,
                             DefaultVisual(d, screen), CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &wa);
    // The round trip makes an error from a bad parent id arrive, and be counted by the trap,
    // before the test below.
    XSync(d, False);
    if (trap.errors || m_x->broken || !w) return false;
    m_x->window = w;
    if (!m_title.empty()) XStoreName(d, w, m_title.c_str());
    XFlush(d);
    return true;
}

bool Editor::openPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Writers may block; the editor never does.
    int flags = fcntl(fds[1], F_GETFL);
    // Only the write end goes back to blocking; the read end stays non-blocking, so servePipe's
    // read ends with EAGAIN once the pipe is drained.
    if (flags >= 0) fcntl(fds[1], F_SETFL, flags & ~O_NONBLOCK);
    m_pipeRead = fds[0];
    m_pipeWrite = fds[1];
    return true;
}

void Editor::registerWithHost() {
    // The host watches the X connection's descriptor, or else the pipe's read end.
    m_fd = m_x ? ConnectionNumber(m_x->display) : m_pipeRead;
    m_timerId = g_nextTimerId.fetch_add(1);
    // Marks that the destructor must unregister the descriptor and the timer.
    m_registered = true;
    m_host.callHost(velkor::HOST_REGISTER_FD, nullptr, nullptr, m_fd, 0, 0, 0.0f);
    m_host.callHost(velkor::HOST_CREATE_TIMER, nullptr, nullptr, m_timerId, kTimerPeriodMs, 0, 0.0f);
}

int Editor::attach() {
    if (!m_open) return kErrState;
    // Each of attach and detach ends a gesture in progress, so a drag never spans a map change;
    // m_mapped is what isMapped reports in pipe mode.
    endGesture();
    m_mapped = true;
    if (m_x && m_x->usable() && m_x->window) {
        XErrorTrap trap(m_x->display);
        XMapRaised(m_x->display, m_x->window);
        XFlush(m_x->display);
    }
    return kOk;
}

int Editor::detach() {
    if (!m_open) return kErrState;
    endGesture();
    m_mapped = false;
    if (m_x && m_x->usable() && m_x->window) {
        XErrorTrap trap(m_x->display);
        XUnmapWindow(m_x->display, m_x->window);
        XFlush(m_x->display);
    }
    return kOk;
}

int Editor::getSize(int* height, int* width) const {
    if (!height || !width) return kErrState;
    *height = m_height;
    *width = m_width;
    return kOk;
}

// --- events ------------------------------------------------------------------

void Editor::onFdEvent(int fd) {
    // fd < 0 is rejected because m_fd is -1 after a broken connection is unregistered.
    if (!m_open || fd < 0 || fd != m_fd) return;
    if (m_x) serveX11();
    else servePipe();
}

void Editor::onTimer(int timerId) {
    if (!m_open || timerId != m_timerId) return;
    // Input that Xlib has already queued leaves the descriptor quiet: serve it here too.
    if (m_x) serveX11();
    else servePipe();
    // Values changed by anyone but this editor are redrawn at most kTimerPeriodMs later.
    refreshValues();
}

void Editor::serveX11() {
    if (!m_x->usable()) return;
    Display* d = m_x->display;
    XErrorTrap trap(d);
    // Drains every queued event; broken is checked again after XNextEvent because a read error
    // there marks it.
    while (!m_x->broken && XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (m_x->broken) break;
        switch (ev.type) {
        case Expose:
            // Only the last of a series of exposures redraws, since redraw paints the whole
            // window.
            if (ev.xexpose.count == 0) redraw();
            break;
        case ConfigureNotify:
            if (ev.xconfigure.window == m_x->window &&
                (ev.xconfigure.width != m_width || ev.xconfigure.height != m_height)) {
                m_width = ev.xconfigure.width;
                m_height = ev.xconfigure.height;
                // setPage re-clamps the page to the new page count, and redraw follows because
                // setPage draws only when the page changes. Height 440 gives 20 rows a page and
                // height 200 gives 8, so 30 shown parameters go from 2 pages to 4.
                setPage(m_page);
                redraw();
            }
            break;
        case DestroyNotify:
            // The host destroyed its window, and ours with it.
            if (ev.xdestroywindow.window == m_x->window) {
                endGesture();
                m_x->window = 0;
            }
            break;
        case ButtonPress:
            if (ev.xbutton.button == Button1) {
                // Header buttons are tested first; a press elsewhere starts a gesture on the row's
                // parameter. Wheel buttons 4 and 5 turn the page back and forward.
                if (int step = pageButtonAt(ev.xbutton.x, ev.xbutton.y)) {
                    setPage(m_page + step);
                } else {
                    int slot = rowAt(ev.xbutton.x, ev.xbutton.y);
                    // rowAt answers a position in m_visible, turned into a parameter index here.
                    if (slot >= 0) beginGesture(m_visible[static_cast<size_t>(slot)]);
                }
            } else if (ev.xbutton.button == Button4) {
                setPage(m_page - 1);
            } else if (ev.xbutton.button == Button5) {
                setPage(m_page + 1);
            }
            break;
        case MotionNotify:
            if (m_dragIndex >= 0) {
                // Only the newest position counts.
                while (XCheckTypedWindowEvent(d, m_x->window, MotionNotify, &ev)) {
                }
                const auto* info = m_host.parameterInfo(m_dragIndex);
                if (!info) break;
                // On a 720-wide editor, x 420 is (420 - 297) / 246 = 0.5 of the bar; a boolean
                // snaps that to 1.
                float value = normalizedAt(ev.xmotion.x);
                if (info->type == velkor::ParameterInfo::kTypeBoolean) value = value >= 0.5f ? 1.0f : 0.0f;
                info->unpack01(value);
                moveGesture(value);
            }
            break;
        case ButtonRelease:
            if (ev.xbutton.button == Button1) endGesture();
            break;
        case KeyPress:
            requestResize();
            break;
        default:
            break;
        }
    }
    // Unregistered once; m_fd -1 then keeps onFdEvent and the destructor from using it again.
    if (m_x->broken && m_registered && m_fd >= 0) {
        // A dead connection would keep the descriptor ready for ever.
        m_host.callHost(velkor::HOST_UNREGISTER_FD, nullptr, nullptr, m_fd, 0, 0, 0.0f);
        m_fd = -1;
    }
}

// Reads until the pipe is empty (EAGAIN) or closed; a partial line waits in m_pending for the next
// call.
void Editor::servePipe() {
    char buf[512];
    while (true) {
        ssize_t n = read(m_pipeRead, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c == '\n') {
                if (!m_discarding) handleCommand(m_pending);
                m_pending.clear();
                m_discarding = false;
            } else if (!m_discarding) {
                // A line keeps at most 127 characters: the 128th discards it, and everything up to
                // the next newline is dropped. A line of exactly 127 characters is run.
                if (m_pending.size() >= kMaxCommandLine) {
                    m_pending.clear();
                    m_discarding = true;
                } else {
                    m_pending += c;
                }
            }
        }
    }
}

// Words are split on whitespace. "key" must stand alone; "drag" needs a whole-number index of a
// shown parameter and a finite value, and makes a complete gesture: "drag 3 0.5" begins, edits to
// 0.5 after clamping, and ends.
void Editor::handleCommand(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    if (words.size() == 1 && words[0] == "key") {
        requestResize();
        return;
    }
    if (words.size() != 3 || words[0] != "drag") return;
    int index = -1;
    auto r1 = std::from_chars(words[1].data(), words[1].data() + words[1].size(), index);
    if (r1.ec != std::errc() || r1.ptr != words[1].data() + words[1].size()) return;
    float value = 0.0f;
    auto r2 = std::from_chars(words[2].data(), words[2].data() + words[2].size(), value);
    if (r2.ec != std::errc() || r2.ptr != words[2].data() + words[2].size() || !std::isfinite(value)) return;
    if (std::find(m_visible.begin(), m_visible.end(), index) == m_visible.end()) return;
    beginGesture(index);
    moveGesture(value);
    endGesture();
}

// --- gestures ----------------------------------------------------------------

void Editor::beginGesture(int index) {
    // Closing any earlier gesture first keeps begin and end edits paired for the host.
    endGesture();
    m_dragIndex = index;
    // Cleared so the first move is always sent, even when it equals the previous gesture's value.
    m_dragSent = false;
    m_host.beginEdit(index);
}

void Editor::moveGesture(float plain) {
    if (m_dragIndex < 0) return;
    plain = clampToRange(m_dragIndex, plain);
    // Repeated equal values after clamping are not sent again.
    if (m_dragSent && plain == m_dragValue) return;
    m_dragValue = plain;
    m_dragSent = true;
    m_host.editParameter(m_dragIndex, plain);
    refreshValues();
}

void Editor::endGesture() {
    if (m_dragIndex < 0) return;
    int index = m_dragIndex;
    // Cleared before endEdit so a call back into the editor from the host sees no gesture.
    m_dragIndex = -1;
    m_host.endEdit(index);
}

float Editor::clampToRange(int index, float plain) const {
    const auto* info = m_host.parameterInfo(index);
    if (!info) return plain;
    // minimum and maximum may come in either order; equal or NaN bounds leave the value unclamped.
    float lo = std::min(info->minimum, info->maximum);
    float hi = std::max(info->minimum, info->maximum);
    if (!(hi > lo)) return plain;
    // After clamping, stepped kinds round to the nearest whole step from minimum: range 0 to 10
    // turns 3.4 into 3 and 3.6 into 4, never above the top.
    plain = std::clamp(plain, lo, hi);
    // Stepped kinds move in whole steps.
    if (info->type == velkor::ParameterInfo::kTypeInteger || info->type == velkor::ParameterInfo::kTypeList)
        plain = std::min(hi, info->minimum + std::floor(plain - info->minimum + 0.5f));
    return plain;
}

// Toggles between the described size and 1.5 times it; any other size goes back to the described
// one, and 720 x 440 asks for 1080 x 660. Nothing changes unless the host answers HOST_HANDLED.
void Editor::requestResize() {
    const bool atBase = m_width == m_baseWidth && m_height == m_baseHeight;
    const int width = atBase ? m_baseWidth * 3 / 2 : m_baseWidth;
    const int height = atBase ? m_baseHeight * 3 / 2 : m_baseHeight;
    if (m_host.callHost(velkor::HOST_RESIZE_EDITOR, nullptr, nullptr, width, height, 0, 0.0f) != velkor::HOST_HANDLED)
        return;
    m_width = width;
    m_height = height;
    // Re-clamps the page, since the row count changes with the height.
    setPage(m_page);
    if (m_x && m_x->usable() && m_x->window) {
        XErrorTrap trap(m_x->display);
        XResizeWindow(m_x->display, m_x->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        redraw();
    }
}

// --- layout and drawing ------------------------------------------------------

int Editor::rowsPerPage() const { return std::max(1, (m_height - kHeaderHeight - kMargin) / kRowHeight); }

// At least one page, even with no shown parameters.
int Editor::pageCount() const {
    const int rows = rowsPerPage();
    return std::max(1, (static_cast<int>(m_visible.size()) + rows - 1) / rows);
}

void Editor::setPage(int page) {
    page = std::clamp(page, 0, pageCount() - 1);
    if (page == m_page) return;
    m_page = page;
    redraw();
}

// y must be below the header; the answer is a position in m_visible, or -1 past the last shown
// parameter.
int Editor::rowAt(int x, int y) const {
    if (x < 0 || x >= m_width || y < kHeaderHeight) return -1;
    const int slot = (y - kHeaderHeight) / kRowHeight;
    if (slot >= rowsPerPage()) return -1;
    const int position = m_page * rowsPerPage() + slot;
    return position < static_cast<int>(m_visible.size()) ? position : -1;
}

// The two page buttons sit at the right of the header: width 720 puts '<' at x 656 to 679 and '>'
// at x 688 to 711. Answers -1, 1 or 0.
int Editor::pageButtonAt(int x, int y) const {
    if (y < kBarInset || y >= kHeaderHeight - kBarInset) return 0;
    const int nextX = m_width - kMargin - kButtonWidth;
    const int prevX = nextX - kMargin - kButtonWidth;
    if (x >= nextX && x < nextX + kButtonWidth) return 1;
    if (x >= prevX && x < prevX + kButtonWidth) return -1;
    return 0;
}

// Positions outside the bar clamp to 0 or 1.
float Editor::normalizedAt(int x) const {
    const Layout l = layoutFor(m_width);
    return std::clamp(static_cast<float>(x - l.barX) / static_cast<float>(l.barW), 0.0f, 1.0f);
}

// False in pipe mode, for parameters not shown, or when the parameter's row is on another page.
bool Editor::barRect(int index, int* x, int* y, int* w, int* h) const {
    if (!m_x || !m_x->window) return false;
    auto it = std::find(m_visible.begin(), m_visible.end(), index);
    if (it == m_visible.end()) return false;
    const int position = static_cast<int>(it - m_visible.begin());
    const int rows = rowsPerPage();
    if (position / rows != m_page) return false;
    const Layout l = layoutFor(m_width);
    *x = l.barX;
    *y = kHeaderHeight + (position % rows) * kRowHeight + kBarInset;
    *w = l.barW;
    *h = kRowHeight - 2 * kBarInset;
    return true;
}

// Paints everything: the background, the header, then every row slot of the page, empty ones
// included.
void Editor::redraw() {
    if (!m_x || !m_x->usable() || !m_x->window) return;
    XErrorTrap trap(m_x->display);
    XSetForeground(m_x->display, m_x->gc, m_x->background);
    XFillRectangle(m_x->display, m_x->window, m_x->gc, 0, 0, static_cast<unsigned>(m_width),
                   static_cast<unsigned>(m_height));
    drawHeader();
    const int rows = rowsPerPage();
    for (int slot = 0; slot < rows; ++slot) drawRow(slot);
    XFlush(m_x->display);
}

void Editor::drawHeader() {
    Display* d = m_x->display;
    const Window w = m_x->window;
    GC gc = m_x->gc;
    XSetForeground(d, gc, m_x->panel);
    XFillRectangle(d, w, gc, 0, 0, static_cast<unsigned>(m_width), kHeaderHeight);
    // Centres text vertically in the header from the font's ascent and descent.
    const int baseline = (kHeaderHeight + m_x->ascent() - m_x->descent()) / 2;
    const int nextX = m_width - kMargin - kButtonWidth;
    const int prevX = nextX - kMargin - kButtonWidth;
    const std::string pages = std::to_string(m_page + 1) + "/" + std::to_string(pageCount());
    const int pagesX = prevX - kMargin - m_x->textWidth(pages);

    XSetForeground(d, gc, m_x->text);
    // The title is cut to end a margin before the page count, such as "1/2".
    const std::string title = m_x->fit(m_title, pagesX - 2 * kMargin);
    XDrawString(d, w, gc, kMargin, baseline, title.data(), static_cast<int>(title.size()));
    XDrawString(d, w, gc, pagesX, baseline, pages.data(), static_cast<int>(pages.size()));
    XSetForeground(d, gc, m_x->frame);
    XDrawRectangle(d, w, gc, prevX, kBarInset, kButtonWidth - 1, kHeaderHeight - 2 * kBarInset - 1);
    XDrawRectangle(d, w, gc, nextX, kBarInset, kButtonWidth - 1, kHeaderHeight - 2 * kBarInset - 1);
    XSetForeground(d, gc, m_x->text);
    // Both arrows use the width of '<' to centre in their buttons.
    const int arrowOffset = (kButtonWidth - m_x->textWidth("<")) / 2;
    XDrawString(d, w, gc, prevX + arrowOffset, baseline, "<", 1);
    XDrawString(d, w, gc, nextX + arrowOffset, baseline, ">", 1);
}

void Editor::drawRow(int slot) {
    Display* d = m_x->display;
    const Window w = m_x->window;
    GC gc = m_x->gc;
    const Layout l = layoutFor(m_width);
    const int y = kHeaderHeight + slot * kRowHeight;
    XSetForeground(d, gc, m_x->background);
    // Each row is cleared first, so a slot past the last shown parameter stays empty.
    XFillRectangle(d, w, gc, 0, y, static_cast<unsigned>(m_width), kRowHeight);

    const size_t position = static_cast<size_t>(m_page * rowsPerPage() + slot);
    if (position >= m_visible.size()) return;
    const int index = m_visible[position];
    const auto* info = m_host.parameterInfo(index);
    if (!info) return;
    const float value = m_host.parameterValue(index);
    // Records the drawn value so refreshValues can tell which rows changed.
    m_shown[position] = value;

    float norm = value;
    info->pack01(norm);
    // A non-finite normalised value shows as an empty bar.
    if (!std::isfinite(norm)) norm = 0.0f;
    norm = std::clamp(norm, 0.0f, 1.0f);

    const int baseline = y + (kRowHeight + m_x->ascent() - m_x->descent()) / 2;
    XSetForeground(d, gc, m_x->text);
    const std::string name = m_x->fit(info->name, l.nameW);
    XDrawString(d, w, gc, l.nameX, baseline, name.data(), static_cast<int>(name.size()));

    const int barY = y + kBarInset;
    const int barH = kRowHeight - 2 * kBarInset;
    // Norm 0.5 on a 246-pixel bar fills 123 pixels.
    const int fill = static_cast<int>(std::lround(norm * static_cast<float>(l.barW)));
    XSetForeground(d, gc, m_x->panel);
    XFillRectangle(d, w, gc, l.barX, barY, static_cast<unsigned>(l.barW), static_cast<unsigned>(barH));
    if (fill > 0) {
        XSetForeground(d, gc, m_x->bar);
        XFillRectangle(d, w, gc, l.barX, barY, static_cast<unsigned>(fill), static_cast<unsigned>(barH));
    }
    XSetForeground(d, gc, m_x->frame);
    XDrawRectangle(d, w, gc, l.barX, barY, static_cast<unsigned>(l.barW - 1), static_cast<unsigned>(barH - 1));

    char display[64] = {};
    // The value's text goes into a zero-filled 64-byte buffer, then is cut to the text column.
    info->toString(display, value, sizeof display);
    XSetForeground(d, gc, m_x->text);
    const std::string text = m_x->fit(display, l.textW);
    XDrawString(d, w, gc, l.textX, baseline, text.data(), static_cast<int>(text.size()));
}

// Redraws only rows of the current page whose value differs from the last drawn one, and flushes
// only when a row changed.
void Editor::refreshValues() {
    if (!m_x || !m_x->usable() || !m_x->window) return;
    XErrorTrap trap(m_x->display);
    const int rows = rowsPerPage();
    bool drawn = false;
    for (int slot = 0; slot < rows; ++slot) {
        const size_t position = static_cast<size_t>(m_page * rows + slot);
        if (position >= m_visible.size()) break;
        const float value = m_host.parameterValue(m_visible[position]);
        if (value == m_shown[position]) continue;
        drawRow(slot);
        drawn = true;
    }
    if (drawn) XFlush(m_x->display);
}

// --- test seams ----------------------------------------------------------------

int Editor::commandFd() const { return m_x ? -1 : m_pipeWrite; }

unsigned long Editor::window() const { return m_x ? m_x->window : 0; }

// In pipe mode reports the recorded state; with X it asks the server, where a mapped but
// unviewable window also counts as mapped.
bool Editor::isMapped() const {
    if (!m_x) return m_open && m_mapped;
    if (!m_x->usable() || !m_x->window) return false;
    XErrorTrap trap(m_x->display);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(m_x->display, m_x->window, &attrs)) return false;
    return attrs.map_state != IsUnmapped;
}

// A round trip, so every request sent so far has been handled by the server.
int Editor::sync() {
    if (!m_x || !m_x->usable()) return kErrState;
    XErrorTrap trap(m_x->display);
    XSync(m_x->display, False);
    return kOk;
}

} // namespace sostra
