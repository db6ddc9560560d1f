// The engine's editor, driven as a host drives it: the library loaded with
// dlopen, an instance with a recording host callback, the editor opened in a
// parent window of a private X server (or, without a display, over its
// command pipe), and the user's gestures sent as X events or command lines.

#include "ParameterInfo.h"
#include "SostraInterface.h"
#include "TestSupport.h"
#include "Xvfb.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status ...) clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using namespace velkor;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// One host callback as the recorder keeps it: the id, the first pointer, three integers and the
// float. The second pointer and the user pointer are dropped. Tests read a and b as a descriptor,
// timer id, size or parameter index, depending on the id.
struct Call {
    uint32_t id;
    void* ptrA;
    int32_t a, b, c;
    float value;
};

// One engine instance with a recording host callback.
class EngineHost {
public:
    // Loads the engine and resolves the opcode entry point and six test hooks. It then creates an
    // instance whose data folder is this object's temporary directory, and installs callback with
    // this object as its user pointer. A failure at any step leaves the matching pointer null
    // rather than throwing, so ready() is the one check a test needs.
    EngineHost() {
        m_lib = dlopen(STANDIN_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!m_lib) return;
        op = reinterpret_cast<SostraOpcodeProc>(dlsym(m_lib, "sostraOpcode"));
        commandFd = sym<int (*)(void*)>("sostraTest_editorCommandFd");
        window = sym<unsigned long (*)(void*)>("sostraTest_editorWindow");
        isMapped = sym<int (*)(void*)>("sostraTest_editorIsMapped");
        sync = sym<int (*)(void*)>("sostraTest_editorSync");
        timerId = sym<int (*)(void*)>("sostraTest_editorTimerId");
        barRect = sym<int (*)(void*, int, int*, int*, int*, int*)>("sostraTest_editorBarRect");
        // Without the entry point nothing else can be called, so instance stays null.
        if (!op) return;
        // params.dataFolder points into this string, so the string must live until ENGINE_CREATE
        // has returned.
        const std::string folder = m_dir.path();
        EngineCreateParams params;
        params.createValue1 = ENGINE_CREATE_VALUE_1;
        params.createValue2 = ENGINE_CREATE_VALUE_2;
        params.hostFormatWord = static_cast<int32_t>(0x084CFA96);
        params.dataFolder = folder.c_str();
        params.interfaceWord = ENGINE_INTERFACE_WORD;
        params.secondFolder = ENGINE_SECOND_FOLDER;
        // A nonzero result counts as refusal. Resetting instance keeps the destructor and ready()
        // away from a handle the engine did not accept.
        if (op(nullptr, ENGINE_CREATE, &params, &instance, nullptr, 0, 0.0f, 0, 0) != 0) instance = nullptr;
        if (instance)
            op(instance, ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(&EngineHost::callback), this, nullptr,
               HOST_CALLBACK_FLAGS_CONTROLLER, 0.0f, 0, 0);
    }

    // Order matters here. The editor goes first, because detaching it needs the instance. The
    // callback is withdrawn before the instance is destroyed, so no late call reaches this object.
    // The library is unloaded last, because op points into it.
    ~EngineHost() {
        destroyEditor();
        if (instance) {
            op(instance, ENGINE_REMOVE_HOST_CALLBACK, reinterpret_cast<void*>(&EngineHost::callback), this, nullptr,
               0, 0.0f, 0, 0);
            op(instance, ENGINE_DESTROY, nullptr, nullptr, nullptr, 0, 0.0f, 0, 0);
        }
        if (m_lib) dlclose(m_lib);
    }

    // All six hooks, the entry point and a created instance must be present; every test asserts
    // this before using the host.
    bool ready() const { return op && instance && commandFd && window && isMapped && sync && timerId && barRect; }

    // Writes the product description into this host's temporary directory. The path is returned
    // even when a test then unlinks the file to check the missing-file case.
    std::string writeProduct(const std::string& xml) {
        const std::string path = m_dir.path() + ENGINE_PRODUCT_FILE_SUFFIX;
        testsupport::writeFile(path, xml);
        return path;
    }

    // ENGINE_EDITOR_CREATE with this product file; the handle, null when refused.
    void* createEditor(const std::string& path) {
        // handle starts null, so a refused create is reported as null. editor is overwritten on
        // every call, so only the latest handle is detached and destroyed later.
        void* handle = nullptr;
        op(nullptr, ENGINE_EDITOR_CREATE, const_cast<char*>(path.c_str()), &handle, instance, 0, 0.0f, 0, 0);
        editor = handle;
        return handle;
    }
    // parent is passed by address as 64 bits, so ids beyond 32 bits reach the engine whole. 0
    // means no parent, which is how the pipe tests open. The engine's result is returned
    // unchanged; 0 is success.
    int openEditor(uint64_t parent, intptr_t flags = ENGINE_EDITOR_EMBEDDED) {
        return op(editor, ENGINE_EDITOR_OPEN, &parent, nullptr, nullptr, 0, 0.0f, 0, flags);
    }
    // Attach and detach go through the instance with the editor as argument. The tests expect
    // attach to fail before open, and expect the pair to map and unmap the editor.
    int attach() { return op(instance, ENGINE_EDITOR_ATTACH, editor, nullptr, nullptr, 0, 0.0f, 0, 0); }
    int detach() { return op(instance, ENGINE_EDITOR_DETACH, editor, nullptr, nullptr, 0, 0.0f, 0, 0); }
    // Also called by the destructor. Clearing editor makes a repeat call do nothing.
    void destroyEditor() {
        if (!editor) return;
        op(instance, ENGINE_EDITOR_DETACH, editor, nullptr, nullptr, 0, 0.0f, 0, 0);
        op(editor, ENGINE_EDITOR_DESTROY, nullptr, nullptr, nullptr, 0, 0.0f, 0, 0);
        editor = nullptr;
    }
    std::pair<int, int> size() {
        int32_t height = 0, width = 0;
        // The engine fills height through the first pointer and width through the second. The pair
        // is turned round to (width, height) to match the tests' tables.
        op(editor, ENGINE_EDITOR_GET_SIZE, &height, &width, nullptr, 0, 0.0f, 0, 0);
        return {width, height};
    }
    // Reports the descriptor as readable, as a host's run loop would. Tests pass the registered
    // descriptor, and also other numbers, to check that those are ignored.
    void fdEvent(int fd) { op(editor, ENGINE_EDITOR_FD_EVENT, nullptr, nullptr, nullptr, fd, 0.0f, 0, 0); }
    void timerEvent(int id) { op(editor, ENGINE_EDITOR_TIMER_EVENT, nullptr, nullptr, nullptr, id, 0.0f, 0, 0); }

    // Returns null when the engine refuses the index. The pointer returned is compared by identity
    // with ptrA of HOST_PARAMETER_EDITED callbacks.
    const ParameterInfo* info(int index) {
        ParameterInfo* p = nullptr;
        if (op(instance, ENGINE_GET_PARAMETER_INFO, &p, nullptr, nullptr, index, 0.0f, 0, 0) != 0) return nullptr;
        return p;
    }
    float parameter(int index) {
        float v = 0.0f;
        op(instance, ENGINE_GET_PARAMETER, &v, nullptr, nullptr, index, 0.0f, 0, 0);
        return v;
    }
    void setParameter(int index, float v) {
        op(instance, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, index, v, 0, 0);
    }

    // Parameters the editor shows: named, and visible to hosts.
    std::vector<int> shownParameters() {
        std::vector<int> out;
        for (int i = 0; i < ENGINE_PARAMETER_COUNT; ++i) {
            const ParameterInfo* p = info(i);
            // A parameter counts as shown only with a non-null, non-empty name and a set
            // visibility bit.
            if (p && p->name && p->name[0] && (p->flags & ParameterInfo::kFlagVisibleMask)) out.push_back(i);
        }
        return out;
    }
    // Returns the first shown parameter of the type whose maximum exceeds its minimum, since a
    // drag on an empty range could not change anything. The result is nullopt when there is none,
    // and the tests then skip that type.
    std::optional<int> firstShown(int type) {
        for (int i : shownParameters()) {
            const ParameterInfo* p = info(i);
            if (p->type == type && p->maximum > p->minimum) return i;
        }
        return std::nullopt;
    }

    std::vector<Call> callsOf(uint32_t id) const {
        std::vector<Call> out;
        // Keeps the order of the record, so tests can compare positions.
        for (const Call& c : calls)
            if (c.id == id) out.push_back(c);
        return out;
    }
    // The gesture and edit callbacks, in order.
    std::vector<Call> edits() const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.id == HOST_BEGIN_EDIT || c.id == HOST_PARAMETER_EDITED || c.id == HOST_END_EDIT) out.push_back(c);
        return out;
    }
    // Everything the editor asks of its host.
    std::vector<Call> editorTraffic() const {
        std::vector<Call> out;
        // Includes descriptor and timer traffic, so a test that expects this to be empty also
        // catches a stray registration or resize request.
        for (const Call& c : calls)
            if (c.id == HOST_BEGIN_EDIT || c.id == HOST_PARAMETER_EDITED || c.id == HOST_END_EDIT ||
                c.id == HOST_RESIZE_EDITOR || c.id == HOST_REGISTER_FD || c.id == HOST_UNREGISTER_FD ||
                c.id == HOST_CREATE_TIMER || c.id == HOST_DESTROY_TIMER)
                out.push_back(c);
        return out;
    }
    // Tests clear calls between steps. When the record has no registration left, the descriptor
    // remembered earlier is returned. When there are several registrations, the last one wins. For
    // example, after host.calls.clear() the pipe fixture still gets its read end here.
    std::optional<int> registeredFd() {
        auto r = callsOf(HOST_REGISTER_FD);
        if (r.empty()) return fd;
        fd = r.back().a;
        return fd;
    }

    // Has the shape of the engine's host callback; user is the EngineHost given at
    // ENGINE_SET_HOST_CALLBACK. Every call is appended to calls. A resize request gets
    // resizeAnswer, so a test can accept or refuse the new size; everything else gets
    // HOST_HANDLED.
    static int32_t callback(uint32_t id, void* ptrA, void*, int32_t a, int32_t b, int32_t c, float value,
                            void* user) {
        auto* self = static_cast<EngineHost*>(user);
        self->calls.push_back({id, ptrA, a, b, c, value});
        return id == HOST_RESIZE_EDITOR ? self->resizeAnswer : HOST_HANDLED;
    }

    SostraOpcodeProc op = nullptr;
    int (*commandFd)(void*) = nullptr;
    unsigned long (*window)(void*) = nullptr;
    int (*isMapped)(void*) = nullptr;
    int (*sync)(void*) = nullptr;
    int (*timerId)(void*) = nullptr;
    int (*barRect)(void*, int, int*, int*, int*, int*) = nullptr;

    void* instance = nullptr;
    void* editor = nullptr;
    std::vector<Call> calls;
    // Answer for the next HOST_RESIZE_EDITOR. The resize tests switch it between HOST_HANDLED and
    // HOST_NOT_HANDLED.
    int32_t resizeAnswer = HOST_HANDLED;
    std::optional<int> fd;  // the last descriptor registered, kept when the record is cleared

private:
    // A missing symbol gives a null pointer, which ready() then reports.
    template <class F> F sym(const char* name) { return reinterpret_cast<F>(dlsym(m_lib, name)); }

    // Built before the constructor body runs, so its path is usable there. Destroyed after the
    // destructor body, so the directory outlives the instance.
    TempDir m_dir;
    void* m_lib = nullptr;
};

// The product file most tests use. Its editorWidth and editorHeight are repeated in kWidth and
// kHeight, so the two must change together.
const char* kProduct =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Product name=\"orbitone DXQ\" title=\"orbitone DXQ\" editorWidth=\"720\" editorHeight=\"440\"/>\n";
constexpr int kWidth = 720;
constexpr int kHeight = 440;

// Expects exactly one gesture: a begin, one edit and an end, all for index. The edit carries the
// ParameterInfo pointer and the value, with a and c zero. ASSERT on the count stops the test
// before indexing past the end.
void expectGesture(const std::vector<Call>& edits, int index, const ParameterInfo* info, float value) {
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].id, HOST_BEGIN_EDIT);
    EXPECT_EQ(edits[0].b, index);
    EXPECT_EQ(edits[1].id, HOST_PARAMETER_EDITED);
    EXPECT_EQ(edits[1].a, 0);
    EXPECT_EQ(edits[1].b, index);
    EXPECT_EQ(edits[1].c, 0);
    EXPECT_EQ(edits[1].ptrA, info);
    EXPECT_FLOAT_EQ(edits[1].value, value);
    EXPECT_EQ(edits[2].id, HOST_END_EDIT);
    EXPECT_EQ(edits[2].b, index);
}

// --- without a display: the command pipe ------------------------------------

TEST(EditorProductFile, SizeComesFromTheFileAndBadFilesGiveNoEditor) {
    // With DISPLAY unset the editor takes the pipe path, so only file parsing decides whether an
    // editor is created.
    ScopedEnv display("DISPLAY", std::nullopt);
    struct Case {
        const char* name;
        std::optional<std::string> xml;  // nullopt: no file at all
        bool created;
        int width, height;
    };
    // "size left out" expects the default 720×440. The bounds cases pin only points well outside
    // the accepted range (50 and 100000); the exact limits are not tested.
    const Case cases[] = {
        {"full description", std::string(kProduct), true, 720, 440},
        {"own size", "<Product name=\"x\" editorWidth=\"640\" editorHeight=\"360\"/>", true, 640, 360},
        {"size left out", "<Product name='x' title='T &amp; U'></Product>", true, 720, 440},
        {"missing file", std::nullopt, false, 0, 0},
        {"empty file", "", false, 0, 0},
        {"no Product element", "<Products editorWidth=\"640\"/>", false, 0, 0},
        {"width not a number", "<Product editorWidth=\"wide\" editorHeight=\"360\"/>", false, 0, 0},
        {"width too small", "<Product editorWidth=\"50\" editorHeight=\"360\"/>", false, 0, 0},
        {"height too large", "<Product editorWidth=\"640\" editorHeight=\"100000\"/>", false, 0, 0},
        {"element cut off", "<Product name=\"x\" editorWidth=\"640", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHost host;
        ASSERT_TRUE(host.ready());
        // The missing-file case still writes an empty file to obtain a path, then removes it.
        std::string path = host.writeProduct(c.xml.value_or(""));
        if (!c.xml) unlink(path.c_str());
        void* editor = host.createEditor(path);
        EXPECT_EQ(editor != nullptr, c.created);
        // A refused editor has no size to check.
        if (!editor) continue;
        EXPECT_EQ(host.size(), std::make_pair(c.width, c.height));
    }
}

// Runs the editor opened with parent 0 and no DISPLAY, so it works over its command pipe. readFd
// is the end the editor registered with the host; writeFd is the other end, reached through a test
// hook. Lines written to writeFd are served when fdEvent(readFd) is delivered.
class EditorPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.ready());
        ASSERT_NE(host.createEditor(host.writeProduct(kProduct)), nullptr);
        ASSERT_EQ(host.openEditor(0), 0);
        // Checked first, because dereferencing an empty optional would be undefined.
        ASSERT_TRUE(host.registeredFd());
        readFd = *host.registeredFd();
        writeFd = host.commandFd(host.editor);
        ASSERT_GE(writeFd, 0);
    }

    void send(const std::string& text) {
        // The whole line must go out in one write. The fd event that follows lets the editor read
        // it at once, so every callback it causes is in host.calls when send returns.
        ASSERT_EQ(write(writeFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        host.fdEvent(readFd);
    }

    // Declared before host, so DISPLAY is cleared before the EngineHost is built and restored only
    // after it is destroyed.
    ScopedEnv display{"DISPLAY", std::nullopt};
    EngineHost host;
    int readFd = -1;
    int writeFd = -1;
};

TEST(EditorPipe, WithoutUsableDisplayTheEditorRegistersItsPipeAndTimer) {
    // Unset, empty, and a display number where no server is expected all must lead to pipe mode.
    const std::optional<std::string> displays[] = {std::nullopt, std::string(""), std::string(":65000")};
    for (const auto& value : displays) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnv display("DISPLAY", value);
        EngineHost host;
        ASSERT_TRUE(host.ready());
        void* editor = host.createEditor(host.writeProduct(kProduct));
        ASSERT_NE(editor, nullptr);
        // Attaching before any open must fail.
        EXPECT_NE(host.attach(), 0) << "attach before open";
        ASSERT_EQ(host.openEditor(0), 0);
        EXPECT_NE(host.openEditor(0), 0) << "second open";

        auto fds = host.callsOf(HOST_REGISTER_FD);
        auto timers = host.callsOf(HOST_CREATE_TIMER);
        ASSERT_EQ(fds.size(), 1u);
        ASSERT_EQ(timers.size(), 1u);
        // The register callback carries the descriptor in a. The timer callback carries the id in
        // a and a positive b.
        const int readFd = fds[0].a;
        const int writeFd = host.commandFd(editor);
        struct stat st {};
        ASSERT_EQ(fstat(readFd, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ASSERT_EQ(fstat(writeFd, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_NE(readFd, writeFd);
        EXPECT_EQ(timers[0].a, host.timerId(editor));
        EXPECT_GT(timers[0].a, 0);
        EXPECT_GT(timers[0].b, 0);
        // A window id of 0 shows that no X window was made in pipe mode.
        EXPECT_EQ(host.window(editor), 0u);

        EXPECT_EQ(host.attach(), 0);
        EXPECT_EQ(host.isMapped(editor), 1);
        EXPECT_EQ(host.detach(), 0);
        EXPECT_EQ(host.isMapped(editor), 0);

        // Destroying must bring exactly one unregister and one timer removal, matching what was
        // registered. The read end must be closed: F_GETFD returns -1 for a descriptor that is not
        // open.
        host.destroyEditor();
        auto unfds = host.callsOf(HOST_UNREGISTER_FD);
        auto untimers = host.callsOf(HOST_DESTROY_TIMER);
        ASSERT_EQ(unfds.size(), 1u);
        ASSERT_EQ(untimers.size(), 1u);
        EXPECT_EQ(unfds[0].a, readFd);
        EXPECT_EQ(untimers[0].a, timers[0].a);
        EXPECT_EQ(fcntl(readFd, F_GETFD), -1) << "pipe closed with the editor";
        // The hook is asked with the destroyed handle and must answer -1, not the old descriptor.
        EXPECT_EQ(host.commandFd(editor), -1) << "stale handle";
    }
}

TEST_F(EditorPipeTest, DragCommandsEditShownParametersWithinTheirRange) {
    for (int type : {ParameterInfo::kTypeContinuous, ParameterInfo::kTypeInteger, ParameterInfo::kTypeBoolean,
                     ParameterInfo::kTypeList}) {
        std::optional<int> index = host.firstShown(type);
        if (!index) continue;
        const ParameterInfo* info = host.info(*index);
        // Continuous parameters use 37.5% of the range; with minimum 0 and maximum 1 that is
        // 0.375. The other types use the maximum, a whole step and a valid boolean value.
        const float mid = info->type == ParameterInfo::kTypeContinuous
                              ? info->minimum + 0.375f * (info->maximum - info->minimum)
                              : info->maximum;
        struct Case {
            std::string text;
            float expected;
        };
        // std::to_string writes six decimals, such as "0.375000". Values 1000 beyond either end
        // must be clamped to that end.
        std::vector<Case> cases = {
            {std::to_string(mid), mid},
            {std::to_string(info->maximum + 1000.0f), info->maximum},
            {std::to_string(info->minimum - 1000.0f), info->minimum},
        };
        // Expects rounding to the nearest whole step. With minimum 0, "1.400000" gives 1 and
        // "0.600000" also gives 1.
        if (type == ParameterInfo::kTypeInteger || type == ParameterInfo::kTypeList) {
            // Whole steps only.
            cases.push_back({std::to_string(info->minimum + 1.4f), info->minimum + 1.0f});
            cases.push_back({std::to_string(info->minimum + 0.6f), info->minimum + 1.0f});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE("type " + std::to_string(type) + ", value " + c.text);
            // Cleared so that edits() sees only the gesture from this line.
            host.calls.clear();
            send("drag " + std::to_string(*index) + " " + c.text + "\n");
            expectGesture(host.edits(), *index, info, c.expected);
            EXPECT_FLOAT_EQ(host.parameter(*index), c.expected);
        }
    }
}

TEST_F(EditorPipeTest, MalformedCommandsChangeNothingAndTheNextLineStillWorks) {
    // value() throws when no continuous parameter is shown, which fails the test.
    const int index = host.firstShown(ParameterInfo::kTypeContinuous).value();
    const ParameterInfo* info = host.info(index);
    // Finds the first named but hidden parameter and the first parameter without a name. Either
    // may be absent; the matching line is then simply not tried.
    int hidden = -1, unnamed = -1;
    for (int i = 0; i < ENGINE_PARAMETER_COUNT; ++i) {
        const ParameterInfo* p = host.info(i);
        if (!p) continue;
        if (hidden < 0 && p->name && p->name[0] && !(p->flags & ParameterInfo::kFlagVisibleMask)) hidden = i;
        if (unnamed < 0 && !p->name) unnamed = i;
    }
    const std::string i = std::to_string(index);
    // Each line must be rejected whole. The set covers indexes out of range, a missing or extra
    // field, non-finite numbers and numbers with trailing text, a wrong separator or case, "key"
    // with an argument, an unknown command, an empty line, an over-long line, and a very long
    // number.
    std::vector<std::string> bad = {
        "drag 300 0.5\n",
        "drag -1 0.5\n",
        "drag 65536 0.5\n",
        "drag " + i + "\n",
        "drag " + i + " nan\n",
        "drag " + i + " inf\n",
        "drag " + i + " 0.5x\n",
        "drag x" + i + " 0.5\n",
        "drag " + i + " 0.5 0.7\n",
        "drag " + i + ",0.5\n",
        "DRAG " + i + " 0.5\n",
        "key now\n",
        "resize 10 10\n",
        "\n",
        std::string(300, 'k') + "\n",
        "drag " + i + " " + std::string(200, '1') + "\n",
    };
    if (hidden >= 0) bad.push_back("drag " + std::to_string(hidden) + " 0.5\n");
    if (unnamed >= 0) bad.push_back("drag " + std::to_string(unnamed) + " 0.5\n");

    const float before = host.parameter(index);
    // A target at 62.5% of the range; the ASSERT makes sure it differs from the current value, so
    // a change would show.
    const float target = info->minimum + 0.625f * (info->maximum - info->minimum);
    ASSERT_NE(before, target);
    for (const std::string& line : bad) {
        SCOPED_TRACE(line.substr(0, 40));
        host.calls.clear();
        send(line);
        // No traffic of any kind is allowed, not just no edits, so a bad line cannot cause a
        // resize or a registration either.
        EXPECT_TRUE(host.editorTraffic().empty());
        EXPECT_EQ(host.parameter(index), before);
    }
    // A command split over two writes acts once, when its line is complete.
    host.calls.clear();
    const std::string line = "drag " + i + " " + std::to_string(target) + "\n";
    // The first seven characters contain no newline, so nothing may happen until the rest arrives.
    send(line.substr(0, 7));
    EXPECT_TRUE(host.editorTraffic().empty());
    send(line.substr(7));
    // The expected value is the target after its trip through six-decimal text, since the editor
    // parses the text and never sees the float.
    expectGesture(host.edits(), index, info, std::stof(std::to_string(target)));
}

// Each key asks for the other size: 1080×660 (720×3/2 by 440×3/2) from the normal size, or back.
// The request is always made, but the size changes only when the host answers HOST_HANDLED. So
// after the refusal in step three the editor is still 720×440, and step four asks for 1080×660
// again.
TEST_F(EditorPipeTest, KeyAsksTheHostForTheOtherSizeAndKeepsItOnlyWhenHandled) {
    struct Step {
        int32_t answer;
        int askedW, askedH;  // size asked for
        int sizeW, sizeH;    // size afterwards
    };
    const Step steps[] = {
        {HOST_HANDLED, kWidth * 3 / 2, kHeight * 3 / 2, kWidth * 3 / 2, kHeight * 3 / 2},
        {HOST_HANDLED, kWidth, kHeight, kWidth, kHeight},
        {HOST_NOT_HANDLED, kWidth * 3 / 2, kHeight * 3 / 2, kWidth, kHeight},
        {HOST_HANDLED, kWidth * 3 / 2, kHeight * 3 / 2, kWidth * 3 / 2, kHeight * 3 / 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.answer) + " " + std::to_string(s.askedW));
        host.calls.clear();
        host.resizeAnswer = s.answer;
        send("key\n");
        auto resizes = host.callsOf(HOST_RESIZE_EDITOR);
        ASSERT_EQ(resizes.size(), 1u);
        EXPECT_EQ(resizes[0].a, s.askedW);
        EXPECT_EQ(resizes[0].b, s.askedH);
        EXPECT_EQ(host.size(), std::make_pair(s.sizeW, s.sizeH));
        EXPECT_TRUE(host.edits().empty());
    }
}

TEST_F(EditorPipeTest, TimerServesPendingCommandsAndOtherIdsAreIgnored) {
    const int index = host.firstShown(ParameterInfo::kTypeContinuous).value();
    const ParameterInfo* info = host.info(index);
    const float target = info->minimum + 0.25f * (info->maximum - info->minimum);
    const std::string line = "drag " + std::to_string(index) + " " + std::to_string(target) + "\n";
    // Written, but the read end is not reported. The wrong timer id, the write end and -1 must all
    // leave the line unread; only the editor's own timer id serves it.
    ASSERT_EQ(write(writeFd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const int timer = host.timerId(host.editor);
    host.timerEvent(timer + 1000);
    host.fdEvent(writeFd);
    host.fdEvent(-1);
    // The two calls are the descriptor registration and the timer creation from SetUp, which were
    // never cleared.
    EXPECT_EQ(host.editorTraffic().size(), 2u) << "only the registrations so far";
    host.timerEvent(timer);
    expectGesture(host.edits(), index, info, std::stof(std::to_string(target)));
}

// --- under a private X server ---------------------------------------------

class EditorX11Test : public ::testing::Test {
protected:
    // Starts a private X server and points DISPLAY at it. It opens the test's own connection and a
    // 1200×760 parent, which is larger than both editor sizes. The host is built only after
    // DISPLAY is set.
    void SetUp() override {
        ASSERT_TRUE(xvfb.start()) << xvfb.error();
        displayEnv.emplace("DISPLAY", xvfb.display());
        dpy = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(dpy, nullptr);
        parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 1200, 760, 0, 0, 0);
        XMapWindow(dpy, parent);
        XSync(dpy, False);
        host.emplace();
        ASSERT_TRUE(host->ready());
        ASSERT_NE(host->createEditor(host->writeProduct(kProduct)), nullptr);
    }

    void TearDown() override {
        // The host goes first, so the editor closes its window and connection before the test's
        // connection and the server go away.
        host.reset();
        if (dpy) XCloseDisplay(dpy);
        xvfb.stop();
    }

    // Opens and attaches the editor and waits until it has drawn itself.
    void openAndShow() {
        ASSERT_EQ(host->openEditor(parent), 0);
        ASSERT_NE(host->window(host->editor), 0u);
        ASSERT_EQ(host->attach(), 0);
        pump();
    }

    // Serves the editor as a host's run loop does, until done() or a generous time-out.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        // Each round delivers the fd event, checks done(), then waits up to 20 ms on the
        // descriptor. With nothing registered the descriptor is -1, and poll ignores negative
        // descriptors, so the round just sleeps. Returns false at the deadline; callers assert the
        // result.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const int fd = host->registeredFd().value_or(-1);
        while (true) {
            host->fdEvent(fd);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
    // A few rounds, for events whose effect is checked afterwards.
    void pump() {
        // Flushes the test connection's events to the server first. The five rounds of sync hook
        // and fd event that follow are a fixed count and do not wait for any condition.
        XSync(dpy, False);
        for (int i = 0; i < 5; ++i) {
            host->sync(host->editor);
            host->fdEvent(host->registeredFd().value_or(-1));
        }
    }

    Window editorWindow() { return host->window(host->editor); }

    // Builds a synthetic button event aimed at the editor's window. A release carries Button1Mask
    // in its state, as a real release after a press would.
    void sendButton(int type, unsigned button, int x, int y) {
        XEvent ev{};
        ev.xbutton.type = type;
        ev.xbutton.display = dpy;
        ev.xbutton.window = editorWindow();
        ev.xbutton.root = DefaultRootWindow(dpy);
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.same_screen = True;
        ev.xbutton.button = button;
        ev.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        // An empty mask delivers to the window's creator: the editor.
        XSendEvent(dpy, editorWindow(), False, 0, &ev);
        XSync(dpy, False);
    }
    // Motion with Button1Mask set, as during a drag. Tests also send it without a press before it,
    // to check that stray motion edits nothing.
    void sendMotion(int x, int y) {
        XEvent ev{};
        ev.xmotion.type = MotionNotify;
        ev.xmotion.display = dpy;
        ev.xmotion.window = editorWindow();
        ev.xmotion.root = DefaultRootWindow(dpy);
        ev.xmotion.x = x;
        ev.xmotion.y = y;
        ev.xmotion.same_screen = True;
        ev.xmotion.state = Button1Mask;
        XSendEvent(dpy, editorWindow(), False, 0, &ev);
        XSync(dpy, False);
    }
    void sendKey() {
        XEvent ev{};
        ev.xkey.type = KeyPress;
        ev.xkey.display = dpy;
        ev.xkey.window = editorWindow();
        ev.xkey.root = DefaultRootWindow(dpy);
        // The keycode is looked up from the server's keymap for the space keysym.
        ev.xkey.keycode = XKeysymToKeycode(dpy, XK_space);
        ev.xkey.same_screen = True;
        XSendEvent(dpy, editorWindow(), False, 0, &ev);
        XSync(dpy, False);
    }
    void click(unsigned button, int x, int y) {
        sendButton(ButtonPress, button, x, y);
        sendButton(ButtonRelease, button, x, y);
    }

    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
    };
    std::optional<Rect> bar(int index) {
        Rect r;
        if (host->barRect(host->editor, index, &r.x, &r.y, &r.w, &r.h) != 0) return std::nullopt;
        return r;
    }
    // Scrolls the editor down until the parameter's row is on the page.
    std::optional<Rect> bringIntoView(int index) {
        // Each Button5 click at (10, 100) should move one page down. The loop gives up after as
        // many tries as there are parameters.
        for (int page = 0; page < ENGINE_PARAMETER_COUNT; ++page) {
            if (auto r = bar(index)) return r;
            click(Button5, 10, 100);
            pump();
        }
        return std::nullopt;
    }

    // Reads a single pixel through XGetImage and returns ~0ul when the image cannot be read.
    unsigned long pixel(Window w, int x, int y) {
        XImage* image = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return ~0ul;
        unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return p;
    }

    // Returns the window's parent and its children. Both are left at 0 and empty when the query
    // fails.
    std::pair<Window, std::vector<Window>> tree(Window w) {
        Window root = 0, par = 0, *children = nullptr;
        unsigned count = 0;
        std::vector<Window> list;
        if (XQueryTree(dpy, w, &root, &par, &children, &count)) {
            list.assign(children, children + count);
            if (children) XFree(children);
        }
        return {par, list};
    }

    testsupport::Xvfb xvfb;
    std::optional<ScopedEnv> displayEnv;
    Display* dpy = nullptr;
    Window parent = 0;
    // Optional so a test can rebuild the host, and so TearDown can destroy it before the display
    // is closed.
    std::optional<EngineHost> host;
};

TEST_F(EditorX11Test, OpenMakesAChildOfTheParentAndRegistersConnectionAndTimer) {
    ASSERT_EQ(host->openEditor(parent), 0);
    const Window w = editorWindow();
    ASSERT_NE(w, 0u);
    // With a display there is no command pipe, so the hook answers -1.
    EXPECT_EQ(host->commandFd(host->editor), -1);
    EXPECT_EQ(tree(w).first, parent);
    EXPECT_EQ(tree(parent).second, std::vector<Window>{w});
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    ASSERT_TRUE(XGetGeometry(dpy, w, &root, &x, &y, &width, &height, &border, &depth));
    EXPECT_EQ(width, static_cast<unsigned>(kWidth));
    EXPECT_EQ(height, static_cast<unsigned>(kHeight));

    auto fds = host->callsOf(HOST_REGISTER_FD);
    auto timers = host->callsOf(HOST_CREATE_TIMER);
    ASSERT_EQ(fds.size(), 1u);
    ASSERT_EQ(timers.size(), 1u);
    struct stat st {};
    ASSERT_EQ(fstat(fds[0].a, &st), 0);
    // The registered descriptor must be a socket, not the pipe.
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << "the editor's own X connection";
    EXPECT_EQ(timers[0].a, host->timerId(host->editor));
    EXPECT_GT(timers[0].b, 0);

    // The window stays unmapped until attach. The sync hook makes the map request reach the server
    // before the test queries it.
    EXPECT_EQ(host->isMapped(host->editor), 0);
    ASSERT_EQ(host->attach(), 0);
    host->sync(host->editor);
    XWindowAttributes attrs{};
    ASSERT_TRUE(XGetWindowAttributes(dpy, w, &attrs));
    EXPECT_EQ(attrs.map_state, IsViewable);
    EXPECT_EQ(host->isMapped(host->editor), 1);
    ASSERT_EQ(host->detach(), 0);
    host->sync(host->editor);
    ASSERT_TRUE(XGetWindowAttributes(dpy, w, &attrs));
    EXPECT_EQ(attrs.map_state, IsUnmapped);

    host->destroyEditor();
    auto unfds = host->callsOf(HOST_UNREGISTER_FD);
    auto untimers = host->callsOf(HOST_DESTROY_TIMER);
    ASSERT_EQ(unfds.size(), 1u);
    ASSERT_EQ(untimers.size(), 1u);
    EXPECT_EQ(unfds[0].a, fds[0].a);
    EXPECT_EQ(untimers[0].a, timers[0].a);
    XSync(dpy, False);
    EXPECT_TRUE(tree(parent).second.empty()) << "window destroyed with the editor";
}

TEST_F(EditorX11Test, DraggingAParameterBarEditsItThroughTheHost) {
    openAndShow();
    for (int type : {ParameterInfo::kTypeContinuous, ParameterInfo::kTypeInteger, ParameterInfo::kTypeBoolean,
                     ParameterInfo::kTypeList}) {
        std::optional<int> index = host->firstShown(type);
        if (!index) continue;
        SCOPED_TRACE("type " + std::to_string(type) + ", parameter " + std::to_string(*index));
        const ParameterInfo* info = host->info(*index);
        auto r = bringIntoView(*index);
        ASSERT_TRUE(r);
        // Aims three quarters across the bar. With w = 400, toX is x + 300 and norm is 0.75. Over
        // a range of 0 to 10, a continuous parameter then expects 7.5 and an integer expects
        // floor(7.5 + 0.5) = 8. A boolean expects its factor field.
        const int toX = r->x + r->w * 3 / 4;
        const float norm = static_cast<float>(toX - r->x) / static_cast<float>(r->w);
        const float range = info->maximum - info->minimum;
        float expected = info->minimum + norm * range;
        if (type == ParameterInfo::kTypeInteger || type == ParameterInfo::kTypeList)
            expected = info->minimum + std::floor(norm * range + 0.5f);
        if (type == ParameterInfo::kTypeBoolean) expected = info->factor;

        host->calls.clear();
        // Presses one pixel inside the left edge, moves to a quarter and then to three quarters,
        // and releases there. The gesture may therefore hold several edits.
        sendButton(ButtonPress, Button1, r->x + 1, r->y + r->h / 2);
        sendMotion(r->x + r->w / 4, r->y + r->h / 2);
        sendMotion(toX, r->y + r->h / 2);
        sendButton(ButtonRelease, Button1, toX, r->y + r->h / 2);
        ASSERT_TRUE(pumpUntil([&] { return !host->callsOf(HOST_END_EDIT).empty(); }));

        auto edits = host->edits();
        ASSERT_GE(edits.size(), 3u);
        EXPECT_EQ(edits.front().id, HOST_BEGIN_EDIT);
        EXPECT_EQ(edits.front().b, *index);
        EXPECT_EQ(edits.back().id, HOST_END_EDIT);
        EXPECT_EQ(edits.back().b, *index);
        for (size_t i = 1; i + 1 < edits.size(); ++i) {
            EXPECT_EQ(edits[i].id, HOST_PARAMETER_EDITED);
            EXPECT_EQ(edits[i].b, *index);
            EXPECT_EQ(edits[i].a, 0);
            EXPECT_EQ(edits[i].ptrA, info);
        }
        const float last = edits[edits.size() - 2].value;
        // The tolerance is one pixel's worth of value, range / w, plus a small epsilon.
        EXPECT_NEAR(last, expected, range / static_cast<float>(r->w) + 1e-6f);
        EXPECT_FLOAT_EQ(host->parameter(*index), last);
    }
}

TEST_F(EditorX11Test, PressesOutsideParametersAndStrayMotionEditNothing) {
    openAndShow();
    const int index = host->firstShown(ParameterInfo::kTypeContinuous).value();
    auto r = bringIntoView(index);
    ASSERT_TRUE(r);
    host->calls.clear();
    // Three sequences, none of which may edit: motion and release with no press, a press on the
    // heading, and a drag with button 3.
    sendMotion(r->x + r->w / 2, r->y);               // no button held
    sendButton(ButtonRelease, Button1, r->x, r->y);  // release without press
    sendButton(ButtonPress, Button1, 2, 2);          // on the heading
    sendMotion(r->x + r->w / 2, r->y);
    sendButton(ButtonRelease, Button1, r->x + r->w / 2, r->y);
    sendButton(ButtonPress, Button3, r->x + 1, r->y + 1);  // another button
    sendMotion(r->x + r->w / 2, r->y);
    sendButton(ButtonRelease, Button3, r->x + r->w / 2, r->y);
    pump();
    EXPECT_TRUE(host->edits().empty());
}

TEST_F(EditorX11Test, ScrollingAndPageButtonsPageThroughTheParameters) {
    openAndShow();
    const std::vector<int> shown = host->shownParameters();
    ASSERT_FALSE(shown.empty());
    size_t rows = 0;
    while (rows < shown.size() && bar(shown[rows])) ++rows;
    ASSERT_GT(rows, 0u);
    ASSERT_LT(rows, shown.size()) << "more parameters than one page";

    click(Button5, 10, 100);
    ASSERT_TRUE(pumpUntil([&] { return bar(shown[rows]).has_value(); }));
    EXPECT_FALSE(bar(shown[0]));
    click(Button4, 10, 100);
    ASSERT_TRUE(pumpUntil([&] { return bar(shown[0]).has_value(); }));
    click(Button4, 10, 100);  // already on the first page
    pump();
    EXPECT_TRUE(bar(shown[0]));

    // The heading's buttons: next at the right edge, previous left of it.
    const int nextX = kWidth - 8 - 12, prevX = nextX - 8 - 24, buttonY = 14;
    click(Button1, nextX, buttonY);
    ASSERT_TRUE(pumpUntil([&] { return bar(shown[rows]).has_value(); }));
    click(Button1, prevX, buttonY);
    ASSERT_TRUE(pumpUntil([&] { return bar(shown[0]).has_value(); }));
    EXPECT_TRUE(host->edits().empty());

    // Past the last page it stays on the last page.
    for (size_t i = 0; i < shown.size(); ++i) click(Button5, 10, 100);
    ASSERT_TRUE(pumpUntil([&] { return bar(shown.back()).has_value(); }));
}

TEST_F(EditorX11Test, KeyPressAsksForAResizeAndTheWindowFollowsWhenHandled) {
    openAndShow();
    struct Step {
        int32_t answer;
        int askedW, askedH;
        int sizeW, sizeH;
    };
    // Step two is refused: it asks for 720×440, but the window stays at 1080×660. Step three asks
    // for the same size again and is accepted.
    const Step steps[] = {
        {HOST_HANDLED, kWidth * 3 / 2, kHeight * 3 / 2, kWidth * 3 / 2, kHeight * 3 / 2},
        {HOST_NOT_HANDLED, kWidth, kHeight, kWidth * 3 / 2, kHeight * 3 / 2},
        {HOST_HANDLED, kWidth, kHeight, kWidth, kHeight},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.answer) + " " + std::to_string(s.askedW));
        host->calls.clear();
        host->resizeAnswer = s.answer;
        sendKey();
        ASSERT_TRUE(pumpUntil([&] { return !host->callsOf(HOST_RESIZE_EDITOR).empty(); }));
        auto resizes = host->callsOf(HOST_RESIZE_EDITOR);
        ASSERT_EQ(resizes.size(), 1u);
        EXPECT_EQ(resizes[0].a, s.askedW);
        EXPECT_EQ(resizes[0].b, s.askedH);
        EXPECT_EQ(host->size(), std::make_pair(s.sizeW, s.sizeH));
        // Lets the resize reach the server before the window's geometry is read.
        host->sync(host->editor);
        Window root;
        int x, y;
        unsigned width, height, border, depth;
        ASSERT_TRUE(XGetGeometry(dpy, editorWindow(), &root, &x, &y, &width, &height, &border, &depth));
        EXPECT_EQ(width, static_cast<unsigned>(s.sizeW));
        EXPECT_EQ(height, static_cast<unsigned>(s.sizeH));
    }
}

TEST_F(EditorX11Test, TimerRedrawsValuesChangedElsewhere) {
    openAndShow();
    const int index = host->firstShown(ParameterInfo::kTypeContinuous).value();
    const ParameterInfo* info = host->info(index);
    auto r = bringIntoView(index);
    ASSERT_TRUE(r);
    const int timer = host->timerId(host->editor);
    const int y = r->y + r->h / 2;
    // Samples the bar's middle row at one quarter and three quarters across. An empty bar and a
    // full bar each give two equal pixels. At half, the quarter pixel matches full and the
    // three-quarter pixel matches empty.
    auto sample = [&] {
        host->sync(host->editor);
        return std::make_pair(pixel(editorWindow(), r->x + r->w / 4, y), pixel(editorWindow(), r->x + r->w * 3 / 4, y));
    };

    host->setParameter(index, info->minimum);
    host->timerEvent(timer);
    const auto empty = sample();
    EXPECT_EQ(empty.first, empty.second) << "an empty bar";

    host->setParameter(index, info->maximum);
    // Setting the value and delivering a wrong timer id must leave the image as it was.
    host->timerEvent(timer + 1000);
    EXPECT_EQ(sample(), empty) << "another timer id redraws nothing";
    host->timerEvent(timer);
    const auto full = sample();
    EXPECT_EQ(full.first, full.second) << "a full bar";
    EXPECT_NE(full.second, empty.second);

    host->setParameter(index, info->minimum + 0.5f * (info->maximum - info->minimum));
    host->timerEvent(timer);
    const auto half = sample();
    EXPECT_EQ(half.first, full.first);
    EXPECT_EQ(half.second, empty.second);
}

TEST_F(EditorX11Test, BadParentIsRefusedWithoutCrashOrRegistration) {
    // Static because a lambda that converts to a plain XErrorHandler pointer cannot capture. The
    // count holds errors that reach this handler.
    static int foreignErrors = 0;
    XErrorHandler mine = [](Display*, XErrorEvent*) -> int {
        ++foreignErrors;
        return 0;
    };
    XErrorHandler before = XSetErrorHandler(mine);

    Window gone = XCreateSimpleWindow(dpy, parent, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(dpy, gone);
    XSync(dpy, False);
    const std::pair<const char*, uint64_t> parents[] = {
        {"none", 0}, {"never existed", 0x7ffffffeull}, {"destroyed", gone}, {"beyond 32 bits", 1ull << 40}};
    for (const auto& [name, id] : parents) {
        SCOPED_TRACE(name);
        host.emplace();
        ASSERT_TRUE(host->ready());
        ASSERT_NE(host->createEditor(host->writeProduct(kProduct)), nullptr);
        EXPECT_NE(host->openEditor(id), 0);
        EXPECT_EQ(host->window(host->editor), 0u);
        EXPECT_NE(host->attach(), 0);
        host->destroyEditor();
        // Neither open nor destroy may register, withdraw or request anything.
        EXPECT_TRUE(host->editorTraffic().empty()) << "nothing registered, nothing withdrawn";
    }
    // XSetErrorHandler returns the handler it replaces, so getting mine back shows the editor left
    // no handler of its own installed.
    EXPECT_EQ(XSetErrorHandler(before), mine) << "the process's handler is back in place";
    EXPECT_EQ(foreignErrors, 0) << "the editor's errors stay with the editor";

    // A good parent still works afterwards.
    host.emplace();
    ASSERT_NE(host->createEditor(host->writeProduct(kProduct)), nullptr);
    openAndShow();
    EXPECT_EQ(tree(editorWindow()).first, parent);
}

TEST_F(EditorX11Test, ParentDestroyedUnderTheEditorEndsNothing) {
    openAndShow();
    const int index = host->firstShown(ParameterInfo::kTypeContinuous).value();
    auto r = bringIntoView(index);
    ASSERT_TRUE(r);
    host->calls.clear();
    // The press starts a gesture that is still open when the parent is destroyed, and with the
    // parent goes the editor's window.
    sendButton(ButtonPress, Button1, r->x + 1, r->y + 1);
    ASSERT_TRUE(pumpUntil([&] { return !host->callsOf(HOST_BEGIN_EDIT).empty(); }));

    XDestroyWindow(dpy, parent);
    XSync(dpy, False);
    pump();
    host->timerEvent(host->timerId(host->editor));
    // The gesture must be closed exactly once. Later detach, attach and destroy, whose results are
    // ignored, must add no second end, one unregister and one timer removal.
    EXPECT_EQ(host->callsOf(HOST_END_EDIT).size(), 1u) << "the open gesture is closed";
    EXPECT_EQ(host->window(host->editor), 0u);
    host->detach();
    host->attach();
    host->destroyEditor();
    EXPECT_EQ(host->callsOf(HOST_END_EDIT).size(), 1u);
    EXPECT_EQ(host->callsOf(HOST_UNREGISTER_FD).size(), 1u);
    EXPECT_EQ(host->callsOf(HOST_DESTROY_TIMER).size(), 1u);
}

TEST_F(EditorX11Test, ServerGoingAwayEndsNothing) {
    openAndShow();
    const int fd = host->registeredFd().value();
    const int timer = host->timerId(host->editor);
    // The test's own connection is closed first, and dpy is set to null so TearDown skips it.
    XCloseDisplay(dpy);
    dpy = nullptr;
    xvfb.stop();

    host->calls.clear();
    // After the server stops, the first fd event should withdraw the descriptor once; the timer
    // and a further fd event must add no second unregister.
    host->fdEvent(fd);
    host->timerEvent(timer);
    host->fdEvent(fd);
    auto unfds = host->callsOf(HOST_UNREGISTER_FD);
    ASSERT_EQ(unfds.size(), 1u) << "the dead connection is no longer watched";
    EXPECT_EQ(unfds[0].a, fd);
    host->calls.clear();
    // Destroying afterwards must not unregister again, but still removes the timer.
    host->destroyEditor();
    EXPECT_TRUE(host->callsOf(HOST_UNREGISTER_FD).empty());
    EXPECT_EQ(host->callsOf(HOST_DESTROY_TIMER).size(), 1u);
}

} // namespace
