#pragma once

namespace micwho::testing {

// `windows-checks sessions`: the WASAPI sessions and their change events over
// an audio engine of the check's own (session_checks.cpp).
int checkSessions();

}  // namespace micwho::testing
