# Shared build settings and the small functions every module uses.

add_compile_options(-Wall -Wextra -Werror -Wno-unused-parameter)
# 64-bit file offsets and inode numbers everywhere: on the 32-bit target stat,
# fstat and readdir otherwise fail with EOVERFLOW on large file systems.
add_compile_definitions(_FILE_OFFSET_BITS=64)

if(PLOVO_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(PLOVO_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(PLOVO_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT PLOVO_SANITIZER STREQUAL "")
  message(FATAL_ERROR "PLOVO_SANITIZER must be address, thread or empty")
endif()

# --- Android platform libraries from Debian ---------------------------------
set(PLOVO_ANDROID_LIBDIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
set(PLOVO_ANDROID_INCLUDE /usr/include/android)
foreach(lib log utils base cutils)
  if(NOT EXISTS ${PLOVO_ANDROID_LIBDIR}/lib${lib}.so)
    message(FATAL_ERROR "lib${lib}.so for ${CMAKE_LIBRARY_ARCHITECTURE} is missing: run scripts/setup.sh")
  endif()
  add_library(android::${lib} SHARED IMPORTED GLOBAL)
  set_target_properties(android::${lib} PROPERTIES
    IMPORTED_LOCATION ${PLOVO_ANDROID_LIBDIR}/lib${lib}.so
    INTERFACE_INCLUDE_DIRECTORIES ${PLOVO_ANDROID_INCLUDE})
endforeach()
# jni.h is a plain header; the armhf build uses the same one.
add_library(android::jni INTERFACE IMPORTED GLOBAL)
set_target_properties(android::jni PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${PLOVO_ANDROID_INCLUDE}/nativehelper)

find_package(PkgConfig QUIET)
find_package(Threads REQUIRED)

if(PLOVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

# Java runs only on the host, and not beside ThreadSanitizer (the JVM's own
# threads are not instrumented and drown the report).
set(PLOVO_JAVA OFF)
if(PLOVO_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT PLOVO_SANITIZER STREQUAL "thread")
  find_package(Java 11 COMPONENTS Development Runtime)
  if(Java_FOUND AND EXISTS /usr/share/java/junit4.jar)
    set(PLOVO_JAVA ON)
    include(UseJava)
    # Everything the JVM tests load: the jars and the native libraries.
    add_custom_target(plovo_java_tests_all ALL)
  endif()
endif()

# plovo_test(<name> SOURCES <files...> LIBS <targets...>)
# One ctest per test binary; under the armhf preset ctest runs it in qemu-arm.
function(plovo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT PLOVO_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "unit" TIMEOUT 600)
  plovo_remember_test(${name} "unit" "" ${name})
endfunction()

# What plovo_test_variant needs to run a test again: its command, labels,
# environment and directory.
function(plovo_remember_test name labels env)
  set_property(GLOBAL PROPERTY PLOVO_TEST_COMMAND_${name} ${ARGN})
  set_property(GLOBAL PROPERTY PLOVO_TEST_LABELS_${name} "${labels}")
  set_property(GLOBAL PROPERTY PLOVO_TEST_ENV_${name} "${env}")
  set_property(GLOBAL PROPERTY PLOVO_TEST_DIR_${name} "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# plovo_test_variant(<test> <suffix> <VAR=value>...)
# The test once more as <test>_<suffix>, with board settings that the
# virtual board's profile reads from the environment. Nothing when the test
# is not built in this preset.
function(plovo_test_variant test suffix)
  get_property(cmd GLOBAL PROPERTY PLOVO_TEST_COMMAND_${test})
  if(NOT cmd)
    return()
  endif()
  get_property(labels GLOBAL PROPERTY PLOVO_TEST_LABELS_${test})
  get_property(env GLOBAL PROPERTY PLOVO_TEST_ENV_${test})
  get_property(dir GLOBAL PROPERTY PLOVO_TEST_DIR_${test})
  list(APPEND env ${ARGN})
  add_test(NAME ${test}_${suffix} COMMAND ${cmd} WORKING_DIRECTORY ${dir})
  set_tests_properties(${test}_${suffix} PROPERTIES LABELS "${labels};variant" TIMEOUT 600 ENVIRONMENT "${env}")
  get_property(lock GLOBAL PROPERTY PLOVO_TEST_LOCK_${test})
  if(lock)
    set_tests_properties(${test}_${suffix} PROPERTIES RESOURCE_LOCK ${lock})
  endif()
endfunction()

# plovo_pen_timing_test(<test>)
# The test holds the pen-timing lock (as do its variants): tests that judge
# the pen path against real-time bounds (a stop within 500 ms, the composer
# let go in time, a reader that keeps up) never run beside one another on a
# machine of two cores, where each would starve the other's threads.
function(plovo_pen_timing_test test)
  if(NOT TEST ${test})
    return()
  endif()
  set_tests_properties(${test} PROPERTIES RESOURCE_LOCK pen_timing)
  set_property(GLOBAL PROPERTY PLOVO_TEST_LOCK_${test} pen_timing)
endfunction()

# plovo_java_test(<TestClass> [NATIVE <targets...>])
# Runs a JUnit 4 class in a real JVM with the build tree's libraries on
# java.library.path. Test classes live under java/tests.
function(plovo_java_test cls)
  cmake_parse_arguments(J "" "" "NATIVE" ${ARGN})
  if(NOT PLOVO_JAVA)
    return()
  endif()
  string(REPLACE "." "_" tname "java_${cls}")
  add_test(NAME ${tname}
    COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni
      -Djava.library.path=${CMAKE_BINARY_DIR}/lib
      -cp ${CMAKE_BINARY_DIR}/java/plovo_java.jar:${CMAKE_BINARY_DIR}/java/plovo_java_tests.jar:/usr/share/java/junit4.jar:/usr/share/java/hamcrest-core.jar
      org.junit.runner.JUnitCore ${cls})
  set(env "")
  if(PLOVO_SANITIZER STREQUAL "address")
    # The JVM is not instrumented: the sanitizer runtime must be first in the
    # process, and the JVM's own SEGV handling and allocations left alone.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND env "LD_PRELOAD=${asan}:${ubsan}" "ASAN_OPTIONS=handle_segv=0:detect_leaks=0:allow_user_segv_handler=1")
  endif()
  set_tests_properties(${tname} PROPERTIES LABELS "java" TIMEOUT 600 ENVIRONMENT "${env}")
  plovo_remember_test(${tname} "java" "${env}" ${Java_JAVA_EXECUTABLE} -Xcheck:jni
      -Djava.library.path=${CMAKE_BINARY_DIR}/lib
      -cp ${CMAKE_BINARY_DIR}/java/plovo_java.jar:${CMAKE_BINARY_DIR}/java/plovo_java_tests.jar:/usr/share/java/junit4.jar:/usr/share/java/hamcrest-core.jar
      org.junit.runner.JUnitCore ${cls})
  add_dependencies(plovo_java_tests_all ${J_NATIVE})
endfunction()

# plovo_fuzz(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# The fuzz entry point LLVMFuzzerTestOneInput is built two ways: under the
# fuzz preset as a libFuzzer binary that ctest runs for PLOVO_FUZZ_SECONDS, and
# in every other preset as a replay test over the committed corpus, so every
# kept finding stays a regression case.
function(plovo_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(PLOVO_BUILD_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E env ${CMAKE_COMMAND}
        -DBIN=$<TARGET_FILE:${name}> -DCORPUS=${F_CORPUS} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus
        -DSECONDS=${PLOVO_FUZZ_SECONDS}
        -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzz.cmake)
    set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 1800)
  elseif(PLOVO_BUILD_TESTS)
    add_executable(${name}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/platform/src/fuzz_replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS "unit" TIMEOUT 600)
  endif()
endfunction()

# plovo_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(plovo_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT PLOVO_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# plovo_no_undefined(<target>)
# A deliverable must resolve every symbol against what it lists as needed.
# clang does not link the sanitizer runtime into shared objects, so the check
# is left to the non-fuzz builds there.
# plovo_hide_library_templates(<target>)
# Keeps the C++ library's template instantiations out of a deliverable's
# dynamic export set (see the map for why visibility alone does not).
function(plovo_hide_library_templates target)
  target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/hide_library_templates.map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/hide_library_templates.map)
endfunction()

function(plovo_no_undefined target)
  if(NOT PLOVO_BUILD_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Seeds a random pen-session test runs in CI: about two minutes per library
# in the default and asan builds, a handful where everything is slower
# (ThreadSanitizer, qemu-arm). Longer runs set PEN_SESSION_SEEDS.
function(plovo_random_session_test name)
  cmake_parse_arguments(R "" "DEFAULT;ASAN;SLOW" "SOURCES;LIBS" ${ARGN})
  if(NOT PLOVO_BUILD_TESTS)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING OR PLOVO_SANITIZER STREQUAL "thread")
    set(seeds ${R_SLOW})
  elseif(PLOVO_SANITIZER STREQUAL "address")
    set(seeds ${R_ASAN})
  else()
    set(seeds ${R_DEFAULT})
  endif()
  plovo_test(${name} SOURCES ${R_SOURCES} LIBS ${R_LIBS})
  target_compile_definitions(${name} PRIVATE RANDOM_SESSION_SEEDS=${seeds})
  # Recordings of failing sessions land beside the test binary.
  set_tests_properties(${name} PROPERTIES LABELS "random" TIMEOUT 900
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  plovo_remember_test(${name} "random" "" ${name})
  plovo_pen_timing_test(${name})
endfunction()
