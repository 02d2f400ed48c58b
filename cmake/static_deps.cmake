# Start-up of the release binary. Every shared library the dynamic loader maps
# at start costs the binary time on each run (mapping, symbol look-ups,
# relocations, the library's own initialisers), so a release build links what
# Debian also ships as a static archive into the binary itself. Debug and
# sanitizer builds (the tests) keep linking the shared libraries.
# libcurl stays out of this: base/httpx opens it at first use.
include(CheckLinkerFlag)

if(NOT DEFINED ZARN_STATIC_DEPS_DEFAULT)
  set(ZARN_STATIC_DEPS_DEFAULT OFF)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT ZARN_SANITIZE)
    set(ZARN_STATIC_DEPS_DEFAULT ON)
  endif()
endif()
option(ZARN_STATIC_DEPS "Link Debian's static archives of the dependencies into zarncli"
       ${ZARN_STATIC_DEPS_DEFAULT})

# The static archive beside a shared library (libfoo.so.1.2 -> libfoo.a), or
# nothing when Debian does not ship one.
function(zarn_static_archive_of out path)
  set(${out} "" PARENT_SCOPE)
  if(NOT path MATCHES "\\.so(\\.[0-9.]+)?$")
    return()
  endif()
  get_filename_component(dir "${path}" DIRECTORY)
  get_filename_component(name "${path}" NAME)
  string(REGEX REPLACE "\\.so(\\.[0-9.]+)?$" ".a" archive "${name}")
  if(EXISTS "${dir}/${archive}")
    set(${out} "${dir}/${archive}" PARENT_SCOPE)
  endif()
endfunction()

# zarn_link_static(<imported target> [DEPS <what the archive itself needs>])
# Points an imported library at its static archive, for every configuration
# it was imported with, and adds what the archive's objects need from other
# libraries (a shared library carries that itself; an archive does not).
function(zarn_link_static target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT ZARN_STATIC_DEPS OR NOT TARGET ${target})
    return()
  endif()
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  set(props IMPORTED_LOCATION)
  if(configs)
    foreach(cfg IN LISTS configs)
      string(TOUPPER "${cfg}" cfg)
      list(APPEND props IMPORTED_LOCATION_${cfg})
    endforeach()
  endif()
  set(changed OFF)
  foreach(prop IN LISTS props)
    get_target_property(path ${target} ${prop})
    if(path)
      zarn_static_archive_of(archive "${path}")
      if(archive)
        set_target_properties(${target} PROPERTIES ${prop} "${archive}")
        set(changed ON)
      endif()
    endif()
  endforeach()
  if(changed)
    if(ARG_DEPS)
      set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${ARG_DEPS})
    endif()
    message(STATUS "zarncli links ${target} statically")
  endif()
endfunction()

# The same for an imported target that pkg-config made: it names its
# libraries by path in INTERFACE_LINK_LIBRARIES, not as an imported location.
function(zarn_link_static_pkg target)
  if(NOT ZARN_STATIC_DEPS OR NOT TARGET ${target})
    return()
  endif()
  get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  set(out "")
  set(changed OFF)
  foreach(lib IN LISTS libs)
    zarn_static_archive_of(archive "${lib}")
    if(archive)
      list(APPEND out "${archive}")
      set(changed ON)
    else()
      list(APPEND out "${lib}")
    endif()
  endforeach()
  if(changed)
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${out};Threads::Threads")
    message(STATUS "zarncli links ${target} statically")
  endif()
endfunction()

# fmt has no static archive in Debian; its header-only form compiles the few
# functions the binary uses into it, so libfmt.so is not loaded.
function(zarn_fmt_header_only)
  if(ZARN_STATIC_DEPS AND TARGET fmt::fmt)
    set_property(TARGET fmt::fmt APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
    message(STATUS "zarncli uses fmt in its header-only form")
  endif()
endfunction()

# Start-up order. Once the loader is done, what a short run costs is mostly
# page faults on the executable image (about 15-20 us each here), not
# instructions: the kernel maps the image's file pages 64 KB at a time around
# the faulting address, so code and data that a run touches cost one fault per
# 64 KB window they are spread over. Every function and object goes into a
# section of its own, and ld.lld places those that start-up, `config list` and
# a signed call touch (cmake/startup/order.txt) side by side at the front of
# their output sections. Only where ld.lld is installed; GNU ld keeps the
# usual layout.
set(ZARN_STARTUP_ORDER_FILE ${CMAKE_CURRENT_LIST_DIR}/startup/order.txt)
set(ZARN_STARTUP_ORDER OFF)
if(ZARN_STATIC_DEPS)
  check_linker_flag(CXX "-fuse-ld=lld;LINKER:--symbol-ordering-file=${ZARN_STARTUP_ORDER_FILE}"
                    ZARN_HAVE_LLD_ORDERING)
  if(ZARN_HAVE_LLD_ORDERING)
    set(ZARN_STARTUP_ORDER ON)
    add_compile_options(-ffunction-sections -fdata-sections)
  endif()
endif()

# Link options of the zarncli executable alone.
function(zarn_startup_link_options target)
  if(NOT ZARN_STATIC_DEPS)
    return()
  endif()
  # Drop shared libraries nothing in the binary uses, and store the
  # position-independent relocations in the compact form, which the loader
  # applies in a fraction of the time.
  target_link_options(${target} PRIVATE LINKER:--as-needed LINKER:-O1)
  # The C++ runtime itself: loading and relocating libstdc++.so costs more
  # than all the rest of a start. Only sound while no C++ shared library is
  # linked (it would bring a second copy of the runtime).
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  add_custom_command(TARGET ${target} POST_BUILD VERBATIM
    COMMAND sh -c "if ldd \"$1\" | grep -q 'libstdc++'; then echo \"$1: a shared C++ library loads libstdc++.so beside the static C++ runtime; link it statically or drop -static-libstdc++\" >&2; exit 1; fi"
            sh $<TARGET_FILE:${target}>)
  # The maths library on demand: the binary defines the few maths functions
  # it calls and opens the library on the first call (see
  # base/core/libm_on_demand.cc), so --as-needed leaves it out of every start.
  set(libm_on_demand ${CMAKE_SOURCE_DIR}/base/core/libm_on_demand.cc)
  target_sources(${target} PRIVATE ${libm_on_demand})
  set_source_files_properties(${libm_on_demand} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  add_custom_command(TARGET ${target} POST_BUILD VERBATIM
    COMMAND sh -c "if ldd \"$1\" | grep -q 'libm\\.so'; then echo \"$1: loads libm.so at start; forward the maths functions it now calls (nm -D --undefined-only) in base/core/libm_on_demand.cc\" >&2; exit 1; fi"
            sh $<TARGET_FILE:${target}>)
  # No handlers registered for the exit: main leaves through _exit, which
  # runs none (see main.cc).
  target_link_options(${target} PRIVATE LINKER:--wrap=__cxa_atexit)
  # A fixed load address: the static archives bring some 22,000 relative
  # relocations (libcrypto's and protobuf's tables), which the loader would
  # otherwise apply on every start; with them resolved at link time a start
  # takes about two thirds of the time. The executable image loses address
  # randomisation (as a command-line tool built the usual way for this
  # platform does); its libraries, heap and stack keep it.
  target_link_options(${target} PRIVATE -no-pie)
  # libprotobuf registers its own schema files with the generated pool in
  # every process, about half a million instructions, though only the
  # data-plane commands use a schema at all. In the 3.21 releases the
  # generated accessors register a file, imports first, on first use (what
  # our own schema files rely on, see lazy_descriptors.cmake), so the link
  # drops those two start-up registrations; other releases keep them.
  set(scripts "")
  if(DEFINED Protobuf_VERSION AND Protobuf_VERSION VERSION_GREATER_EQUAL 3.21 AND Protobuf_VERSION VERSION_LESS 3.22)
    list(APPEND scripts lazy_protobuf_registration.ld)
  endif()
  # libcrypto's processor probe (see the script).
  if(DEFINED OPENSSL_VERSION AND OPENSSL_VERSION VERSION_GREATER_EQUAL 3.0)
    list(APPEND scripts lazy_openssl_cpuid.ld)
  endif()
  # The string literals of the start-up order's runs, in one section of
  # their own: the linker's merged table of literals is ordered by hash,
  # which scatters them over as many 64 KB windows as the table has.
  if(ZARN_STARTUP_ORDER)
    list(APPEND scripts strings.ld)
  endif()
  foreach(name IN LISTS scripts)
    set(script ${CMAKE_SOURCE_DIR}/cmake/startup/${name})
    target_link_options(${target} PRIVATE "LINKER:-T,${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  endforeach()
  if(ZARN_STARTUP_ORDER)
    # Symbols of the list that this build does not have (another release of
    # a library, a function inlined away) are skipped without a word here;
    # the startup_check target counts them, with the link map.
    target_link_options(${target} PRIVATE -fuse-ld=lld
      "LINKER:--symbol-ordering-file=${ZARN_STARTUP_ORDER_FILE}"
      LINKER:--no-warn-symbol-ordering "LINKER:-Map=${CMAKE_BINARY_DIR}/${target}.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZARN_STARTUP_ORDER_FILE})
  else()
    check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" ZARN_HAVE_PACK_RELATIVE_RELOCS)
    if(ZARN_HAVE_PACK_RELATIVE_RELOCS)
      target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
    endif()
  endif()
  zarn_startup_checks(${target})
endfunction()

# `make check-startup` (CI runs it): the start-up files checked against the
# release link (scripts/check_startup.py), and the probe check of
# lazy_openssl_cpuid.ld linked as zarncli is (cmake/startup/README.md).
function(zarn_startup_checks target)
  if(NOT ZARN_STARTUP_ORDER)
    return()
  endif()
  find_program(ZARN_PYTHON3 python3 REQUIRED)
  set(dir ${CMAKE_SOURCE_DIR}/cmake/startup)
  set(commands COMMAND ${ZARN_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/check_startup.py $<TARGET_FILE:${target}>
                       ${CMAKE_BINARY_DIR}/${target}.map ${ZARN_STARTUP_ORDER_FILE} ${dir}/strings.ld)
  set(deps ${target})
  if(DEFINED OPENSSL_VERSION AND OPENSSL_VERSION VERSION_GREATER_EQUAL 3.0)
    add_executable(openssl_cpuid_check EXCLUDE_FROM_ALL ${dir}/openssl_cpuid_check.cc)
    target_link_libraries(openssl_cpuid_check PRIVATE zarn_digest)
    target_link_options(openssl_cpuid_check PRIVATE "LINKER:-T,${dir}/lazy_openssl_cpuid.ld")
    set_property(TARGET openssl_cpuid_check APPEND PROPERTY LINK_DEPENDS ${dir}/lazy_openssl_cpuid.ld)
    list(APPEND commands COMMAND openssl_cpuid_check)
    list(APPEND deps openssl_cpuid_check)
  endif()
  add_custom_target(startup_check ${commands} DEPENDS ${deps} VERBATIM)
endfunction()
