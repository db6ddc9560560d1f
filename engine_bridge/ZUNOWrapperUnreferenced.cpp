// Wrapper operations that nothing in the plug-ins calls. Each is a thin call
// of its opcode or request selector.
//
// The list selectors work in two phases on an EngineRequestBlock: first with
// no buffer, the engine answering the number of entries at +20; then with a
// buffer of that many entries at +8 and its capacity at +20, the engine
// answering the number written at +20. A collection is named by its index
// at +4, a group by its name at +512.
#include "ZUNOWrapper.h"

#include "Log.h"
#include "StringTools.h"

#include <cstdio>
#include <cstring>

namespace velkor {

namespace {

// Capacity of the local buffer that parameterName hands to the engine; a name is cut to fit the
// caller's buffer only after it has been read into this one.
constexpr size_t kParameterNameSize = 256;

// Copies at most size - 1 bytes of text and always terminates the target, so with size 4 the text
// "cutoff" becomes "cut"; a null target or a zero size writes nothing.
void copyCut(char* target, size_t size, const char* text) {
    if (!target || size == 0) return;
    const size_t n = strnlen(text, size - 1);
    std::memcpy(target, text, n);
    target[n] = '\0';
}

// Fails without touching target when text is longer than ENGINE_PATCH_PATH_MAX; otherwise the
// whole 512-byte field is zeroed first, so every byte after the text is zero and no terminator is
// written separately.
bool copyText(char (&target)[512], const std::string& text) {
    if (text.size() > ENGINE_PATCH_PATH_MAX) return false;
    std::memset(target, 0, sizeof target);
    std::memcpy(target, text.data(), text.size());
    return true;
}

} // namespace

// Needs only the dispatcher, not an instance: the probe is sent with a null instance and
// ENGINE_PROBE_INDEX as its index.
bool ZUNOWrapper::probeEngine() {
    if (!m_dispatcher) return false;
    return call(nullptr, ENGINE_PROBE, nullptr, nullptr, nullptr, ENGINE_PROBE_INDEX) == ENGINE_OK;
}

bool ZUNOWrapper::callOpcode20(void* pointer) {
    if (!hasInstance()) return false;
    return call(m_instance, ENGINE_OPCODE_20, pointer) == ENGINE_OK;
}

// The engine's result code is logged, not returned, so a caller cannot tell that a block failed.
void ZUNOWrapper::processEvents(MIDIEventBlock* events, float** outputs, int32_t frames) {
    if (!hasInstance()) return;
    logCode(call(m_instance, ENGINE_PROCESS, events, outputs, nullptr, frames));
}

bool ZUNOWrapper::callOpcode31(const int32_t (&values)[5]) {
    if (!hasInstance()) return false;
    EngineOpcode31Block block;
    std::memcpy(block.values, values, sizeof block.values);
    return call(m_instance, ENGINE_OPCODE_31, &block) == ENGINE_OK;
}

void ZUNOWrapper::setParameterEx(uint16_t index, float value, uint16_t extraA, uint16_t extraB) {
    if (!hasInstance()) return;
    logCode(call(m_instance, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, index, value, extraA, extraB));
}

// Returns 0.0f both when there is no instance and when the engine leaves value unwritten, so a
// zero result does not tell a real zero from a failure.
float ZUNOWrapper::getParameterEx(uint16_t index, uint16_t extraA, uint16_t extraB) {
    if (!hasInstance()) return 0.0f;
    float value = 0.0f;
    logCode(call(m_instance, ENGINE_GET_PARAMETER, &value, nullptr, nullptr, index, 0.0f, extraA, extraB));
    return value;
}

// Callers check hasInstance first; this method does not. The engine fills a zeroed local buffer,
// whose last byte is then forced to zero in case the name came back unterminated. A failing code
// or an empty name is replaced by ENGINE_PARAMETER_NAME_FALLBACK formatted with the index, and the
// result is cut to the caller's size.
void ZUNOWrapper::parameterName(uint16_t index, intptr_t extraA, intptr_t extraB, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    char name[kParameterNameSize] = {};
    const int32_t code =
        call(m_instance, ENGINE_GET_PARAMETER_NAME, name, nullptr, nullptr, index, 0.0f, extraA, extraB);
    name[sizeof name - 1] = '\0';
    if (code != ENGINE_OK || name[0] == '\0') std::snprintf(name, sizeof name, ENGINE_PARAMETER_NAME_FALLBACK, index);
    copyCut(buffer, size, name);
}

// Same as getParameterNameEx with both extras zero.
void ZUNOWrapper::getParameterName(uint16_t index, char* buffer, size_t size) {
    if (!hasInstance()) return;
    parameterName(index, 0, 0, buffer, size);
}

void ZUNOWrapper::getParameterNameEx(uint16_t index, uint16_t extraA, uint16_t extraB, char* buffer, size_t size) {
    if (!hasInstance()) return;
    parameterName(index, extraA, extraB, buffer, size);
}

// Success is read from the block's answered field after the request; the request's own return code
// is ignored.
bool ZUNOWrapper::setIndexedValue(uint16_t index, int32_t value) {
    if (!hasInstance()) return false;
    EngineIndexedValueBlock block;
    block.index = index;
    block.set = 1;
    block.value = value;
    request(ENGINE_SET_INDEXED_VALUE, &block);
    return block.answered != 0;
}

// On false, value keeps whatever the caller had in it.
bool ZUNOWrapper::getIndexedValue(uint16_t index, int32_t& value) {
    if (!hasInstance()) return false;
    EngineIndexedValueBlock block;
    block.index = index;
    block.set = 0;
    request(ENGINE_GET_INDEXED_VALUE, &block);
    if (!block.answered) return false;
    value = block.value;
    return true;
}

bool ZUNOWrapper::copyStateChunk() {
    if (!hasInstance()) return false;
    return fetchStateCopy();
}

// The first pass sends a null pointer and receives the count. The second pass reuses block.number,
// which still holds that count, as the buffer capacity. If the engine answers 3 and then writes 2,
// the buffer is cut to 2 entries. entries is cleared at the start, so any failure leaves it empty,
// and a count of zero or below ends after one request with success.
template <class Entry>
bool ZUNOWrapper::fetchList(int32_t selector, EngineRequestBlock& block, std::vector<Entry>& entries) {
    entries.clear();
    block.pointer = nullptr;
    block.number = 0;
    if (request(selector, &block) != ENGINE_OK) return false;
    if (block.number <= 0) return true;
    std::vector<Entry> buffer(static_cast<size_t>(block.number));
    block.pointer = buffer.data();
    if (request(selector, &block) != ENGINE_OK) return false;
    // A negative written count is taken as zero; a count at or above the capacity leaves the
    // buffer at full size.
    const size_t written = block.number > 0 ? static_cast<size_t>(block.number) : 0;
    if (written < buffer.size()) buffer.resize(written);
    entries = std::move(buffer);
    return true;
}

bool ZUNOWrapper::fetchCollections() {
    if (!hasInstance()) return false;
    EngineRequestBlock block;
    return fetchList(ENGINE_GET_COLLECTIONS, block, m_collections);
}

// The collection index travels in block.value.
bool ZUNOWrapper::fetchCollectionItems(int32_t collection) {
    if (!hasInstance()) return false;
    EngineRequestBlock block;
    block.value = collection;
    return fetchList(ENGINE_GET_COLLECTION_ITEMS, block, m_collectionItems[collection]);
}

bool ZUNOWrapper::fetchGroups() {
    if (!hasInstance()) return false;
    EngineRequestBlock block;
    return fetchList(ENGINE_GET_GROUPS, block, m_groups);
}

// Returns false without any request when the name does not fit copyText.
bool ZUNOWrapper::fetchGroupItems(const std::string& group) {
    if (!hasInstance()) return false;
    EngineRequestBlock block;
    if (!copyText(block.text, group)) return false;
    return fetchList(ENGINE_GET_GROUP_ITEMS, block, m_groupItems[group]);
}

// Null strings are sent as empty text, and each string is cut to its field size with a terminator.
bool ZUNOWrapper::sendTextPair(int32_t word, const char* first, const char* second, int64_t value) {
    if (!hasInstance()) return false;
    EngineTextPairBlock block;
    block.word4 = word;
    copyCut(block.first, sizeof block.first, first ? first : "");
    copyCut(block.second, sizeof block.second, second ? second : "");
    block.value = value;
    return request(ENGINE_SEND_TEXT_PAIR, &block) == ENGINE_OK;
}

void* ZUNOWrapper::getSharedPointer() {
    if (!hasInstance()) return nullptr;
    EngineRequestBlock block;
    if (request(ENGINE_GET_SHARED_POINTER, &block) != ENGINE_OK) {
        logError("Engine: error from dispatcher");
        return nullptr;
    }
    return block.pointer;
}

// A path that is too long and a failed request log the same message and both return false;
// block.number carries the bank.
bool ZUNOWrapper::loadPatch(const char* path, int32_t value, int32_t bank) {
    if (!hasInstance()) return false;
    const std::string file = path ? path : "";
    EngineRequestBlock block;
    block.value = value;
    block.number = bank;
    if (!copyText(block.text, file) || request(ENGINE_LOAD_PATCH, &block) != ENGINE_OK) {
        logError("Engine: error loading patch", " ", file, " bank:", bank);
        return false;
    }
    return true;
}

// Passes bank -1 to loadPatch.
bool ZUNOWrapper::loadPatchFile(const char* path, int32_t value) {
    return loadPatch(path, value, -1);
}

bool ZUNOWrapper::openFile(const char* path) {
    if (!hasInstance()) return false;
    return call(m_instance, ENGINE_OPEN_FILE, const_cast<char*>(path)) == ENGINE_OK;
}

bool ZUNOWrapper::selectIndex(int32_t index) {
    if (!hasInstance()) return false;
    EngineRequestBlock block;
    block.value = index;
    return request(ENGINE_SELECT_INDEX, &block) == ENGINE_OK;
}

// On failure, number and text are left unchanged; on success, the text is read from the block's
// fixed-size field.
bool ZUNOWrapper::getIndexedText(int32_t index, int32_t& number, std::string& text) {
    if (!hasInstance()) return false;
    EngineRequestBlock block;
    block.value = index;
    if (request(ENGINE_GET_INDEXED_TEXT, &block) != ENGINE_OK) return false;
    number = block.number;
    text = fixedFieldText(block.text);
    return true;
}

// The number returned by the engine is discarded.
bool ZUNOWrapper::getIndexedName(int32_t index, std::string& name) {
    int32_t number = 0;
    return getIndexedText(index, number, name);
}

// The engine answers with an address. A null address counts as failure; otherwise
// ENGINE_OPCODE_39_RECORD_SIZE bytes are copied from it into record.
bool ZUNOWrapper::fetchEngineRecord(std::vector<uint8_t>& record) {
    if (!hasInstance()) return false;
    const void* address = nullptr;
    if (call(m_instance, ENGINE_OPCODE_39, &address) != ENGINE_OK || !address) return false;
    const auto* bytes = static_cast<const uint8_t*>(address);
    record.assign(bytes, bytes + ENGINE_OPCODE_39_RECORD_SIZE);
    return true;
}

bool ZUNOWrapper::attachEditorHandle(void* editor) {
    if (!hasInstance()) return false;
    return call(m_instance, ENGINE_EDITOR_ATTACH, editor) == ENGINE_OK;
}

// The engine's code is only logged.
void ZUNOWrapper::detachEditorHandle(void* editor) {
    if (!hasInstance()) return;
    logCode(call(m_instance, ENGINE_EDITOR_DETACH, editor));
}

// Guarded by the dispatcher, the editor and the m_destroying flag instead of hasInstance, and sent
// to m_editor rather than m_instance; its result is neither returned nor logged.
void ZUNOWrapper::editorOpcode26() {
    if (!m_dispatcher || !m_editor || m_destroying) return;
    call(m_editor, ENGINE_EDITOR_OPCODE_26);
}

bool ZUNOWrapper::callOpcode36() {
    if (!hasInstance()) return false;
    return call(m_instance, ENGINE_OPCODE_36) == ENGINE_OK;
}

} // namespace velkor
