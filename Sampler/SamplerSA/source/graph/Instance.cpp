/*
 * Owns the instance's audio settings record and its two idle generators, all three made on the
 * heap by init and deleted by the destructor or by a later init. The Context listener calls and
 * the idle ticks forward to the generators and, through their null checks, do nothing before init.
 * resetStaticDSP swaps in a new settings record that keeps the old one's offline flag.
 */
#include "Instance.h"

#include "DSPInfo.h"
#include "IdleGenerators.h"
#include "Log.h"

#include <cstdint>
#include <ios>

namespace velkor {

namespace {
// The object's address in hex, after the text's own "0x".
struct Address {
    const void* p;
};
std::ostream& operator<<(std::ostream& os, Address a) {
    // std::dec restores base ten, so numbers streamed after the address in the same message print
    // in decimal.
    return os << std::hex << reinterpret_cast<uintptr_t>(a.p) << std::dec;
}
} // namespace

Instance::Instance() = default;

Instance::~Instance() {
    logInfo("Instance::dtor() 0x", Address{this}, " in");
    delete m_dspInfo;
    m_dspInfo = nullptr;
    delete m_guiIdle;
    m_guiIdle = nullptr;
    delete m_nonGuiIdle;
    m_nonGuiIdle = nullptr;
    logInfo("Instance::dtor() 0x", Address{this}, " out");
}

void Instance::init() {
    logInfo("Instance::init() 0x", Address{this}, " in");
    // A second init starts over instead of leaking the first set.
    delete m_dspInfo;
    delete m_guiIdle;
    delete m_nonGuiIdle;
    m_dspInfo = new DSPInfo(44100, 512);
    m_guiIdle = new GUIIdleGenerator(60.0);
    m_nonGuiIdle = new NonGUIIdleGenerator();
    logInfo("Instance::init() 0x", Address{this}, " out");
}

void Instance::resetStaticDSP(int sampleRate, int blockSize) {
    logInfo("Instance::resetStaticDSP() 0x", Address{this}, " in");
    logInfo("with ", sampleRate, ", ", blockSize);
    // The offline flag belongs to the instance, not to the rate and size.
    const bool offline = m_dspInfo && m_dspInfo->isOffline();
    delete m_dspInfo;
    m_dspInfo = new DSPInfo(static_cast<uint32_t>(sampleRate), static_cast<uint32_t>(blockSize));
    m_dspInfo->setOffline(offline);
    logInfo("Instance::resetStaticDSP() 0x", Address{this}, " out");
}

void Instance::setOffline(bool offline) {
    // Before init the flag is dropped, not stored anywhere.
    if (m_dspInfo) m_dspInfo->setOffline(offline);
}

DSPInfo* Instance::getDSPInfo() { return m_dspInfo; }

void Instance::beforePlay() {}

void Instance::afterStop() {}

void Instance::idleGUI() {
    if (m_guiIdle) m_guiIdle->tick();
}

void Instance::idleNonGUI() {
    if (m_nonGuiIdle) m_nonGuiIdle->tick();
}

void Instance::addGUIIdleListener(GUIIdleListener* listener) {
    if (m_guiIdle) m_guiIdle->add(listener);
}

void Instance::addNonGUIIdleListener(NonGUIIdleListener* listener) {
    if (m_nonGuiIdle) m_nonGuiIdle->add(listener);
}

bool Instance::removeGUIIdleListener(GUIIdleListener* listener) {
    // Short-circuits to false before init without reaching the generator.
    return m_guiIdle && m_guiIdle->remove(listener);
}

bool Instance::removeNonGUIIdleListener(NonGUIIdleListener* listener) {
    return m_nonGuiIdle && m_nonGuiIdle->remove(listener);
}

void Instance::onGUIIdle(double) {}

} // namespace velkor
