# Imported targets for the third-party libraries, all from Debian packages
# (scripts/install-deps). Each library is included by exactly one adapter file.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Boost REQUIRED)

function(zel_import name lib header_dir)
  find_library(${name}_LIBRARY NAMES ${lib} PATHS ${ARGN} REQUIRED)
  add_library(zel_dep_${name} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(zel_dep_${name} PROPERTIES IMPORTED_LOCATION ${${name}_LIBRARY})
  if(header_dir)
    set_target_properties(zel_dep_${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${header_dir})
  endif()
  add_library(dep::${name} ALIAS zel_dep_${name})
endfunction()

zel_import(metis metis "")
zel_import(triangle triangle "")
zel_import(glu GLU "")
zel_import(nglib nglib /usr/include/netgen /usr/lib/x86_64-linux-gnu/netgen)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
add_library(dep::tinyxml ALIAS PkgConfig::TINYXML)

if(ZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
