// The ALSA the engine manager's fuzz target runs on, made to behave as a
// machine with sound hardware would, by interposing two calls (the target
// exports its symbols, so libasound and PortAudio bind to these):
// - a PCM's buffer holds at most kMaxBufferFrames frames. The fixture PCM
//   sits on the null PCM, which takes any size; left alone, ALSA picks the
//   largest and allocates gigabytes for it.
// - ALSA's plug-in modules stay loaded once opened, so that what they keep
//   at exit shows under their names, which the leak suppressions list.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {

constexpr snd_pcm_uframes_t kMaxBufferFrames = 1u << 18;

template <class F> F next(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

bool isAlsaPlugin(void* handle) {
    struct link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return false;
    return std::strstr(map->l_name, "libasound_module_") != nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int snd_pcm_hw_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
    static const auto real = next<int (*)(snd_pcm_t*, snd_pcm_hw_params_t*)>("snd_pcm_hw_params");
    snd_pcm_uframes_t frames = kMaxBufferFrames;
    // Narrows the choice when it can; a failed narrowing leaves params as they were.
    snd_pcm_hw_params_set_buffer_size_max(pcm, params, &frames);
    return real(pcm, params);
}

extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) {
    static const auto real = next<int (*)(void*)>("dlclose");
    if (isAlsaPlugin(handle)) return 0;
    return real(handle);
}
