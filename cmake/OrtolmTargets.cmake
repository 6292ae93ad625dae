# ortolm_folder(NAME DIR): every .cpp below DIR becomes part of the object
# library ortolm_NAME. Folders without sources yet are skipped.
set(ORTOLM_OBJECT_LIBS "" CACHE INTERNAL "")
function(ortolm_folder name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(ortolm_${name} OBJECT ${srcs})
  target_include_directories(ortolm_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(ortolm_${name} PUBLIC ORTOLM_BUILDING)
  target_link_libraries(ortolm_${name} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  if(name STREQUAL "platform" AND TARGET ortolm_vxi11_rpc)
    target_link_libraries(ortolm_${name} PUBLIC ortolm_vxi11_rpc)
  endif()
  set(ORTOLM_OBJECT_LIBS ${ORTOLM_OBJECT_LIBS} ortolm_${name} CACHE INTERNAL "")
endfunction()

# The internal static library (all objects) for tests, benchmarks and tools,
# and the shared library that is shipped.
function(ortolm_shared_library)
  set(objs "")
  set(system_libs "")
  if(TARGET ortolm_vxi11_rpc)
    list(APPEND objs $<TARGET_OBJECTS:ortolm_vxi11_rpc>)
    set(system_libs ortolm::tirpc)
  endif()
  foreach(lib IN LISTS ORTOLM_OBJECT_LIBS)
    list(APPEND objs $<TARGET_OBJECTS:${lib}>)
  endforeach()
  if(NOT objs)
    return()
  endif()
  add_library(ortolm_internal STATIC ${objs})
  target_include_directories(ortolm_internal PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(ortolm_internal PUBLIC ORTOLM_BUILDING)
  target_link_libraries(ortolm_internal PUBLIC Threads::Threads ${CMAKE_DL_LIBS} ${system_libs})
  if(TARGET ortolm_vxi11_rpc)
    target_include_directories(ortolm_internal PUBLIC ${PROJECT_BINARY_DIR}/generated)
  endif()

  add_library(ortolm SHARED ${objs})
  add_library(ortolm::ortolm ALIAS ortolm)
  set_target_properties(ortolm PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
  target_include_directories(ortolm INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The public C++ headers need C++20; a program linking the target gets it.
  target_compile_features(ortolm PUBLIC cxx_std_20)
  target_link_libraries(ortolm PRIVATE Threads::Threads ${CMAKE_DL_LIBS} ${system_libs})
  # The version script comes from the one list of exports: every name in one
  # version node, everything else local.
  set(list ${PROJECT_SOURCE_DIR}/resources/exports.list)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} names REGEX "^[A-Za-z_]")
  set(map "ORTOLM_1 {\n  global:\n")
  foreach(n IN LISTS names)
    string(APPEND map "    ${n};\n")
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  # Written only when its text changes: the link depends on it, and a file
  # rewritten at every configure would relink the library and its programs.
  file(WRITE ${PROJECT_BINARY_DIR}/ortolm.map.new "${map}")
  file(COPY_FILE ${PROJECT_BINARY_DIR}/ortolm.map.new ${PROJECT_BINARY_DIR}/ortolm.map ONLY_IF_DIFFERENT)
  file(REMOVE ${PROJECT_BINARY_DIR}/ortolm.map.new)
  # -Bsymbolic-functions: the library's own calls to its exported runtime
  # (SysFreeString, VariantClear, ...) stay inside it, even when another
  # library of the process exports the same names.
  target_link_options(ortolm PRIVATE -Wl,--version-script=${PROJECT_BINARY_DIR}/ortolm.map -Wl,--no-undefined
                      -Wl,-Bsymbolic-functions)
  set_target_properties(ortolm PROPERTIES LINK_DEPENDS ${PROJECT_BINARY_DIR}/ortolm.map)
endfunction()

# ortolm_test(NAME DIR): every .cpp in DIR makes one GoogleTest program,
# linked against the internal library so internal code is testable.
function(ortolm_test name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  # A test program is one translation unit (a unity build): GoogleTest, the
  # driver's headers and the support headers are compiled once per program,
  # not once per file. So the names a file declares at file scope (also in an
  # anonymous namespace) are unique within its folder, and a file #undefs the
  # macros it defines. ORTOLM_UNITY_TESTS=OFF compiles file by file.
  if(ORTOLM_UNITY_TESTS)
    set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # GCC takes the included files for headers, and a fixture in an anonymous
    # namespace as a base of a class in a header.
    target_compile_options(test_${name} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  endif()
  target_link_libraries(test_${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARGN})
  if(TARGET ortolm_internal)
    target_link_libraries(test_${name} PRIVATE ortolm_internal)
  endif()
  if(TARGET ortolm_emulator_core)
    target_link_libraries(test_${name} PRIVATE ortolm_emulator_core)
  endif()
  if(TARGET ortolm-emulator)
    add_dependencies(test_${name} ortolm-emulator)
    target_compile_definitions(test_${name} PRIVATE ORTOLM_EMULATOR_PATH="$<TARGET_FILE:ortolm-emulator>")
  endif()
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(test_${name} PRIVATE ORTOLM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND test_${name})
  # Tests keep the registry in memory: nothing is written to the user's files.
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "ORTOLM_REGISTRY=")
endfunction()
