// A user of the Audio/MIDI preferences dialog, in a process of its own: it
// brings the real engine manager up, sets the state it is told, shows the
// dialog as the application's Preferences item does and, from a timer inside
// the modal loop, reads the dialog's menus and chooses items as a user would.
// Linked with --wrap=engineManagerOpcode: every operation the dialog sends
// is printed (and passed on to the real entry).
//
// prefs_dialog_probe [--device LABEL] [--settings RATE:BLOCK] [--midi NAME]...
//                    [--play] [STEP]...
// STEP: "MENU=LABEL" chooses the item with that label, "MENU=#N" the Nth
// shown item, "MENU=@LABEL" clicks it with the pointer (xdotool).
//
// Output, one record a line:
//   DEVICES id:label|...          the audio devices as the dialog labels them
//   MIDI id:name|...              the MIDI inputs
//   STATE device=ID rate=R block=B playing=P midi=NAME:VALUE|...
//   OPENED playing=P              after open
//   DIALOG title=T buttons=A|B|C|D responses=32
//   STEP N TEXT                   before each step (0: the dialog as shown)
//   WIDTH window=W title=T        the dialog's width and its title's text width
//   MENU NAME|ITEM|...            ITEM: label, "~" when hidden, "*" when active,
//                                 "!" when insensitive
//   OP CODE I1 I2 I3 RESULT       an operation the dialog sent
//   RESPONSE R                    what the modal run returned
//   CLOSED                        after close
#include "AudioMIDIPreferencesDialog.h"
#include "DeviceManager.h"
#include "EngineManager.h"
#include "GtkWidgets.h"

#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern "C" int __real__Z19engineManagerOpcodeiPvPjiiif(int, void*, unsigned*, int, int, int, float);

namespace {

using testsupport::childrenOf;

bool g_trace = false;

int real(int code, void* ptr = nullptr, unsigned* out = nullptr, int i1 = 0, int i2 = 0, int i3 = 0) {
    return __real__Z19engineManagerOpcodeiPvPjiiif(code, ptr, out, i1, i2, i3, 0.0f);
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Adds an item to a "|"-separated list.
void add(std::string& list, const std::string& item) {
    if (!list.empty()) list += '|';
    list += item;
}

const char* prefix(int api) {
    return api == 20 ? "ALSA " : api == 21 ? "PulseAudio " : api == 22 ? "JACK " : "something ";
}

std::vector<std::pair<int, std::string>> audioDevices() {
    unsigned count = 0;
    std::vector<std::pair<int, std::string>> devices;
    if (real(VE_ENGINE_AUDIODEVICE_LIST, nullptr, &count) != 0 || count == 0) return devices;
    std::vector<velkor::AudioDeviceListEntry> list(count);
    std::memset(list.data(), 0, list.size() * sizeof list[0]);
    if (real(VE_ENGINE_AUDIODEVICE_LIST, list.data(), &count, static_cast<int>(list.size())) != 0) return devices;
    for (unsigned i = 0; i < count; ++i)
        devices.emplace_back(list[i].deviceId, prefix(list[i].apiCode) + std::string(list[i].name));
    return devices;
}

std::vector<std::pair<int, std::string>> midiInputs() {
    unsigned count = 0;
    std::vector<std::pair<int, std::string>> inputs;
    if (real(VE_ENGINE_MIDIDEVICE_LIST, nullptr, &count) != 0 || count == 0) return inputs;
    std::vector<velkor::MIDIDeviceListEntry> list(count);
    std::memset(list.data(), 0, list.size() * sizeof list[0]);
    if (real(VE_ENGINE_MIDIDEVICE_LIST, list.data(), &count, static_cast<int>(list.size())) != 0) return inputs;
    for (unsigned i = 0; i < count; ++i) inputs.emplace_back(list[i].deviceId, list[i].name);
    return inputs;
}

void printState() {
    int device = -1;
    int rate = 0;
    unsigned block = 0;
    unsigned char playing = 9;
    (void)real(VE_ENGINE_AUDIODEVICE_GET, &device);
    (void)real(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block);
    (void)real(VE_ENGINE_AUDIO_ISPLAYING, &playing);
    std::vector<std::pair<int32_t, int32_t>> used;
    (void)real(VE_ENGINE_MIDIDEVICE_GETUSED, &used, nullptr, 0);
    std::string midi;
    const auto inputs = midiInputs();
    for (const auto& [id, value] : used) {
        std::string name = std::to_string(id);
        for (const auto& input : inputs)
            if (input.first == id) name = input.second;
        add(midi, name + ":" + std::to_string(value));
    }
    say("STATE device=" + std::to_string(device) + " rate=" + std::to_string(rate) + " block=" +
        std::to_string(block) + " playing=" + std::to_string(playing) + " midi=" + midi);
}

// --- the dialog's widgets ---------------------------------------------------------------

GtkWidget* findDialog() { return testsupport::mappedToplevel(GTK_TYPE_DIALOG); }

std::vector<GtkWidget*> menuButtons(GtkWidget* dialog) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* child : childrenOf(gtk_dialog_get_content_area(GTK_DIALOG(dialog))))
        if (GTK_IS_MENU_BUTTON(child)) out.push_back(child);
    return out;
}

std::string buttonLabel(GtkWidget* button) {
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    return label ? label : "";
}

GtkWidget* buttonNamed(GtkWidget* dialog, const std::string& name) {
    for (GtkWidget* button : menuButtons(dialog))
        if (buttonLabel(button) == name) return button;
    return nullptr;
}

GtkWidget* popupOf(GtkWidget* button) { return GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(button))); }

std::string itemLabel(GtkWidget* item) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    return label ? label : "";
}

bool itemActive(GtkWidget* item) {
    return GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
}

void printMenus(GtkWidget* dialog) {
    for (GtkWidget* button : menuButtons(dialog)) {
        std::string line = "MENU " + buttonLabel(button);
        if (GtkWidget* menu = popupOf(button)) {
            for (GtkWidget* item : childrenOf(menu)) {
                line += '|';
                line += gtk_widget_get_visible(item) ? itemLabel(item) : "~";
                if (!gtk_widget_get_sensitive(item)) line += "!";
                if (itemActive(item)) line += "*";
            }
        }
        say(line);
    }
}

// The item a step names, or null.
GtkWidget* itemFor(GtkWidget* menu, const std::string& what) {
    std::vector<GtkWidget*> shown;
    for (GtkWidget* item : childrenOf(menu))
        if (gtk_widget_get_visible(item)) shown.push_back(item);
    if (!what.empty() && what[0] == '#') {
        const size_t n = std::strtoul(what.c_str() + 1, nullptr, 10);
        return n < shown.size() ? shown[n] : nullptr;
    }
    for (GtkWidget* item : shown)
        if (itemLabel(item) == what) return item;
    return nullptr;
}

// Clicks the middle of a widget with the real pointer.
void click(GtkWidget* widget) {
    GdkWindow* window = gtk_widget_get_window(widget);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int x = 0;
    int y = 0;
    gdk_window_get_root_coords(window, a.x + a.width / 2, a.y + a.height / 2, &x, &y);
    const std::string command = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    if (std::system(command.c_str()) != 0) say("ERROR xdotool failed");
}

// --- the user ---------------------------------------------------------------------

struct Script {
    std::vector<std::string> steps;
    size_t next = 0;
    int phase = 0;  // 0: open the step's menu; 1: choose the item; 2: settle
    int waits = 0;
    GtkWidget* menu = nullptr;
    bool shown = false;
};

void finishStep(GtkWidget* dialog, Script& script) {
    ++script.next;
    script.phase = 0;
    script.menu = nullptr;
    say("STEP " + std::to_string(script.next) + " done");
    printMenus(dialog);
    printState();
}

gboolean tick(gpointer data) {
    auto& script = *static_cast<Script*>(data);
    GtkWidget* dialog = findDialog();
    if (!dialog) return G_SOURCE_CONTINUE;
    if (!script.shown) {
        script.shown = true;
        std::string buttons;
        for (GtkWidget* button : menuButtons(dialog)) add(buttons, buttonLabel(button));
        GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 32);
        say("DIALOG title=" + std::string(gtk_window_get_title(GTK_WINDOW(dialog))) + " buttons=" + buttons +
            " modal=" + std::to_string(gtk_window_get_modal(GTK_WINDOW(dialog))) +
            " ok=" + (ok ? gtk_button_get_label(GTK_BUTTON(ok)) : "none"));
        int titleWidth = 0;
        PangoLayout* layout = gtk_widget_create_pango_layout(dialog, gtk_window_get_title(GTK_WINDOW(dialog)));
        pango_layout_get_pixel_size(layout, &titleWidth, nullptr);
        g_object_unref(layout);
        say("WIDTH window=" + std::to_string(gtk_widget_get_allocated_width(dialog)) +
            " title=" + std::to_string(titleWidth));
        say("STEP 0 shown");
        printMenus(dialog);
        printState();
        return G_SOURCE_CONTINUE;
    }
    if (script.next >= script.steps.size()) {
        gtk_dialog_response(GTK_DIALOG(dialog), 32);
        return G_SOURCE_REMOVE;
    }
    const std::string& step = script.steps[script.next];
    const size_t eq = step.find('=');
    const std::string menuName = step.substr(0, eq);
    std::string what = eq == std::string::npos ? "" : step.substr(eq + 1);
    const bool pointer = !what.empty() && what[0] == '@';
    if (pointer) what = what.substr(1);

    if (script.phase == 0) {
        say("STEP " + std::to_string(script.next + 1) + " " + step);
        GtkWidget* button = buttonNamed(dialog, menuName);
        script.menu = button ? popupOf(button) : nullptr;
        if (!script.menu) {
            say("ERROR no menu " + menuName);
            finishStep(dialog, script);
            return G_SOURCE_CONTINUE;
        }
        if (pointer) click(button);
        else gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
        script.phase = 1;
        script.waits = 0;
        return G_SOURCE_CONTINUE;
    }
    if (script.phase == 1) {
        // The popup must be on screen before it is used.
        if (!gtk_widget_get_mapped(script.menu) && ++script.waits < 100) return G_SOURCE_CONTINUE;
        GtkWidget* item = itemFor(script.menu, what);
        if (!item) {
            say("ERROR no item " + what);
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(script.menu));
            finishStep(dialog, script);
            return G_SOURCE_CONTINUE;
        }
        if (pointer) click(item);
        else gtk_menu_shell_activate_item(GTK_MENU_SHELL(script.menu), item, TRUE);
        script.phase = 2;
        script.waits = 0;
        return G_SOURCE_CONTINUE;
    }
    // Settled once the popup is down.
    if (gtk_widget_get_mapped(script.menu) && ++script.waits < 100) return G_SOURCE_CONTINUE;
    finishStep(dialog, script);
    return G_SOURCE_CONTINUE;
}

int idOf(const std::vector<std::pair<int, std::string>>& list, const std::string& name) {
    for (const auto& [id, label] : list)
        if (label == name) return id;
    return -1;
}

} // namespace

extern "C" int __wrap__Z19engineManagerOpcodeiPvPjiiif(int code, void* ptr, unsigned* out, int i1, int i2, int i3,
                                                        float f) {
    const int result = __real__Z19engineManagerOpcodeiPvPjiiif(code, ptr, out, i1, i2, i3, f);
    if (g_trace)
        say("OP " + std::to_string(code) + " " + std::to_string(i1) + " " + std::to_string(i2) + " " +
            std::to_string(i3) + " " + std::to_string(result));
    return result;
}

int main(int argc, char** argv) {
    Script script;
    std::string device;
    std::vector<std::string> midi;
    int rate = 0;
    int block = 0;
    bool play = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--device" && i + 1 < argc) device = argv[++i];
        else if (arg == "--midi" && i + 1 < argc) midi.push_back(argv[++i]);
        else if (arg == "--settings" && i + 1 < argc && std::sscanf(argv[++i], "%d:%d", &rate, &block) == 2) {}
        else if (arg == "--play") play = true;
        else script.steps.push_back(arg);
    }

    int gtkArgc = 1;
    gtk_init(&gtkArgc, &argv);
    Gtk::Main::init_gtkmm_internals();

    if (real(VE_ENGINE_INITIALIZE) != 0) {
        say("ERROR initialize");
        return 2;
    }
    std::string devices;
    const auto list = audioDevices();
    for (const auto& [id, label] : list) add(devices, std::to_string(id) + ":" + label);
    say("DEVICES " + devices);
    std::string inputs;
    for (const auto& [id, name] : midiInputs()) add(inputs, std::to_string(id) + ":" + name);
    say("MIDI " + inputs);
    if (!device.empty() && real(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, idOf(list, device)) != 0)
        say("ERROR device " + device);
    if (rate > 0 && real(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, rate, block) != 0) say("ERROR settings");
    for (const std::string& name : midi)
        if (real(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, idOf(midiInputs(), name), 1, 1) != 0)
            say("ERROR midi " + name);
    if (play && real(VE_ENGINE_AUDIO_START) != 0) say("ERROR start");
    printState();

    {
        // As the application's Preferences item does.
        AudioMIDIPreferencesDialog dialog;
        g_trace = true;
        dialog.open();
        g_trace = false;
        unsigned char playing = 9;
        (void)real(VE_ENGINE_AUDIO_ISPLAYING, &playing);
        say("OPENED playing=" + std::to_string(playing));
        g_timeout_add(20, tick, &script);
        g_trace = true;
        const int response = dialog.buildAndRun();
        say("RESPONSE " + std::to_string(response));
        dialog.close();
        g_trace = false;
        say("CLOSED");
    }
    printState();
    (void)real(VE_ENGINE_SHUTDOWN);
    return 0;
}
