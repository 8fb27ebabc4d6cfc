/*
 * Looks up libpipewire's functions at run time and gathers them in one table. The table is handed
 * out only once each symbol is found and the library is initialised with its logging off. The
 * first call's outcome, a null included, is kept for the life of the process, so a failed load is
 * not tried again.
 */
#include "platform/pipewire/pipewire_library.h"

#include <dlfcn.h>

namespace micwho::platform::pipewire {
namespace {

template <typename Function>
bool find(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  return function != nullptr;
}

const PipeWireLibrary* load() {
  void* handle = ::dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static PipeWireLibrary library;
  PipeWireLibrary& l = library;
  // The chain stops at the first name not found and leaves the later pointers null, which is why
  // an incomplete table is withheld.
  const bool complete =
      find(handle, "pw_init", l.init) && find(handle, "pw_log_set_level", l.setLogLevel) &&
      find(handle, "pw_loop_new", l.newLoop) && find(handle, "pw_loop_destroy", l.destroyLoop) &&
      find(handle, "pw_properties_new", l.newProperties) &&
      find(handle, "pw_context_new", l.newContext) &&
      find(handle, "pw_context_destroy", l.destroyContext) &&
      find(handle, "pw_context_load_module", l.loadModule) &&
      find(handle, "pw_context_connect", l.connect) &&
      find(handle, "pw_core_disconnect", l.disconnect) &&
      find(handle, "pw_proxy_add_object_listener", l.addObjectListener) &&
      find(handle, "pw_proxy_destroy", l.destroyProxy);
  if (!complete) return nullptr;
  // It never writes to standard error, whose lines are micwho's
  // diagnostics alone.
  l.init(nullptr, nullptr);
  l.setLogLevel(SPA_LOG_LEVEL_NONE);
  return &library;
}

}  // namespace

const PipeWireLibrary* pipeWireLibrary() {
  static const PipeWireLibrary* const library = load();
  return library;
}

}  // namespace micwho::platform::pipewire
