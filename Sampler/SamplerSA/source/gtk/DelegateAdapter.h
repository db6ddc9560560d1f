// The application delegate: what the GTK layer asks of the program. Every
// operation has a harmless default; a program overrides what it serves.
#pragma once

#include <string>

namespace velkor {
class VFileDialogManager;
}

class DelegateAdapter {
public:
    DelegateAdapter(std::string applicationName, std::string version, std::string applicationId)
        : m_applicationName(std::move(applicationName)),
          m_version(std::move(version)),
          m_applicationId(std::move(applicationId)) {}
    DelegateAdapter(const DelegateAdapter&) = delete;
    DelegateAdapter& operator=(const DelegateAdapter&) = delete;

    virtual void didFinishLaunching() {}
    virtual void willTerminate() {}
    virtual bool mayQuit() { return true; }
    virtual void about() {}
    virtual bool isAboutEnabled() { return true; }
    virtual void preferences() {}
    virtual bool isPreferencesEnabled() { return true; }
    virtual bool isOpenEnabled() { return true; }
    virtual void open() {}
    virtual bool isSaveAsEnabled() { return true; }
    virtual void saveAs() {}
    virtual bool isSaveAsDefaultEnabled() { return true; }
    virtual void saveAsDefault() {}
    virtual void setFileDialogManager(velkor::VFileDialogManager*) {}
    // Tells the user something in a box of the program's; false when the
    // delegate shows no boxes.
    virtual bool showMessage(const std::string& /*title*/, const std::string& /*text*/) { return false; }
    virtual int spareQuery() { return 0; }

    const std::string& applicationName() const { return m_applicationName; }
    const std::string& version() const { return m_version; }
    const std::string& applicationId() const { return m_applicationId; }

    // The Application owns its delegate and deletes it through this class.
    virtual ~DelegateAdapter() = default;

private:
    std::string m_applicationName;
    std::string m_version;
    std::string m_applicationId;
};
