# tessalo_glob_sources(<out-var> <dir>): every .cpp below <dir>, except tests/, bench/, web/
# and files named main.cpp.
function(tessalo_glob_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(result)
  foreach(f IN LISTS all)
    file(RELATIVE_PATH rel ${dir} ${f})
    if(rel MATCHES "(^|/)(tests|bench|web|node_modules)/" OR rel MATCHES "(^|/)[a-z_]*main\\.cpp$" OR rel MATCHES "(^|/)gtk_[^/]*\\.cpp$")
      continue()
    endif()
    list(APPEND result ${f})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# tessalo_add_test_dirs(<dir>): every tests/ folder below <dir> becomes test programs, one per
# *_test.cpp file. The CTest label comes from the name: *_integration_test.cpp -> integration,
# anything else -> unit.
function(tessalo_add_test_dirs dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${dir} ${f})
    if(NOT rel MATCHES "(^|/)tests/" OR rel MATCHES "node_modules/")
      continue()
    endif()
    get_filename_component(name ${f} NAME_WE)
    if(name MATCHES "_integration_test$")
      set(label integration)
    else()
      set(label unit)
    endif()
    add_executable(${name} ${f})
    target_link_libraries(${name} PRIVATE tessalo::test_support)
    # Tests that start their own virtual display run one at a time: two `xvfb-run -a` started
    # together can pick the same display number, and one of them then finds no X server. The
    # optimised build of the benchmarks (bench/CMakeLists.txt) holds the same lock, so a
    # window's start never competes with that compile for the machine.
    file(READ ${f} test_text)
    set(lock)
    if(test_text MATCHES "xvfb-run")
      set(lock RESOURCE_LOCK xvfb)
    endif()
    gtest_discover_tests(${name}
      PROPERTIES LABELS ${label} ENVIRONMENT "TESSALO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${lock}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
