// What the editor sees of the engine instance that owns it.
#pragma once

#include <cstdint>
#include <string>

namespace velkor {
struct ParameterInfo;
}

namespace sostra {

class EditorHost {
public:
    virtual ~EditorHost() = default;
    virtual int parameterCount() const = 0;                                   // 300
    virtual const velkor::ParameterInfo* parameterInfo(int index) const = 0;  // null when none
    virtual float parameterValue(int index) const = 0;                        // plain units
    virtual void beginEdit(int index) = 0;                 // fires HOST_BEGIN_EDIT (b = index)
    virtual void editParameter(int index, float plain) = 0; // sets it, fires HOST_PARAMETER_EDITED (a 0, ptrA descriptor, b index, c 0, value plain)
    virtual void endEdit(int index) = 0;                   // fires HOST_END_EDIT
    virtual int callHost(uint32_t id, void* ptrA, void* ptrB, int a, int b, int c, float value) = 0; // every registered callback; result 0 when one handled it, else 2
    virtual const std::string& dataFolder() const = 0;
};

} // namespace sostra
