// The back end's process-wide objects: created on first use without a lock
// (their users run on one thread at a time), ended by their owner.
#pragma once

#include <atomic>

namespace velkor {

template <typename T>
class Singleton {
public:
    // Creates the object on first use. Null while its own constructor runs.
    static T* instance() {
        if (!s_instance && !s_constructing) {
            s_constructing = true;
            T* object = new T();
            s_instance = object;
            s_constructing = false;
            s_created = true;
        }
        return s_instance.load();
    }
    // The object, or null: for threads that must not create it.
    static T* existing() { return s_instance.load(); }
    static bool created() { return s_created; }
    // Deletes the object and forgets it.
    static void destroy() {
        T* object = s_instance.load();
        forget();
        delete object;
    }
    // Forgets an object that ends its own life.
    static void forget() {
        s_instance = nullptr;
        s_constructing = false;
        s_created = false;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    // Atomic: a rendering thread may look it up while the owner ends it.
    static inline std::atomic<T*> s_instance{nullptr};
    static inline bool s_constructing = false;
    static inline bool s_created = false;
};

} // namespace velkor
