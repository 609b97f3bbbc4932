# Cross build for 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu); the tests
# run under qemu's user-mode emulator (qemu-user-static). They link against the cross compiler's
# sysroot, and with LAPACK from Debian's arm64 packages installed beside the host's (multiarch);
# those bring the target's own C library, so the emulator takes every library from there
# (the root, -L /): a dynamic loader from one glibc build with the C library of another fails as
# soon as a thread starts.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /)
# The cross compiler's sysroot, and the root itself for the target's libraries that Debian installs
# beside the host's (liblapack-dev:arm64 in /usr/lib/aarch64-linux-gnu).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
