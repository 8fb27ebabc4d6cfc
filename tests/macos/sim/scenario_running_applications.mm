// GNUstep's NSRunningApplication knows no process by its pid, so the class
// method that the backend asks is replaced, for the tests only, by one that
// answers from the simulated Mac's scripted applications. Each record comes
// as a stand-in subclass that carries the scenario's texts; a text the
// scenario leaves out is nil, as Apple's class answers for it.
#import <AppKit/AppKit.h>

#include <mutex>
#include <optional>
#include <string>

#include "tests/macos/sim/simulated_mac.h"

namespace {

// Retained, for the stand-in to own; nil when absent.
NSString* ownedText(const std::optional<std::string>& text) {
  if (!text) return nil;
  return [[NSString alloc] initWithBytes:text->data()
                                  length:text->size()
                                encoding:NSUTF8StringEncoding];
}

}  // namespace

@interface MicwhoScenarioApplication : NSRunningApplication {
  NSString* localizedName_;
  NSString* bundleIdentifier_;
  NSURL* executableURL_;
}
- (instancetype)initWithRecord:(const micwho::platform::RunningApplication&)record;
@end

@implementation MicwhoScenarioApplication

- (instancetype)initWithRecord:(const micwho::platform::RunningApplication&)record {
  if ((self = [super init])) {
    localizedName_ = ownedText(record.localizedName);
    bundleIdentifier_ = ownedText(record.bundleIdentifier);
    NSString* path = ownedText(record.executablePath);
    if (path != nil) executableURL_ = [[NSURL alloc] initFileURLWithPath:path isDirectory:NO];
    [path release];
  }
  return self;
}

- (void)dealloc {
  [localizedName_ release];
  [bundleIdentifier_ release];
  [executableURL_ release];
  [super dealloc];
}

- (NSString*)localizedName {
  return localizedName_;
}

- (NSString*)bundleIdentifier {
  return bundleIdentifier_;
}

- (NSURL*)executableURL {
  return executableURL_;
}

@end

// Replacing GNUstep's own method is the point.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wobjc-protocol-method-implementation"
@implementation NSRunningApplication (MicwhoScenario)

+ (id)runningApplicationWithProcessIdentifier:(pid_t)pid {
  std::optional<micwho::platform::RunningApplication> record;
  {
    const std::lock_guard<std::mutex> hold(micwho::testing::simulatedMacLock());
    record = micwho::testing::simulatedMac().system.runningApplication(pid);
  }
  if (!record) return nil;
  return [[[MicwhoScenarioApplication alloc] initWithRecord:*record] autorelease];
}

@end
#pragma clang diagnostic pop
