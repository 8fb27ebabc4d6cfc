# Cross-builds micwho for Linux on arm64 with Debian's cross toolchain
# (g++-aarch64-linux-gnu) against Debian's arm64 libraries
# (dpkg --add-architecture arm64; libpulse-dev:arm64, libpipewire-0.3-dev:arm64):
#
#   cmake -S . -B build/arm64 --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
# pkg-config finds the arm64 packages' .pc files, and no host ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
