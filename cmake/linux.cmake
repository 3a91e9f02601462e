# Linux configuration: tools, generated inputs, resources, the programs over
# our platform layer, the test build and the tests; then the Windows build.
include(${CMAKE_SOURCE_DIR}/cmake/sources.cmake)

add_compile_options(-Wall -Wextra)
option(VEK_SANITIZE "Build the test build and unit tests with sanitizers (VEK_SANITIZERS)" ON)
set(VEK_SANITIZERS "address,undefined" CACHE STRING
    "Sanitizers of the test build and unit tests; \"thread\" makes the TSan build (tests/tsan/run.sh)")
option(VEK_WINDOWS "Also cross-build the Windows programs with MinGW-w64" ON)
option(VEK_TESTS "Build the unit tests" ON)

set(RESCUEWIZ_IMAGE "" CACHE FILEPATH "Firmware image embedded in rescuewiz (empty: the generated default)")
set(FLASHWIZ_IMAGE "" CACHE FILEPATH "Target image embedded in flashwiz (empty: the generated default)")
set(FLASHWIZ_TRANSITION_IMAGE "" CACHE FILEPATH "Transition image of a two-stage flashwiz (start stage 0 only)")
set(FLASHWIZ_START_STAGE 1 CACHE STRING "Start value of flashwiz's stage flag: 1 target (one stage), 0 transition")

# What a release (tools/release.sh) tells about each Windows program: the
# firmware it carries, added to its FileDescription, and the name it ships
# under, its OriginalFilename (<name>-x64.exe, <name>-x86.exe). Empty: the
# program's own description and name.
foreach(prog RESCUEWIZ FLASHWIZ)
  string(TOLOWER ${prog} name)
  set(${prog}_FIRMWARE_DESCRIPTION "" CACHE STRING
      "Added to ${name}.exe's FileDescription, e.g. \"for VEK9400, firmware 2.0.13(GW)\"")
  set(${prog}_RELEASE_NAME "" CACHE STRING
      "Release file name of ${name}.exe before -<x64|x86>.exe, e.g. ${name}-VEK9400-2.0.13-GW")
endforeach()

# A reproducible build: the same sources give the same bytes wherever the
# tree lies and whenever it is built. The Windows programs' time stamp is
# this time (seconds since 1970: the last commit's, as tools/release.sh
# gives it) instead of the build's, and file names in the code (debug
# information, __FILE__) are written relative to the tree. Empty: neither.
set(VEK_SOURCE_DATE_EPOCH "" CACHE STRING "Time stamp of a reproducible build (empty: an ordinary build)")
if(NOT "${VEK_SOURCE_DATE_EPOCH}" STREQUAL "")  # 0 is a time too
  include(${CMAKE_SOURCE_DIR}/cmake/reproducible.cmake)
endif()

set(GEN ${CMAKE_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${GEN})

# The release texts reach the Windows builds as files they read (windows.cmake),
# not as settings on their command line, which ExternalProject writes into a
# CMake script unquoted: there a text would be run as CMake code. Rewritten
# only when a text changes, so that only then the Windows builds configure anew.
file(MAKE_DIRECTORY ${GEN}/release_texts)
foreach(var RESCUEWIZ_FIRMWARE_DESCRIPTION RESCUEWIZ_RELEASE_NAME FLASHWIZ_FIRMWARE_DESCRIPTION
            FLASHWIZ_RELEASE_NAME)
  file(WRITE ${GEN}/release_texts/${var}.new "${${var}}")
  configure_file(${GEN}/release_texts/${var}.new ${GEN}/release_texts/${var}.txt COPYONLY)
endforeach()
find_program(VEK_WINDRES x86_64-w64-mingw32-windres REQUIRED)

# ---- build tools ----
# vekimage checks an image by the wizards' own header rules, compiled in
# without the platform layer, so that the default image needs nothing else.
add_executable(vekimage ${CMAKE_SOURCE_DIR}/tools/vekimage.cpp ${CMAKE_SOURCE_DIR}/tools/image_file.cpp
               ${CMAKE_SOURCE_DIR}/shell/image_header.cpp)
target_include_directories(vekimage PRIVATE ${CMAKE_SOURCE_DIR})
add_executable(vekicon ${CMAKE_SOURCE_DIR}/tools/vekicon.cpp)

# ---- the default image, generated, never committed ----
add_custom_command(OUTPUT ${GEN}/default_firmware.bin
  COMMAND vekimage generate ${GEN}/default_firmware.bin
  DEPENDS vekimage COMMENT "Generating the default firmware image")

# An image chosen by a setting, else the default; checked, then copied to the
# name its resource script expects.
function(vek_image var outname)
  if(${var})
    set(src ${${var}})
    set(dep ${${var}})
  else()
    set(src ${GEN}/default_firmware.bin)
    set(dep ${GEN}/default_firmware.bin)
  endif()
  add_custom_command(OUTPUT ${GEN}/${outname}
    COMMAND vekimage check ${src}
    COMMAND ${CMAKE_COMMAND} -E copy ${src} ${GEN}/${outname}
    DEPENDS vekimage ${dep} COMMENT "Checking ${var}: ${src}")
endfunction()
vek_image(RESCUEWIZ_IMAGE rescuewiz_firmware.bin)
vek_image(FLASHWIZ_IMAGE flashwiz_firmware.bin)

add_custom_command(OUTPUT ${GEN}/rescuewiz.ico ${GEN}/flashwiz.ico
  COMMAND vekicon rescuewiz ${GEN}/rescuewiz.ico
  COMMAND vekicon flashwiz ${GEN}/flashwiz.ico
  DEPENDS vekicon COMMENT "Drawing the program icons")

# The shipped programs parse what the LAN sends them, so they are built with
# the hardening Debian gives its own packages: stack canaries, fortified
# string and print calls, stack clash probes, control-flow protection,
# format strings that cannot come from data, a position-independent
# executable (ASLR) and full RELRO (the GOT read-only once the program runs).
# Fortified calls check only under optimisation: a build type that gives none
# (Debug, or none at all) gets -O2 for the shipped variant; the test build
# keeps its flags, since fortify and ASan get in each other's way.
include(CheckCXXCompilerFlag)
set(VEK_HARDEN_COMPILE -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2
    -Wformat -Werror=format-security -fPIE)
set(VEK_HARDEN_LINK -pie -Wl,-z,relro -Wl,-z,now)
# Only some architectures have these two (x86 both).
set(VEK_HARDEN_CF)
check_cxx_compiler_flag(-fcf-protection VEK_HAVE_CF_PROTECTION)
if(VEK_HAVE_CF_PROTECTION)
  set(VEK_HARDEN_CF -fcf-protection)
endif()
check_cxx_compiler_flag(-fstack-clash-protection VEK_HAVE_STACK_CLASH_PROTECTION)
if(VEK_HAVE_STACK_CLASH_PROTECTION)
  list(APPEND VEK_HARDEN_COMPILE -fstack-clash-protection)
endif()
list(APPEND VEK_HARDEN_COMPILE ${VEK_HARDEN_CF})
string(TOUPPER "${CMAKE_BUILD_TYPE}" vek_build_type)
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${vek_build_type}}" MATCHES "-O[1-3sgz]|-Ofast")
  list(APPEND VEK_HARDEN_COMPILE -O2)
endif()

# ---- resources: one windres run per program gives the .res both builds use ----
set(FLASHWIZ_RC_DEFS -DVEK_START_STAGE=${FLASHWIZ_START_STAGE})
set(FLASHWIZ_EXTRA_DEPS)
if(FLASHWIZ_START_STAGE STREQUAL "0")
  if(NOT FLASHWIZ_TRANSITION_IMAGE)
    message(FATAL_ERROR "FLASHWIZ_START_STAGE=0 needs FLASHWIZ_TRANSITION_IMAGE")
  endif()
  vek_image(FLASHWIZ_TRANSITION_IMAGE flashwiz_transition.bin)
  list(APPEND FLASHWIZ_RC_DEFS -DVEK_TRANSITION_IMAGE)
  list(APPEND FLASHWIZ_EXTRA_DEPS ${GEN}/flashwiz_transition.bin)
endif()

function(vek_resources name defs extra_deps)
  file(GLOB rc_inputs ${CMAKE_SOURCE_DIR}/resources/*)
  add_custom_command(OUTPUT ${GEN}/${name}.res
    COMMAND ${VEK_WINDRES} ${defs} -I ${CMAKE_SOURCE_DIR}/resources -I ${GEN}
            --include-dir ${GEN} -O res
            -i ${CMAKE_SOURCE_DIR}/resources/${name}.rc -o ${GEN}/${name}.res
    WORKING_DIRECTORY ${GEN}
    DEPENDS ${rc_inputs} ${GEN}/${name}_firmware.bin ${GEN}/rescuewiz.ico ${GEN}/flashwiz.ico ${extra_deps}
    COMMENT "Compiling ${name}.rc")
  # The Linux programs carry the same compiled resources inside themselves.
  # Data only: under -fcf-protection, <cet.h> marks it as fit for indirect
  # branch tracking and shadow stacks, which the linker keeps for the program
  # only when every object it links says so.
  file(WRITE ${GEN}/${name}_res.S
    "#ifdef __CET__\n#include <cet.h>\n#endif\n"
    ".section .rodata\n.balign 16\n.global vek_resource_data\nvek_resource_data:\n"
    ".incbin \"${GEN}/${name}.res\"\n.global vek_resource_end\nvek_resource_end:\n"
    ".section .note.GNU-stack,\"\",@progbits\n")
  set_source_files_properties(${GEN}/${name}_res.S PROPERTIES OBJECT_DEPENDS ${GEN}/${name}.res)
  add_library(${name}_res OBJECT ${GEN}/${name}_res.S)
  target_compile_options(${name}_res PRIVATE ${VEK_HARDEN_CF})
  add_custom_target(${name}_res_file DEPENDS ${GEN}/${name}.res)
  add_dependencies(${name}_res ${name}_res_file)
endfunction()
vek_resources(rescuewiz "" "")
vek_resources(flashwiz "${FLASHWIZ_RC_DEFS}" "${FLASHWIZ_EXTRA_DEPS}")

# ---- platform layer and program code, in a shipped and a test variant ----
file(GLOB VEK_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/linux/*.cpp)
list(FILTER VEK_PLATFORM_SOURCES EXCLUDE REGEX "entry\\.cpp$")
find_package(Threads REQUIRED)

set(VEK_SAN_FLAGS)
if(VEK_SANITIZE)
  set(VEK_SAN_FLAGS -fsanitize=${VEK_SANITIZERS} -fno-omit-frame-pointer)
endif()

# suffix "" is what ships; "_t" is the test build: fast clock and sanitizers.
function(vek_variant suffix)
  add_library(winplat${suffix} STATIC ${VEK_PLATFORM_SOURCES})
  target_include_directories(winplat${suffix} PUBLIC ${CMAKE_SOURCE_DIR}/platform/linux ${VEK_INCLUDE_DIRS})
  target_link_libraries(winplat${suffix} PUBLIC Threads::Threads)
  add_library(wizcore${suffix} STATIC ${VEK_CORE_SOURCES})
  target_link_libraries(wizcore${suffix} PUBLIC winplat${suffix})
  add_library(winentry${suffix} OBJECT ${CMAKE_SOURCE_DIR}/platform/linux/entry.cpp)
  target_link_libraries(winentry${suffix} PUBLIC winplat${suffix})
  target_compile_definitions(winentry${suffix} PRIVATE VEK_VERSION="${PROJECT_VERSION}")
  if(suffix STREQUAL "_t")
    target_compile_definitions(winplat${suffix} PUBLIC VEK_TEST_CLOCK=1)
    foreach(t winplat${suffix} wizcore${suffix} winentry${suffix})
      target_compile_options(${t} PUBLIC ${VEK_SAN_FLAGS})
      target_link_options(${t} PUBLIC ${VEK_SAN_FLAGS})
    endforeach()
  else()
    foreach(t winplat${suffix} wizcore${suffix} winentry${suffix})
      target_compile_options(${t} PUBLIC ${VEK_HARDEN_COMPILE})
      target_link_options(${t} PUBLIC ${VEK_HARDEN_LINK})
    endforeach()
  endif()
  if(suffix STREQUAL "_t")
    set(flashwiz_exe flashwiz-test)
  else()
    set(flashwiz_exe flashwiz)
  endif()
  foreach(prog rescuewiz flashwiz)
    string(TOUPPER ${prog} PROG)
    if(suffix STREQUAL "_t")
      set(exe ${prog}-test)
    else()
      set(exe ${prog})
    endif()
    add_executable(${exe} ${VEK_${PROG}_MAIN} $<TARGET_OBJECTS:winentry${suffix}> $<TARGET_OBJECTS:${prog}_res>)
    target_link_libraries(${exe} PRIVATE wizcore${suffix})
    # The programs end with exit(0) on every path, as on Windows; entry.cpp
    # turns that into an exit status that tells the outcome.
    target_link_options(${exe} PRIVATE -Wl,--wrap=exit)
  endforeach()
  target_compile_definitions(${flashwiz_exe} PRIVATE VEK_START_STAGE=${FLASHWIZ_START_STAGE})
endfunction()
vek_variant("")
vek_variant("_t")

# What the programs make of an image (model in each table, version), for
# tools/release.sh: the shipped code's own tables and header reader.
add_executable(vekimageinfo ${CMAKE_SOURCE_DIR}/tools/vekimageinfo.cpp ${CMAKE_SOURCE_DIR}/tools/image_file.cpp)
target_link_libraries(vekimageinfo PRIVATE wizcore)

# cmake --install: the shipped programs and their manual pages (the test
# build stays in the build tree).
include(GNUInstallDirs)
install(TARGETS rescuewiz flashwiz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/rescuewiz.1 ${CMAKE_SOURCE_DIR}/docs/man/flashwiz.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- the device simulator ----
file(GLOB VEK_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/vekdevice/*.cpp)
if(VEK_SIM_SOURCES)
  find_package(OpenSSL REQUIRED)
  add_executable(vekdevice ${VEK_SIM_SOURCES})
  target_link_libraries(vekdevice PRIVATE OpenSSL::Crypto Threads::Threads)
endif()

# ---- the TFTP benchmark's programs (bench/run.sh) ----
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()

# ---- tests ----
if(VEK_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()

# ---- the Windows programs, from the same sources and the same .res ----
# build/windows: 64-bit, with the test programs; build/windows32: 32-bit.
if(VEK_WINDOWS)
  include(ExternalProject)
  function(vek_windows_build name toolchain)
    ExternalProject_Add(${name}
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/${toolchain}
                 -DVEK_GEN_DIR=${GEN} -DCMAKE_BUILD_TYPE=Release
                 -DFLASHWIZ_START_STAGE=${FLASHWIZ_START_STAGE}
                 -DVEK_COMMON_CONTROLS_6=${VEK_COMMON_CONTROLS_6}
                 ${ARGN}
      CMAKE_CACHE_ARGS -DVEK_SOURCE_DATE_EPOCH:STRING=${VEK_SOURCE_DATE_EPOCH}
      BUILD_ALWAYS ON
      INSTALL_COMMAND ""
      DEPENDS rescuewiz_res_file flashwiz_res_file)
  endfunction()
  # The driver and conformance tests serve the tests only.
  vek_windows_build(windows mingw-w64.cmake -DVEK_WIN_TEST_PROGRAMS=${VEK_TESTS})
  vek_windows_build(windows32 mingw-w64-i686.cmake -DVEK_WIN_TEST_PROGRAMS=OFF)
endif()
