/*
 * Hands the system platform and the full argument list to runMicwho and exits with its status.
 */
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/micwho_run.h"
#include "platform/system_platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  std::exit(micwho::runMicwho(micwho::platform::systemPlatform(), arguments));
}
