// The standalone's application delegate.
#include "MyApplication.h"

#include "Application.h"
#include "AudioMIDIPreferencesDialog.h"
#include "EngineManager.h"
#include "ProductInfo.h"
#include "SamplerApplication.h"
#include "StringTools.h"

#include <gtkmm/aboutdialog.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kAboutVersion = 2124;
constexpr const char* kAboutComments =
    "This version number is for the standalone application,\nnot the product!\nSee settings tab for specific details.";

} // namespace

MyApplication::MyApplication() : DelegateAdapter(kApplicationName, kVersion, kApplicationId) {}

MyApplication::~MyApplication() { delete m_app; }

void MyApplication::didFinishLaunching() {
    Application::instance().setCurrentWindowListener(this);
    m_app = new velkor::samplerapp::SamplerApplication();
    m_app->start();
}

void MyApplication::willTerminate() {
    // Ended before the start-up (no display): only the log is open.
    if (!m_app) {
        engineManagerCloseLog();
        return;
    }
    m_app->stop();
}

void MyApplication::about() {
    const velkor::ProductInfo product = velkor::makeProductInfo();
    char version[16];
    snprintf(version, sizeof version, "%d", kAboutVersion);
    Gtk::AboutDialog dialog;
    dialog.set_version(version);
    dialog.set_program_name(velkor::fixedFieldText(product.productName, sizeof product.productName));
    dialog.set_comments(kAboutComments);
    dialog.set_copyright(velkor::fixedFieldText(product.vendorName, sizeof product.vendorName));
    // No icon name: the program's default icon when it has one, else no
    // logo at all instead of the theme's missing-image placeholder.
    gtk_about_dialog_set_logo_icon_name(dialog.gobj(), nullptr);
    dialog.run();
}

void MyApplication::preferences() {
    AudioMIDIPreferencesDialog dialog;
    dialog.open();
    dialog.buildAndRun();
    dialog.close();
    // The choices are applied: kept now, so a lost display or a crash
    // before the quit does not lose them.
    if (m_app) m_app->savePreferences();
}

void MyApplication::open() {
    if (m_app) m_app->onLoadChunk();
}

void MyApplication::saveAs() {
    if (m_app) m_app->onSaveChunk();
}

void MyApplication::saveAsDefault() {
    if (m_app) m_app->onSaveChunkAsDefault();
}

void MyApplication::setFileDialogManager(velkor::VFileDialogManager* manager) {
    if (m_app) m_app->setFileDialogManager(manager);
}

bool MyApplication::showMessage(const std::string& title, const std::string& text) {
    if (!m_app) return false;
    m_app->showBox(title, text);
    return true;
}

void MyApplication::closed(GTKWindow* window) { Application::instance().destroyWindow(window); }
