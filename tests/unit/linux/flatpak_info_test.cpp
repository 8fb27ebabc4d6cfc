/*
 * Checks the parsers for Flatpak's sandbox info and for bubblewrap's JSON record, and the lookup
 * of a process's application id. The parsers take the text itself, so their cases need no sandbox,
 * while the lookup is tried on this very process. Input that yields no usable value must give
 * nullopt.
 */
#include "platform/linux/flatpak_info.h"

#include <gtest/gtest.h>

namespace micwho::platform {
namespace {

TEST(FlatpakInfo, TheApplicationIdIsTheNameInTheApplicationGroup) {
  // Many refused cases differ from an accepted one in a single detail. "org.recorder" has two
  // elements and is refused, while "org.a.B" has three and passes; a '-' passes in the last
  // element but not in an earlier one.
  const struct {
    const char* what;
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"a sandbox's file",
       "[Application]\nname=org.example.Recorder\nruntime=runtime/org.freedesktop.Platform/"
       "x86_64/23.08\n\n[Instance]\ninstance-id=123\n",
       "org.example.Recorder"},
      {"spaces around the equals sign", "[Application]\n name = org.example.App \n",
       "org.example.App"},
      {"comments and other groups first",
       "# written by flatpak\n[Context]\nname=org.example.Wrong\n[Application]\nname=org.a.B\n",
       "org.a.B"},
      {"empty", "", std::nullopt},
      {"no [Application] group", "[Instance]\nname=org.example.App\n", std::nullopt},
      {"a key that only starts with name", "[Application]\nnames=org.example.App\n", std::nullopt},
      {"a group header with more to it", "[Application ]\nname=org.example.App\n", std::nullopt},
      {"not an application id: one element", "[Application]\nname=recorder\n", std::nullopt},
      {"not an application id: two elements", "[Application]\nname=org.recorder\n", std::nullopt},
      {"a '-' in the last element", "[Application]\nname=org.example.my-app\n",
       "org.example.my-app"},
      {"not an application id: a '-' before the last element",
       "[Application]\nname=org.my-example.App\n", std::nullopt},
      {"not an application id: a letter beyond ASCII", "[Application]\nname=org.\xE9xample.App\n",
       std::nullopt},
      {"not an application id: an empty element", "[Application]\nname=org..App\n", std::nullopt},
      {"not an application id: an element that starts with a digit",
       "[Application]\nname=org.1example.App\n", std::nullopt},
      {"not an application id: a slash", "[Application]\nname=org.example/App\n", std::nullopt},
      {"no line end at the end", "[Application]\nname=org.example.App", "org.example.App"},
      {"carriage returns", "[Application]\r\nname=org.example.App\r\n", "org.example.App"},
  };
  for (const auto& c : cases) {
    // Comparing the optionals checks both whether an id was found and its text.
    EXPECT_EQ(flatpakApplicationID(c.text), c.id) << c.what;
  }
}

TEST(FlatpakInfo, TheInstanceAndItsRecordOnTheHost) {
  EXPECT_EQ(flatpakInstanceID("[Instance]\ninstance-id=1234567\n"), "1234567");
  // The key counts only inside its own group, as does the application's name.
  EXPECT_EQ(flatpakInstanceID("[Application]\ninstance-id=1234567\n"), std::nullopt);
  // Right group and key, but dots and slashes do not make an instance id.
  EXPECT_EQ(flatpakInstanceID("[Instance]\ninstance-id=../../etc\n"), std::nullopt);
  // The number is found with or without space after the colon and with other keys beside it.
  EXPECT_EQ(bubblewrapChildPID("{\n    \"child-pid\": 4242,\n    \"pid-namespace\": 1\n}"), 4242);
  EXPECT_EQ(bubblewrapChildPID("{\"child-pid\":17}"), 17);
  // A negative number is no process id, and below, the key "pid" is not taken for "child-pid".
  EXPECT_EQ(bubblewrapChildPID("{\"child-pid\": -3}"), std::nullopt);
  EXPECT_EQ(bubblewrapChildPID("{\"pid\": 3}"), std::nullopt);
}

TEST(FlatpakInfo, AProcessOutsideASandboxHasNoApplicationId) {
  // Holds only where the tests themselves run outside a Flatpak sandbox.
  EXPECT_EQ(sandboxApplicationID(static_cast<std::int32_t>(::getpid()), "/run/user/0"),
            std::nullopt);
  // No process has this id, so a failed lookup also gives nullopt.
  EXPECT_EQ(sandboxApplicationID(-1, "/run/user/0"), std::nullopt);
}

}  // namespace
}  // namespace micwho::platform
