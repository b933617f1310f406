# The target's libraries as Debian's multiarch packages lay them out
# (/usr/lib/TRIPLET, its headers in /usr/include and /usr/include/TRIPLET),
# and never the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE ${VARNEL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${VARNEL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/i386-linux-gnu /usr/lib32 /usr/lib64)
list(REMOVE_ITEM CMAKE_IGNORE_PATH /usr/lib/${VARNEL_TRIPLET})
# Tests are listed when they run, under the emulator's binfmt rule: the
# build cannot run what it links.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
