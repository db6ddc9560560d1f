// The Audio/MIDI preferences dialog. GTK main thread only; reaches the back
// end only through engineManagerOpcode.
#include "AudioMIDIPreferencesDialog.h"

#include "AudioBoxes.h"
#include "GTKApplication.h"
#include "ProductInfo.h"

#include "DeviceManager.h"
#include "EngineManager.h"

#include <gtkmm/box.h>
#include <gtkmm/dialog.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/menuitem.h>
#include <pangomm/layout.h>

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr const char* kTitle = "Audio/MIDI Preferences";
constexpr const char* kNoMIDIInput = "No MIDI input";
// Beside the title's text: the window manager's buttons and borders.
constexpr int kTitleRoom = 160;
constexpr int kOKResponse = 32;
constexpr int kSpacing = 10;

int op(int opcode, void* ptr = nullptr, unsigned* out = nullptr, int i1 = 0, int i2 = 0, int i3 = 0) {
    return engineManagerOpcode(opcode, ptr, out, i1, i2, i3, 0.0f);
}

// A fixed-size name field as valid UTF-8.
Glib::ustring nameText(const char* field, size_t room) {
    const size_t length = strnlen(field, room);
    gchar* valid = g_utf8_make_valid(field, static_cast<gssize>(length));
    Glib::ustring text(valid);
    g_free(valid);
    return text;
}

const char* apiPrefix(int32_t apiCode) {
    switch (apiCode) {
    case velkor::kApiCodeALSA:
        return "ALSA ";
    case velkor::kApiCodePulseAudio:
        return "PulseAudio ";
    case velkor::kApiCodeJACK:
        return "JACK ";
    default:
        return "something ";
    }
}

// The current rate and block size; zeros when they can't be read.
std::pair<int, int> currentSettings() {
    int rate = 0;
    unsigned block = 0;
    if (op(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block) != VE_ENGINE_RESULT_OK) return {0, 0};
    return {rate, static_cast<int>(block)};
}

// Audio did not start on the chosen device: the user is told which, in a box.
void tellNotStarted() {
    const std::string text = velkor::samplerapp::currentDeviceNotStartedText();
    if (!text.empty()) GTKApplication::showMessage(velkor::kProductName, text);
}

} // namespace

void AudioMIDIPreferencesDialog::RadioItems::clear() {
    for (sigc::connection& handler : handlers) handler.disconnect();
    handlers.clear();
    items.clear();
    groups.clear();
}

AudioMIDIPreferencesDialog::~AudioMIDIPreferencesDialog() { clearItems(); }

void AudioMIDIPreferencesDialog::clearItems() {
    for (sigc::connection& handler : m_midiHandlers) handler.disconnect();
    m_midiHandlers.clear();
    m_audioDevices.clear();
    m_sampleRates.clear();
    m_bufferSizes.clear();
    m_midiItems.clear();
}

void AudioMIDIPreferencesDialog::open() {
    clearItems();
    m_restartAudio = false;
    unsigned char playing = 0;
    (void)op(VE_ENGINE_AUDIO_ISPLAYING, &playing);
    // Audio starts again at close whether or not it played now.
    if (playing == 1) (void)op(VE_ENGINE_AUDIO_STOP);
    m_restartAudio = true;
}

int AudioMIDIPreferencesDialog::buildAndRun() {
    Gtk::Dialog dialog(kTitle, true);
    // Wide enough for the title; the buttons alone would leave it cut short.
    int titleWidth = 0;
    int titleHeight = 0;
    dialog.create_pango_layout(kTitle)->get_pixel_size(titleWidth, titleHeight);
    dialog.set_default_size(titleWidth + kTitleRoom, -1);
    Gtk::Box* content = dialog.get_content_area();
    content->set_margin_top(kSpacing);
    content->set_margin_start(kSpacing);
    content->set_margin_bottom(kSpacing);
    content->set_margin_end(kSpacing);

    const char* const labels[] = {"MIDI Devices", "Audio Device", "Sample Rate", "Buffer Size"};
    Gtk::Menu* menus[4] = {};
    for (int i = 0; i < 4; ++i) menus[i] = Gtk::manage(new Gtk::Menu);
    m_sampleRateMenu = menus[2];
    m_bufferSizeMenu = menus[3];

    for (int i = 0; i < 4; ++i) {
        auto* button = Gtk::manage(new Gtk::MenuButton);
        button->set_label(labels[i]);
        Gtk::Menu& menu = *menus[i];
        switch (i) {
        case 0:
            fillMIDIMenu(menu);
            if (menu.get_children().empty()) {
                auto* none = Gtk::manage(new Gtk::MenuItem(kNoMIDIInput));
                none->set_sensitive(false);
                menu.append(*none);
            }
            break;
        case 1:
            fillAudioDeviceMenu(menu);
            break;
        case 2:
            fillValueMenu(&menu, m_sampleRates, true);
            break;
        default:
            fillValueMenu(&menu, m_bufferSizes, false);
            break;
        }
        menu.show_all();
        button->set_popup(menu);
        content->pack_start(*button, Gtk::PACK_EXPAND_PADDING, kSpacing);
        button->show();
    }
    dialog.add_button("OK", kOKResponse);

    const int response = dialog.run();
    m_sampleRateMenu = nullptr;
    m_bufferSizeMenu = nullptr;
    return response;
}

void AudioMIDIPreferencesDialog::close() {
    if (m_restartAudio && op(VE_ENGINE_AUDIO_START) != VE_ENGINE_RESULT_OK) tellNotStarted();
    m_restartAudio = false;
    clearItems();
}

void AudioMIDIPreferencesDialog::fillMIDIMenu(Gtk::Menu& menu) {
    unsigned count = 0;
    if (op(VE_ENGINE_MIDIDEVICE_LIST, nullptr, &count, 0, 0) != VE_ENGINE_RESULT_OK || count == 0) return;
    std::vector<std::pair<int32_t, int32_t>> enabled;
    (void)op(VE_ENGINE_MIDIDEVICE_GETUSED, &enabled, nullptr, 0);
    std::vector<velkor::MIDIDeviceListEntry> list(count);
    std::memset(list.data(), 0, list.size() * sizeof list[0]);
    unsigned filled = 0;
    if (op(VE_ENGINE_MIDIDEVICE_LIST, list.data(), &filled, static_cast<int>(count), 0) != VE_ENGINE_RESULT_OK) return;
    list.resize(std::min<size_t>(filled, list.size()));

    for (const velkor::MIDIDeviceListEntry& entry : list) {
        auto item = std::make_unique<Gtk::CheckMenuItem>(nameText(entry.name, sizeof entry.name), false);
        const int id = entry.deviceId;
        const bool on = std::any_of(enabled.begin(), enabled.end(), [id](const auto& e) { return e.first == id; });
        // Checked before the handler is connected: nothing is sent.
        item->set_active(on);
        Gtk::CheckMenuItem* raw = item.get();
        m_midiHandlers.push_back(raw->signal_toggled().connect(
            sigc::bind(sigc::mem_fun(*this, &AudioMIDIPreferencesDialog::onMIDIToggled), raw, id)));
        menu.append(*raw);
        m_midiItems.push_back(std::move(item));
    }
}

void AudioMIDIPreferencesDialog::fillAudioDeviceMenu(Gtk::Menu& menu) {
    const std::vector<velkor::AudioDeviceListEntry> list = velkor::samplerapp::audioDeviceList();
    if (list.empty()) return;
    int32_t current = -1;
    if (op(VE_ENGINE_AUDIODEVICE_GET, &current) != VE_ENGINE_RESULT_OK) current = -1;

    Gtk::RadioButtonGroup& group = startGroup(m_audioDevices, menu);
    for (const velkor::AudioDeviceListEntry& entry : list) {
        const Glib::ustring label = apiPrefix(entry.apiCode) + nameText(entry.name, sizeof entry.name);
        Gtk::RadioMenuItem* item = addRadioItem(m_audioDevices, group, menu, label, entry.deviceId == current);
        m_audioDevices.handlers.push_back(item->signal_toggled().connect(sigc::bind(
            sigc::mem_fun(*this, &AudioMIDIPreferencesDialog::onAudioDeviceToggled), item, entry.deviceId)));
    }
}

void AudioMIDIPreferencesDialog::fillValueMenu(Gtk::Menu* menu, RadioItems& list, bool rates) {
    if (!menu) return;
    // The old items go without a signal reaching their handlers.
    for (sigc::connection& handler : list.handlers) handler.disconnect();
    list.handlers.clear();
    for (Gtk::Widget* child : menu->get_children()) menu->remove(*child);
    list.items.clear();

    const int listOpcode = rates ? VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST : VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST;
    unsigned count = 0;
    if (op(listOpcode, nullptr, &count) != VE_ENGINE_RESULT_OK || count == 0) return;
    const auto [rate, block] = currentSettings();
    std::vector<int32_t> values(count, 0);
    unsigned filled = 0;
    if (op(listOpcode, values.data(), &filled, static_cast<int>(count)) != VE_ENGINE_RESULT_OK) return;
    values.resize(std::min<size_t>(filled, values.size()));

    const int current = rates ? rate : block;
    Gtk::RadioButtonGroup& group = startGroup(list, *menu);
    for (const int32_t value : values) {
        const Glib::ustring label = rates ? std::to_string(value) + " Hz" : std::to_string(value);
        Gtk::RadioMenuItem* item = addRadioItem(list, group, *menu, label, value == current);
        const auto handler = rates ? &AudioMIDIPreferencesDialog::onSampleRateToggled
                                   : &AudioMIDIPreferencesDialog::onBufferSizeToggled;
        list.handlers.push_back(
            item->signal_toggled().connect(sigc::bind(sigc::mem_fun(*this, handler), item, static_cast<int>(value))));
    }
    menu->show_all();
}

Gtk::RadioButtonGroup& AudioMIDIPreferencesDialog::startGroup(RadioItems& list, Gtk::Menu& menu) {
    list.groups.emplace_back();
    Gtk::RadioButtonGroup& group = list.groups.back();
    // The first member of a group is active: this one, never shown, stands
    // for "none of the listed values".
    auto none = std::make_unique<Gtk::RadioMenuItem>(group);
    none->set_active(true);
    none->set_no_show_all(true);
    none->hide();
    menu.append(*none);
    list.items.push_back(std::move(none));
    return group;
}

Gtk::RadioMenuItem* AudioMIDIPreferencesDialog::addRadioItem(RadioItems& list, Gtk::RadioButtonGroup& group,
                                                             Gtk::Menu& menu, const Glib::ustring& label,
                                                             bool active) {
    auto item = std::make_unique<Gtk::RadioMenuItem>(group, label, false);
    // Made active before its handler is connected: nothing is sent.
    if (active) item->set_active(true);
    menu.append(*item);
    Gtk::RadioMenuItem* raw = item.get();
    list.items.push_back(std::move(item));
    return raw;
}

void AudioMIDIPreferencesDialog::onMIDIToggled(Gtk::CheckMenuItem* item, int deviceId) {
    // A device that can't be opened stays checked.
    (void)op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, deviceId, item->get_active() ? 1 : -1, 1);
}

void AudioMIDIPreferencesDialog::onAudioDeviceToggled(Gtk::RadioMenuItem* item, int deviceId) {
    if (!item->get_active()) return;
    (void)op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, deviceId);
    fillValueMenu(m_sampleRateMenu, m_sampleRates, true);
    fillValueMenu(m_bufferSizeMenu, m_bufferSizes, false);
}

void AudioMIDIPreferencesDialog::onSampleRateToggled(Gtk::RadioMenuItem* item, int rate) {
    if (!item->get_active()) return;
    const int block = currentSettings().second;
    (void)op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, rate, block);
}

void AudioMIDIPreferencesDialog::onBufferSizeToggled(Gtk::RadioMenuItem* item, int blockSize) {
    if (!item->get_active()) return;
    const int rate = currentSettings().first;
    (void)op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, rate, blockSize);
}
