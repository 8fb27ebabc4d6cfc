// LeakSanitizer and GNUstep, in sanitizer builds only.
//
// GNUstep keeps the objects it caches for the life of the process in static
// variables, and its exit handler clears those variables without releasing
// the objects, so a leak check at exit would report each cache. Exit handlers
// run last-registered first: the check is registered here, once GNUstep has
// registered its own, and so runs while the caches are still in reach. The
// runtime is asked through its C functions, since this runs before main,
// when the Objective-C files' own selectors may not be registered yet.
#include <objc/message.h>
#include <objc/runtime.h>
#include <sanitizer/lsan_interface.h>

#include <cstdlib>

// The GNU Objective-C runtime keeps its class and method tables in memory
// from objc_malloc, and GNUstep drops method lists it asks the runtime for;
// no pointer that LeakSanitizer sees leads to either. These name only the
// runtime's functions, which micwho never calls, so an object that micwho's
// own code allocates and loses is still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:objc_malloc\n"
         "leak:class_copyMethodList\n";
}

// The count of suppressed leaks would join the tool's own standard error.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

void checkForLeaks() { __lsan_do_leak_check(); }

const bool kLeakCheckRegistered = [] {
  // Sending NSObject its first message initializes GNUstep.
  id object = reinterpret_cast<id>(objc_getClass("NSObject"));
  SEL selector = sel_registerName("class");
  objc_msg_lookup(object, selector)(object, selector);
  return std::atexit(checkForLeaks) == 0;
}();

}  // namespace
