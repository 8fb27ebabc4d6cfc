# The live suites again, in a Debian 13 system against the servers that
# desktops run today (PipeWire 1.4, WirePlumber 0.5, pipewire-pulse and
# PulseAudio 17; see debian13), with micwho and the test binaries built here.
# Only the portable build runs there: a sanitized one needs this system's
# sanitizer runtime.
set(MICWHO_DEBIAN13_CACHE /var/cache/micwho CACHE PATH
  "Where the live tests keep their Debian 13 system between runs (and clones)")
set(debian13 ${CMAKE_CURRENT_SOURCE_DIR}/debian13)
set(debian13_state /tmp/micwho-${build_id}-debian13)
# Debian 13's python3 runs the tests, as the desktop user where they need it.
set(in_debian13 ${debian13} run ${debian13_state})
set(as_debian13_user ${in_debian13} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/as_desktop_user.py
  ${desktop_user} /usr/bin/python3)

add_test(NAME live13.up
  COMMAND ${debian13} up ${debian13_state} ${MICWHO_DEBIAN13_CACHE} ${desktop_user}
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME live13.down COMMAND ${debian13} down ${debian13_state})
# The first run makes the system (about a minute here).
set_tests_properties(live13.up PROPERTIES
  FIXTURES_SETUP debian13
  FIXTURES_REQUIRED desktop_user
  TIMEOUT 1500)
set_tests_properties(live13.down PROPERTIES FIXTURES_CLEANUP debian13)

# SERVER's fixture in Debian 13, and the tests that need it, each named after
# its program: a python3 PROGRAM.py in this folder, run as the desktop user
# (or as root, given as root:PROGRAM.py), or a test binary of this build,
# run as root. micwho_reconnect_test restarts the server, so it comes last.
function(add_debian13_suite server)
  set(runtime /tmp/micwho-${build_id}-${server}13)
  set(fixture ${server}13)
  add_test(NAME live13.${server}.start
    COMMAND ${in_debian13} ${PROJECT_SOURCE_DIR}/scripts/sound-server start ${server} ${runtime}
      ${desktop_user})
  add_test(NAME live13.${server}.stop
    COMMAND ${in_debian13} ${PROJECT_SOURCE_DIR}/scripts/sound-server stop ${runtime})
  # The servers that the tests start beside it, should they not stop them.
  set(stops live13.${server}.stop)
  foreach(beside uninspectable filtering)
    add_test(NAME live13.${server}.stop_${beside}
      COMMAND ${in_debian13} ${PROJECT_SOURCE_DIR}/scripts/sound-server stop ${runtime}-${beside})
    list(APPEND stops live13.${server}.stop_${beside})
  endforeach()
  set_tests_properties(live13.${server}.start PROPERTIES
    FIXTURES_SETUP ${fixture} FIXTURES_REQUIRED debian13 SKIP_RETURN_CODE 77 TIMEOUT 60)
  set_tests_properties(${stops} PROPERTIES
    FIXTURES_CLEANUP ${fixture} FIXTURES_REQUIRED debian13 SKIP_RETURN_CODE 77)
  # The binaries the Debian 12 suites are given (live_binaries), and the few
  # that only some of them need.
  set(environment "MICWHO_DESKTOP_USER=${desktop_user};MICWHO_LIVE_SERVER=${server};MICWHO_LIVE_RUNTIME=${runtime};${live_binaries};MICWHO_REUSE_PID=$<TARGET_FILE:reuse-pid>;MICWHO_EXAMPLE_CPP=$<TARGET_FILE:watch-changes>;MICWHO_SOUND_SERVER=${PROJECT_SOURCE_DIR}/scripts/sound-server")
  set(earlier)
  foreach(test ${ARGN})
    string(REPLACE ":" ";" test ${test})
    list(GET test -1 program)
    list(GET test 0 runs_as)
    if(program MATCHES "\\.py$")
      string(REGEX REPLACE "^(test_)?(.*)\\.py$" "\\2" suffix ${program})
      if(runs_as STREQUAL root)
        set(command ${in_debian13} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/${program})
      else()
        set(command ${as_debian13_user} ${CMAKE_CURRENT_SOURCE_DIR}/${program})
      endif()
      set(test_environment "${environment}")
    else()
      string(REGEX REPLACE "^micwho_(.*)_test$" "\\1" suffix ${program})
      set(command ${in_debian13} $<TARGET_FILE:${program}>)
      set(test_environment "${environment};XDG_RUNTIME_DIR=${runtime};PULSE_SERVER=unix:${runtime}/pulse/native")
    endif()
    set(name live13.${server})
    if(NOT suffix MATCHES "^(live_server|native_graph)$")
      string(APPEND name .${suffix})
    endif()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED "debian13;${fixture}"
      SKIP_RETURN_CODE 77
      TIMEOUT 480
      RESOURCE_LOCK sound_server
      ENVIRONMENT "${test_environment}")
    if(program STREQUAL micwho_reconnect_test)
      set_tests_properties(${name} PROPERTIES DEPENDS "${earlier}")
    endif()
    list(APPEND earlier ${name})
  endforeach()
endfunction()

set(server_binaries micwho_changes_beside_test micwho_events_around_a_read_test
  micwho_reconnect_test)
add_debian13_suite(pulseaudio live_server.py test_examples.py root:test_other_user.py
  root:test_container.py ${server_binaries})
add_debian13_suite(pipewire live_server.py test_examples.py root:test_other_user.py
  root:test_container.py root:test_pid_reuse.py ${server_binaries})
add_debian13_suite(pipewire-native native_graph.py)
