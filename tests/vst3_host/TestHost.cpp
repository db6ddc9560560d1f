// Module loading and the host objects shared by a module's instances.
#include "Vst3TestHost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

namespace vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

// A "NAME.vst3" folder holds its library as Contents/x86_64-linux/NAME.so.
std::string libraryPath(const std::string& path) {
    // A path that stat cannot read, or that is not a directory, comes back unchanged and goes to
    // dlopen as a library file, so both a bundle folder and its .so work as arguments.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path;
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole folder string
    // becomes the name.
    std::string name = folder.substr(folder.find_last_of('/') + 1);
    // Example: "/a/Fix.vst3/" becomes folder "/a/Fix.vst3" and name "Fix", giving
    // "/a/Fix.vst3/Contents/x86_64-linux/Fix.so". A folder without the suffix, or one named just
    // ".vst3", keeps its full name.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) name.resize(name.size() - 5);
    return folder + "/Contents/x86_64-linux/" + name + ".so";
}

} // namespace

// Every host object is given the constructing thread's id as the main thread. Two separate
// HostApplication objects are made: m_factoryContext goes to the factory through setHostContext in
// load, and m_application is the one offerRunLoop ties to the initialize offer. The frame is
// handed the run loop pointer.
TestHost::TestHost(std::string_view hostName)
    : m_mainThread(std::this_thread::get_id()),
      m_application(owned(new HostApplication(m_mainThread))),
      m_factoryContext(owned(new HostApplication(m_mainThread))),
      m_handler(owned(new ComponentHandler(m_mainThread))),
      m_runLoop(owned(new RunLoop(m_mainThread))),
      m_frame(owned(new PlugFrame(m_mainThread, m_runLoop.get()))) {
    // Both application objects report the same name, so a plug-in sees one host name whichever
    // context it asks.
    m_application->setName(hostName);
    m_factoryContext->setName(hostName);
}

// Each of the three places offers the run loop on its own; a false flag sets nullptr, which
// withdraws an earlier offer.
void TestHost::offerRunLoop(const RunLoopOffer& offer) {
    m_frame->setOffersRunLoop(offer.plugFrame);
    m_factoryContext->setRunLoop(offer.factoryContext ? m_runLoop.get() : nullptr);
    m_application->setRunLoop(offer.initializeContext ? m_runLoop.get() : nullptr);
}

// Instances are destroyed first, while the module is still mapped. clearRunLoop runs here as well
// because unload returns early when no library is loaded.
TestHost::~TestHost() {
    while (!m_instances.empty()) m_instances.erase(m_instances.begin());
    clearRunLoop();
    unload();
}

// Only one module is allowed per host. Each failure closes the library again and leaves m_library
// null; m_error names the step that failed and is cleared on entry.
bool TestHost::load(const std::string& path) {
    if (m_library) {
        m_error = "a module is loaded already";
        return false;
    }
    m_error.clear();
    m_modulePath = libraryPath(path);
    // RTLD_NOW resolves every symbol here, so an unresolved symbol fails this call instead of a
    // later one.
    void* library = dlopen(m_modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        m_error = std::string("dlopen failed: ") + (why ? why : "");
        return false;
    }
    // All three exports are looked up before ModuleEntry runs, so a library missing any of them is
    // never entered.
    auto entry = reinterpret_cast<ModuleEntryProc>(dlsym(library, "ModuleEntry"));
    auto exit = reinterpret_cast<ModuleExitProc>(dlsym(library, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(dlsym(library, "GetPluginFactory"));
    if (!entry || !exit || !getFactory) {
        m_error = "missing export (ModuleEntry, ModuleExit or GetPluginFactory)";
        dlclose(library);
        return false;
    }
    // ModuleEntry receives the dlopen handle. When it answers false, ModuleExit is not called
    // because the entry did not succeed.
    if (!entry(library)) {
        m_error = "ModuleEntry answered false";
        dlclose(library);
        return false;
    }
    // owned() adopts the reference that GetPluginFactory hands out without adding another one.
    m_factory = owned(getFactory());
    if (!m_factory) {
        m_error = "GetPluginFactory answered null";
        // ModuleEntry succeeded, so ModuleExit is called to balance it before the library is
        // closed.
        exit();
        dlclose(library);
        return false;
    }
    // m_library is set only here, after every step succeeded; loaded and unload test this pointer.
    m_library = library;
    // Only a factory that answers IPluginFactory3 receives a host context, and it gets the factory
    // context, not m_application.
    if (IPtr<IPluginFactory3> f3 = factory3()) f3->setHostContext(static_cast<IHostApplication*>(m_factoryContext.get()));
    return true;
}

// Returns false when nothing is loaded. Teardown runs in this order: instances, run loop, the
// factory reference, ModuleExit, then dlclose. The result is ModuleExit's answer, or false when
// that export is missing. The library is closed either way.
bool TestHost::unload() {
    if (!m_library) return false;
    while (!m_instances.empty()) m_instances.erase(m_instances.begin());
    clearRunLoop();
    m_factory.reset();
    auto exit = reinterpret_cast<ModuleExitProc>(dlsym(m_library, "ModuleExit"));
    const bool result = exit && exit();
    dlclose(m_library);
    m_library = nullptr;
    return result;
}

// A null pointer is returned when there is no factory or it lacks the newer interface.
IPtr<IPluginFactory2> TestHost::factory2() const { return FUnknownPtr<IPluginFactory2>(m_factory.get()); }
IPtr<IPluginFactory3> TestHost::factory3() const { return FUnknownPtr<IPluginFactory3>(m_factory.get()); }

// Calls the export again, for checks that repeated calls hand back the same factory. The new
// reference is adopted, and the result is null when no module is loaded.
IPtr<IPluginFactory> TestHost::callGetPluginFactory() const {
    if (!m_library) return {};
    auto getFactory = reinterpret_cast<GetFactoryProc>(dlsym(m_library, "GetPluginFactory"));
    return getFactory ? owned(getFactory()) : IPtr<IPluginFactory>();
}

// info is zeroed first, so a caller sees an empty record when no factory is present.
tresult TestHost::factoryInfo(PFactoryInfo& info) const {
    info = {};
    return m_factory ? m_factory->getFactoryInfo(&info) : kNotInitialized;
}

// One record is made per index up to countClasses, and getClassInfo's result is not checked.
// hasInfo2 and hasInfoW are true only when the richer interface exists and answered kResultOk.
std::vector<ClassRecord> TestHost::classes() const {
    std::vector<ClassRecord> out;
    if (!m_factory) return out;
    IPtr<IPluginFactory2> f2 = factory2();
    IPtr<IPluginFactory3> f3 = factory3();
    const int32 n = m_factory->countClasses();
    for (int32 i = 0; i < n; ++i) {
        ClassRecord record;
        m_factory->getClassInfo(i, &record.info);
        if (f2) record.hasInfo2 = f2->getClassInfo2(i, &record.info2) == kResultOk;
        if (f3) record.hasInfoW = f3->getClassInfoUnicode(i, &record.infoW) == kResultOk;
        out.push_back(record);
    }
    return out;
}

// Returns null when no factory exists or createInstance reports anything but kResultOk.
void* TestHost::createRaw(const FUID& classId, const TUID iid) const {
    if (!m_factory) return nullptr;
    void* obj = nullptr;
    if (m_factory->createInstance(classId.toTUID(), iid, &obj) != kResultOk) return nullptr;
    return obj;
}

// Instances live on the heap through unique_ptr, so the returned reference stays valid while the
// vector grows. It lasts until destroyInstance, unload or the destructor.
PluginInstance& TestHost::createInstance() {
    m_instances.push_back(std::make_unique<PluginInstance>(*this));
    return *m_instances.back();
}

// A reference that this host does not hold is ignored.
void TestHost::destroyInstance(PluginInstance& instance) {
    auto it = std::find_if(m_instances.begin(), m_instances.end(),
                           [&](const std::unique_ptr<PluginInstance>& p) { return p.get() == &instance; });
    if (it != m_instances.end()) m_instances.erase(it);
}

// Handlers and timers still registered are added to running totals before clearing, so leftovers
// from several teardowns accumulate.
void TestHost::clearRunLoop() {
    m_leftoverHandlers += m_runLoop->eventHandlerCount();
    m_leftoverTimers += m_runLoop->timerCount();
    m_runLoop->clear();
}

} // namespace vst3host
