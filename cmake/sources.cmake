# The program sources, shared by both configurations. A file that holds a
# program's WinMain is named *_main.cpp and belongs to that program only.
file(GLOB VEK_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/shell/*.cpp
  ${CMAKE_SOURCE_DIR}/web/*.cpp
  ${CMAKE_SOURCE_DIR}/tftp/*.cpp
  ${CMAKE_SOURCE_DIR}/locate/*.cpp
  ${CMAKE_SOURCE_DIR}/flashwiz/*.cpp)
list(FILTER VEK_CORE_SOURCES EXCLUDE REGEX "_main\\.cpp$")
set(VEK_RESCUEWIZ_MAIN ${CMAKE_SOURCE_DIR}/shell/rescuewiz_main.cpp)
set(VEK_FLASHWIZ_MAIN ${CMAKE_SOURCE_DIR}/flashwiz/flashwiz_main.cpp)
set(VEK_INCLUDE_DIRS ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/resources)

# The platform conformance tests that use Win32 names only: the unit tests run
# them over our layer on Linux, the Windows build as conformance_tests.exe.
set(VEK_WIN32_CONFORMANCE_TESTS
  ${CMAKE_SOURCE_DIR}/tests/platform/test_crt.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/test_dialogs.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/test_kernel.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/test_resources.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/test_winsock.cpp)
