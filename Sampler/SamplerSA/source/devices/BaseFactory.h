// What every device factory offers: its instance names with their device
// names, and module creation by instance or device name. GTK main thread.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

class Context;
class Module;

class InstantiationException : public std::exception {
public:
    explicit InstantiationException(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// (instance name, device name)
using InstanceNames = std::vector<std::pair<std::string, std::string>>;

class BaseFactory {
public:
    virtual ~BaseFactory() = default;
    // In instance-name order.
    virtual InstanceNames list() = 0;
    virtual Module* createByName(Context* context, const std::string& instanceName) = 0;
    virtual Module* createByDeviceName(Context*, const std::string&) { return nullptr; }
    virtual void clearNames() = 0;
};

} // namespace velkor
