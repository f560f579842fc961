# Shared build settings and helper functions for every area.

add_compile_options(-Wall -Wextra)
# CI builds with OV_WERROR=ON so that no warning lands; a user's newer
# compiler with new warnings still builds.
option(OV_WERROR "Make every warning an error" OFF)
if(OV_WERROR)
  add_compile_options(-Werror)
endif()
# What every program's --version prints.
add_compile_definitions(OV_VERSION="${PROJECT_VERSION}")

if(SANITIZE)
  message(STATUS "Sanitizers: ${SANITIZE}")
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SANITIZE})
  add_compile_definitions(OV_SANITIZE=1)
  if(SANITIZE MATCHES "thread")
    add_compile_definitions(OV_SANITIZE_THREAD=1)
  endif()
endif()

if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  # Instrument everything for coverage; only the fuzz targets link the fuzzer's main.
  # Undefined behaviour ends the run as a crash does, as in the test builds.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)

# ov_sources(<var> <dir>...): every .cpp/.c of the given directories (non-recursive).
function(ov_sources var)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# ov_simd_sources(<ISA> <file>...): the files of one instruction set, built
# for it. The variant is chosen at run time from the CPU flags; only these
# files may hold instructions beyond the x86-64 baseline (SSE2). This is the
# one way a file gets its instruction set: no per-file -m flags, target
# attributes or target pragmas elsewhere.
#   AVX2  256-bit integer and float code; no FMA, no contraction, so its
#         float results equal those of the SSE twins.
#   MMX   64-bit MMX code only. GCC gets SSE2 off, so that the MMX
#         intrinsics stay MMX instructions (it may otherwise carry them out
#         in SSE registers); clang keeps them MMX instructions by itself and
#         needs SSE2 on (without it, its motion compensation gave wrong samples).
#   PLAIN the integer variant that stands for processors without SIMD: the
#         compiler may not vectorise it. Every other file may be vectorised
#         within the baseline.
function(ov_simd_sources isa)
  if(isa STREQUAL "AVX2")
    set(flags -mavx2 -mno-fma -ffp-contract=off)
  elseif(isa STREQUAL "MMX")
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(flags "")
    else()
      set(flags -mno-sse2)
    endif()
  elseif(isa STREQUAL "PLAIN")
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(flags -fno-vectorize -fno-slp-vectorize)
    else()
      set(flags -fno-tree-vectorize -fno-tree-slp-vectorize)
    endif()
  else()
    message(FATAL_ERROR "ov_simd_sources: unknown instruction set ${isa}")
  endif()
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()

# ov_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [SERIAL])
# One GoogleTest executable; each test case becomes its own CTest test.
# SERIAL: its cases run with no other test beside them (they keep real time,
# as a player does, and a loaded machine would make them drop pictures).
function(ov_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;DEFINES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE ${T_DEFINES}
    OV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES ${properties})
endfunction()
