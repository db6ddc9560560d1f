// The Audio/MIDI preferences dialog: MIDI inputs, audio device, sample rate
// and block size, each choice sent to the engine manager at once. Audio is
// stopped while it shows and started when it closes. GTK main thread only.
#pragma once

#include <gtkmm/checkmenuitem.h>
#include <gtkmm/menu.h>
#include <gtkmm/radiobuttongroup.h>
#include <gtkmm/radiomenuitem.h>
#include <sigc++/connection.h>

#include <memory>
#include <vector>

class AudioMIDIPreferencesDialog {
public:
    AudioMIDIPreferencesDialog() = default;
    ~AudioMIDIPreferencesDialog();
    AudioMIDIPreferencesDialog(const AudioMIDIPreferencesDialog&) = delete;
    AudioMIDIPreferencesDialog& operator=(const AudioMIDIPreferencesDialog&) = delete;

    // Clears the object and stops audio; the restart flag ends up set.
    void open();
    // Builds the dialog and runs it modally; the dialog's response.
    int buildAndRun();
    // Starts audio when the restart flag is set and deletes the items.
    void close();

private:
    // The radio items of one menu. Each filling starts its group with a
    // hidden item, active while no listed value is current, so that any
    // listed item can be chosen.
    struct RadioItems {
        std::vector<Gtk::RadioButtonGroup> groups;
        std::vector<std::unique_ptr<Gtk::RadioMenuItem>> items;
        std::vector<sigc::connection> handlers;
        void clear();
    };

    void fillMIDIMenu(Gtk::Menu& menu);
    void fillAudioDeviceMenu(Gtk::Menu& menu);
    // The Sample Rate menu (rates) or the Buffer Size menu, emptied first.
    void fillValueMenu(Gtk::Menu* menu, RadioItems& list, bool rates);
    // A new group in list with its hidden item appended to menu.
    Gtk::RadioButtonGroup& startGroup(RadioItems& list, Gtk::Menu& menu);
    // One listed radio item, made active before its handler is connected.
    Gtk::RadioMenuItem* addRadioItem(RadioItems& list, Gtk::RadioButtonGroup& group, Gtk::Menu& menu,
                                     const Glib::ustring& label, bool active);

    void onMIDIToggled(Gtk::CheckMenuItem* item, int deviceId);
    void onAudioDeviceToggled(Gtk::RadioMenuItem* item, int deviceId);
    void onSampleRateToggled(Gtk::RadioMenuItem* item, int rate);
    void onBufferSizeToggled(Gtk::RadioMenuItem* item, int blockSize);

    // Disconnects every handler and deletes every item.
    void clearItems();

    std::vector<std::unique_ptr<Gtk::CheckMenuItem>> m_midiItems;
    std::vector<sigc::connection> m_midiHandlers;
    RadioItems m_audioDevices;
    RadioItems m_sampleRates;
    RadioItems m_bufferSizes;
    bool m_restartAudio = false;
    // Not owned; set while the dialog runs, to refill them after a device
    // choice.
    Gtk::Menu* m_sampleRateMenu = nullptr;
    Gtk::Menu* m_bufferSizeMenu = nullptr;
};
