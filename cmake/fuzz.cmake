# Fuzz configuration (VEK_FUZZ=ON, clang; tests/fuzz/run.sh makes it in
# build-fuzz): the program sources over the Linux layer, instrumented for
# libFuzzer and checked by ASan and UBSan, and one libFuzzer program per
# tests/fuzz/fuzz_*.cpp. No resources, images or tests: the targets need none.
include(${CMAKE_SOURCE_DIR}/cmake/sources.cmake)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang: CXX=clang++ (tests/fuzz/run.sh sets it)")
endif()

add_compile_options(-Wall -Wextra -g -O1)
# Every UBSan finding stops the run like an ASan one, so a fuzzer reports it.
set(VEK_FUZZ_SAN -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

file(GLOB VEK_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/linux/*.cpp)
list(FILTER VEK_PLATFORM_SOURCES EXCLUDE REGEX "entry\\.cpp$")
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(fuzzcore STATIC ${VEK_PLATFORM_SOURCES} ${VEK_CORE_SOURCES})
target_include_directories(fuzzcore PUBLIC ${CMAKE_SOURCE_DIR}/platform/linux ${VEK_INCLUDE_DIRS})
target_compile_options(fuzzcore PUBLIC ${VEK_FUZZ_SAN} -fsanitize=fuzzer-no-link)
target_link_options(fuzzcore PUBLIC ${VEK_FUZZ_SAN})
target_link_libraries(fuzzcore PUBLIC Threads::Threads)

file(GLOB VEK_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
foreach(src ${VEK_FUZZ_TARGETS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
  target_link_libraries(${name} PRIVATE fuzzcore OpenSSL::Crypto)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endforeach()
