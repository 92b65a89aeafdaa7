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
