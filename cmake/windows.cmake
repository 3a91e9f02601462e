# Windows configuration, for the architecture of the toolchain file: the two
# .exe files from the .res files that the Linux configuration compiled
# (VEK_GEN_DIR), linked statically so that only system DLLs are imported.
include(${CMAKE_SOURCE_DIR}/cmake/sources.cmake)
if(NOT VEK_GEN_DIR)
  message(FATAL_ERROR "VEK_GEN_DIR must name the folder with rescuewiz.res and flashwiz.res")
endif()

add_compile_options(-Wall -Wextra)
# A reproducible build (VEK_SOURCE_DATE_EPOCH, see linux.cmake). strip, the
# last step of each program, writes the PE time stamp anew: the time it
# runs, or SOURCE_DATE_EPOCH when that is set.
set(VEK_STAMP_TIME)
if(NOT "${VEK_SOURCE_DATE_EPOCH}" STREQUAL "")  # 0 is a time too
  include(${CMAKE_SOURCE_DIR}/cmake/reproducible.cmake)
  set(VEK_STAMP_TIME ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VEK_SOURCE_DATE_EPOCH})
endif()
set(VEK_WIN_LINK -static -static-libgcc -static-libstdc++)
set(VEK_WIN_LIBS ws2_32 comctl32 winmm)

# The programs parse what the LAN sends them. Their code gets stack canaries
# and fortified string and print calls (the checks need optimisation, which
# the Release build of this configuration gives); -fstack-protector-strong at
# the link brings in libssp, statically under -static, so no libssp DLL is
# needed. The image asks the loader for ASLR (with high-entropy addresses on
# 64-bit), DEP and terminal-server awareness: named here rather than left to
# the defaults of the linker, which older binutils did not set.
set(VEK_WIN_HARDEN_COMPILE -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
set(VEK_WIN_HARDEN_LINK -fstack-protector-strong -Wl,--dynamicbase,--nxcompat,--tsaware)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  list(APPEND VEK_WIN_HARDEN_LINK -Wl,--high-entropy-va)
endif()
string(TOUPPER "${CMAKE_BUILD_TYPE}" vek_build_type)
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${vek_build_type}}" MATCHES "-O[1-3sgz]|-Ofast")
  list(APPEND VEK_WIN_HARDEN_COMPILE -O2)
endif()

function(vek_res_object name)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}_res.o
    COMMAND ${CMAKE_RC_COMPILER} -J res -O coff -i ${VEK_GEN_DIR}/${name}.res -o ${CMAKE_BINARY_DIR}/${name}_res.o
    DEPENDS ${VEK_GEN_DIR}/${name}.res
    COMMENT "Converting ${name}.res for the Windows link")
endfunction()
vek_res_object(rescuewiz)
vek_res_object(flashwiz)

add_library(wizcore STATIC ${VEK_CORE_SOURCES})
target_include_directories(wizcore PUBLIC ${CMAKE_SOURCE_DIR}/platform/win32 ${VEK_INCLUDE_DIRS})
target_compile_options(wizcore PRIVATE -g PUBLIC ${VEK_WIN_HARDEN_COMPILE})

# Each program's version resource and manifest (resources/program_info.rc),
# from the names and version in CMakeLists.txt.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  set(VEK_ARCH x86)
  set(VEK_RELEASE_ARCH x86)
else()
  set(VEK_ARCH amd64)
  set(VEK_RELEASE_ARCH x64)
endif()
set(VEK_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(VEK_VERSION_DOTTED "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
if(VEK_COMMON_CONTROLS_6)
  # Version 6 of the common controls draws the controls in the system's
  # visual style. Pictures of the screens under Wine with and without it
  # showed every template intact with it.
  set(VEK_MANIFEST_COMMON_CONTROLS [=[
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
]=])
else()
  set(VEK_MANIFEST_COMMON_CONTROLS "")
endif()

# file_name is the OriginalFilename; firmware, when not empty, follows the
# description in the FileDescription. The manifest keeps the program's own
# description: a firmware's version text is not written for XML.
function(vek_program_info prog description file_name firmware)
  set(VEK_PROGRAM ${prog})
  set(VEK_DESCRIPTION ${description})
  set(VEK_FILE_DESCRIPTION ${description})
  if(firmware)
    string(APPEND VEK_FILE_DESCRIPTION " ${firmware}")
  endif()
  set(VEK_ORIGINAL_FILENAME ${file_name})
  set(VEK_MANIFEST_NAME "${VEK_COMPANY}.VEK.${prog}")
  set(dir ${CMAKE_BINARY_DIR}/${prog}_info)
  configure_file(${CMAKE_SOURCE_DIR}/resources/program_info.h.in ${dir}/program_info.h @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/resources/program.manifest.in ${dir}/program.manifest @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${prog}_info.o
    COMMAND ${CMAKE_RC_COMPILER} -I ${dir} -O coff
            -i ${CMAKE_SOURCE_DIR}/resources/program_info.rc -o ${CMAKE_BINARY_DIR}/${prog}_info.o
    WORKING_DIRECTORY ${dir}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/program_info.rc ${dir}/program_info.h ${dir}/program.manifest
    COMMENT "Compiling the version resource and manifest of ${prog}")
endfunction()

# What a release tells about each program (linux.cmake), read as plain text:
# never evaluated as CMake code. A change to a file configures this build anew.
foreach(var RESCUEWIZ_FIRMWARE_DESCRIPTION RESCUEWIZ_RELEASE_NAME FLASHWIZ_FIRMWARE_DESCRIPTION
            FLASHWIZ_RELEASE_NAME)
  set(${var} "")
  if(EXISTS ${VEK_GEN_DIR}/release_texts/${var}.txt)
    file(READ ${VEK_GEN_DIR}/release_texts/${var}.txt ${var})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEK_GEN_DIR}/release_texts/${var}.txt)
  endif()
endforeach()

# The shipped programs. Their debug information (compiled with -g, and that of
# the static libraries) goes to <program>.debug in the build folder; the .exe
# itself is stripped of it and of its symbol table.
foreach(prog rescuewiz flashwiz)
  string(TOUPPER ${prog} PROG)
  set(file_name ${prog}.exe)
  if(${PROG}_RELEASE_NAME)
    set(file_name "${${PROG}_RELEASE_NAME}-${VEK_RELEASE_ARCH}.exe")
  endif()
  vek_program_info(${prog} "${VEK_${PROG}_DESCRIPTION}" "${file_name}" "${${PROG}_FIRMWARE_DESCRIPTION}")
  add_executable(${prog} WIN32 ${VEK_${PROG}_MAIN} ${CMAKE_BINARY_DIR}/${prog}_res.o
                 ${CMAKE_BINARY_DIR}/${prog}_info.o)
  target_link_libraries(${prog} PRIVATE wizcore ${VEK_WIN_LIBS})
  target_link_options(${prog} PRIVATE ${VEK_WIN_LINK} ${VEK_WIN_HARDEN_LINK})
  target_compile_options(${prog} PRIVATE -g)
  add_custom_command(TARGET ${prog} POST_BUILD
    COMMAND ${VEK_MINGW_PREFIX}-objcopy --only-keep-debug $<TARGET_FILE:${prog}> ${CMAKE_BINARY_DIR}/${prog}.debug
    COMMAND ${VEK_STAMP_TIME} ${VEK_MINGW_PREFIX}-strip --strip-all $<TARGET_FILE:${prog}>
    COMMENT "Moving the debug information of ${prog}.exe to ${prog}.debug")
endforeach()
if(NOT DEFINED FLASHWIZ_START_STAGE)
  set(FLASHWIZ_START_STAGE 1)
endif()
target_compile_definitions(flashwiz PRIVATE VEK_START_STAGE=${FLASHWIZ_START_STAGE})

# The test programs below are built for one architecture only: the 64-bit
# driver drives the 32-bit programs as well.
option(VEK_WIN_TEST_PROGRAMS "Also build windriver.exe and conformance_tests.exe" ON)
if(NOT VEK_WIN_TEST_PROGRAMS)
  return()
endif()

# Drives the Windows programs under Wine from outside (tests only).
file(GLOB VEK_WINDRIVER ${CMAKE_SOURCE_DIR}/tools/windriver/*.cpp)
if(VEK_WINDRIVER)
  add_executable(windriver ${VEK_WINDRIVER})
  target_include_directories(windriver PRIVATE ${CMAKE_SOURCE_DIR}/platform/win32 ${VEK_INCLUDE_DIRS})
  target_link_libraries(windriver PRIVATE user32 comctl32)
  target_link_options(windriver PRIVATE ${VEK_WIN_LINK})
endif()

# The Win32-only platform conformance tests against the real system (run under
# Wine by tests/programs/test_wine_conformance.py), with GoogleTest built from
# its sources for MinGW. Without those sources the programs build as before.
set(VEK_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest sources for the Windows conformance tests")
if(EXISTS ${VEK_GTEST_SOURCE}/src/gtest-all.cc)
  add_library(wingtest STATIC ${VEK_GTEST_SOURCE}/src/gtest-all.cc ${VEK_GTEST_SOURCE}/src/gtest_main.cc)
  target_include_directories(wingtest SYSTEM PUBLIC ${VEK_GTEST_SOURCE}/include)
  target_include_directories(wingtest PRIVATE ${VEK_GTEST_SOURCE})
  # With the programs' manifest, so that the dialog tests meet the same
  # versions of the controls as the programs do.
  vek_program_info(conformance_tests "VEK platform conformance tests" conformance_tests.exe "")
  add_executable(conformance_tests ${VEK_WIN32_CONFORMANCE_TESTS} ${CMAKE_BINARY_DIR}/rescuewiz_res.o
                 ${CMAKE_BINARY_DIR}/conformance_tests_info.o)
  target_include_directories(conformance_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform/win32 ${VEK_INCLUDE_DIRS}
                             ${CMAKE_SOURCE_DIR}/tests/platform)
  target_link_libraries(conformance_tests PRIVATE wingtest ${VEK_WIN_LIBS} user32)
  target_link_options(conformance_tests PRIVATE ${VEK_WIN_LINK})
else()
  message(STATUS "No GoogleTest sources in ${VEK_GTEST_SOURCE}: conformance_tests.exe is not built")
endif()
