# Shared compile settings for our own targets.

set(TV_WARNINGS -Wall -Wextra)

if(TV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(TV_SANITIZED=1)
endif()
if(TV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(TV_SANITIZED=1)
endif()

# tv_target_defaults(target): warnings and include root for our own code.
function(tv_target_defaults target)
  target_compile_options(${target} PRIVATE ${TV_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# tv_add_gtest(name SOURCES ... LIBS ... [ALLOC_HOOK] [LABELS ...])
# Builds a GoogleTest binary and registers it with CTest.
function(tv_add_gtest name)
  cmake_parse_arguments(T "ALLOC_HOOK" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_ALLOC_HOOK)
    target_link_libraries(${name} PRIVATE tv_alloc_hook)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

find_package(Threads REQUIRED)

# Fuzz targets of the untrusted readers. With TV_FUZZ (clang) they are libFuzzer binaries
# (tests/support/fuzz/run-fuzz.sh configures build/fuzz that way); otherwise the deterministic
# driver in tests/support/fuzz runs mutated inputs. CTest runs each briefly.
option(TV_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)
set(TV_FUZZ_RUNS 20000 CACHE STRING "Inputs per fuzz target in the CTest run")

# tv_add_fuzz_target(name SOURCES ... LIBS ... [LABELS ...])
# Builds fuzz_<name> from sources that define LLVMFuzzerTestOneInput and FuzzSeeds(), and
# registers it with CTest under the labels plus "fuzz".
function(tv_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(target fuzz_${name})
  set(support ${PROJECT_SOURCE_DIR}/tests/support/fuzz)
  if(TV_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${target} ${F_SOURCES} ${support}/FuzzCorpus.cpp)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${target}
             COMMAND ${target} -runs=${TV_FUZZ_RUNS} -seed=1 -max_total_time=60
                     ${CMAKE_CURRENT_BINARY_DIR}/corpus_${name})
  else()
    add_executable(${target} ${F_SOURCES} ${support}/FuzzDriver.cpp)
    add_test(NAME ${target} COMMAND ${target} ${TV_FUZZ_RUNS})
  endif()
  tv_target_defaults(${target})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  set_tests_properties(${target} PROPERTIES LABELS "${F_LABELS};fuzz")
endfunction()
