# Cross-building Ulvane.dll for 64-bit Windows with Debian's mingw-w64 (posix-threads variant,
# so that std::thread and std::mutex come from winpthreads).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_ulvane_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_ulvane_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_ulvane_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_ulvane_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_ulvane_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C99 printf family of the mingw runtime (not msvcrt's), so that formatted numbers in the
# log and the text tables match the Linux build digit for digit. Windows 7 is the oldest
# system the library supports.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -D_WIN32_WINNT=0x0601 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -D_WIN32_WINNT=0x0601 -DUNICODE -D_UNICODE")
# The 64-bit Windows ABI only keeps the stack 16-byte aligned and GCC cannot realign it for
# spilled AVX registers: let the assembler turn aligned vector moves into unaligned ones.
string(APPEND CMAKE_C_FLAGS_INIT " -Wa,-muse-unaligned-vector-move")
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wa,-muse-unaligned-vector-move")
# Everything static: the DLL and the host need no runtime DLLs beyond the system's own.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
