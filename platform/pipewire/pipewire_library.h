#pragma once

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>

namespace micwho::platform::pipewire {

// The functions of libpipewire that micwho calls, from the library loaded
// when first needed: a scan of PulseAudio never pays for loading it, a
// machine without it still runs micwho, and on PipeWire the loading happens
// on the thread that reads the graph, beside the pulse server's answer. The
// rest of the API is inline, over the objects these make.
struct PipeWireLibrary {
  decltype(&::pw_init) init;
  decltype(&::pw_log_set_level) setLogLevel;
  decltype(&::pw_loop_new) newLoop;
  decltype(&::pw_loop_destroy) destroyLoop;
  decltype(&::pw_properties_new) newProperties;
  decltype(&::pw_context_new) newContext;
  decltype(&::pw_context_destroy) destroyContext;
  decltype(&::pw_context_load_module) loadModule;
  decltype(&::pw_context_connect) connect;
  decltype(&::pw_core_disconnect) disconnect;
  decltype(&::pw_proxy_add_object_listener) addObjectListener;
  decltype(&::pw_proxy_destroy) destroyProxy;
};

// Loaded and set up once, never unloaded; null when the library is missing.
const PipeWireLibrary* pipeWireLibrary();

}  // namespace micwho::platform::pipewire
