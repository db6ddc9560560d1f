// The standalone's application delegate: connects the GTK layer's menus and
// window events to the application model, the preferences dialog and the
// About box. GTK main thread only.
#pragma once

#include "DelegateAdapter.h"
#include "WindowListenerAdapter.h"

namespace velkor::samplerapp {
class SamplerApplication;
}

class MyApplication : public DelegateAdapter, public WindowListenerAdapter {
public:
    static constexpr const char* kApplicationName = "simple_standalone";
    static constexpr const char* kVersion = "1.0.0";
    static constexpr const char* kApplicationId = "com.velkor.orbitone.DXQ";

    MyApplication();
    ~MyApplication() override;

    void didFinishLaunching() override;
    void willTerminate() override;
    void about() override;
    void preferences() override;
    void open() override;
    void saveAs() override;
    void saveAsDefault() override;
    void setFileDialogManager(velkor::VFileDialogManager* manager) override;
    bool showMessage(const std::string& title, const std::string& text) override;

    void closed(GTKWindow* window) override;

    velkor::samplerapp::SamplerApplication* samplerApplication() const { return m_app; }

private:
    velkor::samplerapp::SamplerApplication* m_app = nullptr;
};
