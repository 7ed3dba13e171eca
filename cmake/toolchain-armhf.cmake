# Cross-compiles for 32-bit ARM, hard-float ABI (Debian armhf), with the Debian
# cross toolchain against the :armhf packages of a multiarch system. Programs
# built here run under qemu-user: ctest and gtest_discover_tests prefix them
# with the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QK_TARGET_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${QK_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QK_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QK_TARGET_TRIPLET})
# GCC notes on ARM that argument passing changed in GCC 7.1; everything here is
# built with one compiler, so the note says nothing.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# The emulated programs take the target's loader and C library from the
# multiarch root (libc6:armhf, which the :armhf -dev packages bring), not from
# the cross toolchain's copy under /usr/${QK_TARGET_TRIPLET}: that copy can be
# an older build than libc6:armhf, and a loader of one build with the C
# library of another crashes in pthread_create.
find_program(QK_QEMU_ARM qemu-arm)
if(NOT QK_QEMU_ARM)
  message(FATAL_ERROR "qemu-arm not found: install qemu-user (scripts/cross-armhf does)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QK_QEMU_ARM} -L /)

# pkg-config sees the target's .pc files only, never the build machine's.
# QK_EXTRA_PKG_CONFIG_PATH names stand-ins for -dev packages that cannot be
# installed for two architectures at once.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QK_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
if(QK_EXTRA_PKG_CONFIG_PATH)
  set(ENV{PKG_CONFIG_PATH} ${QK_EXTRA_PKG_CONFIG_PATH})
endif()
