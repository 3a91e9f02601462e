# Windows configuration: the two .exe files from the .res files that the
# Linux configuration compiled (VEK_GEN_DIR), linked statically so that only
# system DLLs are imported.
include(${CMAKE_SOURCE_DIR}/cmake/sources.cmake)
if(NOT VEK_GEN_DIR)
  message(FATAL_ERROR "VEK_GEN_DIR must name the folder with rescuewiz.res and flashwiz.res")
endif()

add_compile_options(-Wall -Wextra)
set(VEK_WIN_LINK -static -static-libgcc -static-libstdc++)
set(VEK_WIN_LIBS ws2_32 comctl32 winmm)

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

foreach(prog rescuewiz flashwiz)
  string(TOUPPER ${prog} PROG)
  add_executable(${prog} WIN32 ${VEK_${PROG}_MAIN} ${CMAKE_BINARY_DIR}/${prog}_res.o)
  target_link_libraries(${prog} PRIVATE wizcore ${VEK_WIN_LIBS})
  target_link_options(${prog} PRIVATE ${VEK_WIN_LINK})
endforeach()
if(NOT DEFINED FLASHWIZ_START_STAGE)
  set(FLASHWIZ_START_STAGE 1)
endif()
target_compile_definitions(flashwiz PRIVATE VEK_START_STAGE=${FLASHWIZ_START_STAGE})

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
  add_executable(conformance_tests ${VEK_WIN32_CONFORMANCE_TESTS} ${CMAKE_BINARY_DIR}/rescuewiz_res.o)
  target_include_directories(conformance_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform/win32 ${VEK_INCLUDE_DIRS}
                             ${CMAKE_SOURCE_DIR}/tests/platform)
  target_link_libraries(conformance_tests PRIVATE wingtest ${VEK_WIN_LIBS} user32)
  target_link_options(conformance_tests PRIVATE ${VEK_WIN_LINK})
else()
  message(STATUS "No GoogleTest sources in ${VEK_GTEST_SOURCE}: conformance_tests.exe is not built")
endif()
