# Settings that keep the build, the link and the test run quick and the compiler cache shared.

# Debug information names the paths below the source folder relative to it, so that the same
# source compiled in two checkouts gives the same object and the compiler cache (ccache with
# CCACHE_BASEDIR) serves one checkout from another's compiles.
add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)

# lld links the large sanitized test executables several times faster than the default linker;
# scripts/setup installs it, and without it the default linker is used.
option(ZQ_USE_LLD "Link with lld where the compiler accepts -fuse-ld=lld" ON)
if(ZQ_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ZQ_HAVE_LLD)
  if(ZQ_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# ccache, when installed (scripts/setup installs it), caches every compile. CCACHE_BASEDIR at the
# source folder makes the paths it hashes relative, so a second clone, a branch switch or CI
# reuses what an earlier build compiled; the working folder is left out of the hash because the
# prefix map above already takes it out of the objects. ZQ_USE_CCACHE=OFF compiles without it.
option(ZQ_USE_CCACHE "Compile through ccache when it is installed" ON)
if(ZQ_USE_CCACHE)
  find_program(ZQ_CCACHE_PROGRAM ccache)
  if(ZQ_CCACHE_PROGRAM)
    set(zq_ccache_launcher
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${ZQ_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${zq_ccache_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${zq_ccache_launcher})
  endif()
endif()
