# What every cross toolchain here shares: the target's headers and libraries
# are Debian's under /usr/TRIPLE (the including file names `cross_triple`),
# and pkg-config sees only the target's own there: it would otherwise hand
# the build machine's libraries (PipeWire, D-Bus) to the cross build. (An
# empty PKG_CONFIG_LIBDIR would unset the variable, and so search the host's.)
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${cross_triple}/lib/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
