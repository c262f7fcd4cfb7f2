# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Shared by the cross toolchain files: Debian's cross compilers for
# TARVELIN_CROSS_TRIPLE (g++-<arch>-linux-gnu), the target's libraries from
# its sysroot (/usr/<triple>) or from Debian's multiarch directories, and
# qemu-user to run what is built (tests, and the programs the end-to-end
# tests start). GoogleTest is built for the target from Debian's sources.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TARVELIN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARVELIN_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TARVELIN_CROSS_TRIPLE})

set(CMAKE_FIND_ROOT_PATH /usr/${TARVELIN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Multiarch libraries (apt-get install libfoo-dev:<arch>) and their .pc files.
list(APPEND CMAKE_LIBRARY_PATH /usr/lib/${TARVELIN_CROSS_TRIPLE})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TARVELIN_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVELIN_QEMU} -L /usr/${TARVELIN_CROSS_TRIPLE})
set(TARVELIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build the tests with")
