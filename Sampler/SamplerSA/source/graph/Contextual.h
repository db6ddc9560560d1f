// Base of every object bound to a context (the instance).
#pragma once

namespace velkor {

class Context;

class Contextual {
public:
    Contextual() = default;
    virtual ~Contextual() = default;
    Contextual(const Contextual&) = delete;
    Contextual& operator=(const Contextual&) = delete;

    // Null until bound. Callers that need the instance downcast it.
    virtual Context* getContext() { return m_context; }
    virtual void setContext(Context* context) { m_context = context; }

protected:
    Context* m_context = nullptr;
};

} // namespace velkor
