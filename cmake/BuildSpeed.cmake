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
