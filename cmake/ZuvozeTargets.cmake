# Helpers shared by every subsystem's CMakeLists.txt.
include_guard(GLOBAL)

# What the Windows binaries say about themselves in their version information.
# The version is the project's (top CMakeLists.txt), the one place it is kept.
set(ZUVOZE_PRODUCT_NAME "zuvoze-tools")
set(ZUVOZE_COMPANY_NAME "zuvoze-tools developers")
set(ZUVOZE_COPYRIGHT "Copyright (C) 2026 zuvoze-tools developers")
set(ZUVOZE_DESCRIPTION_cfgmerge "Configuration merger of the ZUVOZE agent")
set(ZUVOZE_DESCRIPTION_hostidpost "Install-status reporter of the remote-access host")
set(ZUVOZE_DESCRIPTION_grantpost "Installation-permission reporter of the remote-access host")
set(ZUVOZE_DESCRIPTION_rcdeploy "Deployer of the remote-access host")
set(ZUVOZE_DESCRIPTION_osstamp "Operating-system version recorder")
set(ZUVOZE_DESCRIPTION_portwatch "Free-port checker")
set(ZUVOZE_DESCRIPTION_textcodec "String codec component (TextCodecLib.clsEncrypt)")
set(ZUVOZE_DESCRIPTION_Quillon "Web-post component (Quillon.WebPost)")

# The version in four numbers, missing ones 0: 1.2 gives 1.2.0.0.
set(ZUVOZE_VERSION_NUMBERS ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR}
    ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
foreach(zuvoze_unused RANGE 3)
  list(LENGTH ZUVOZE_VERSION_NUMBERS zuvoze_count)
  if(zuvoze_count LESS 4)
    list(APPEND ZUVOZE_VERSION_NUMBERS 0)
  endif()
endforeach()
string(REPLACE ";" "." ZUVOZE_FILE_VERSION "${ZUVOZE_VERSION_NUMBERS}")
string(REPLACE ";" "," ZUVOZE_FILE_VERSION_COMMAS "${ZUVOZE_VERSION_NUMBERS}")
# For the packaging, which runs outside CMake.
file(WRITE ${CMAKE_BINARY_DIR}/zuvoze-version.txt "${ZUVOZE_FILE_VERSION}\n")

# zuvoze_add_version_info(TARGET FILE_TYPE)
# Adds a VERSIONINFO resource to a Windows program (VFT_APP) or component
# (VFT_DLL): product and company name, description, file and product version,
# original file name.
function(zuvoze_add_version_info target type)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    set(ZV_FILE ${target}.exe)
  else()
    set(ZV_FILE ${target}.dll)
  endif()
  set(ZV_NAME ${target})
  set(ZV_TYPE ${type})
  set(ZV_PRODUCT "${ZUVOZE_PRODUCT_NAME}")
  set(ZV_COMPANY "${ZUVOZE_COMPANY_NAME}")
  set(ZV_COPYRIGHT "${ZUVOZE_COPYRIGHT}")
  set(ZV_DESCRIPTION "${ZUVOZE_DESCRIPTION_${target}}")
  if(ZV_DESCRIPTION STREQUAL "")
    set(ZV_DESCRIPTION "${target}")
  endif()
  set(ZV_COMMAS ${ZUVOZE_FILE_VERSION_COMMAS})
  set(ZV_VERSION ${ZUVOZE_FILE_VERSION})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/versioninfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# zuvoze_add_program(NAME SOURCES ... LIBS ...)
# A program without a window on Windows, installed into bin/.
function(zuvoze_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS} zuvoze_platform zuvoze_warnings)
  if(WIN32)
    # GUI subsystem: no console window is ever shown.
    target_link_options(${name} PRIVATE -mwindows)
    zuvoze_add_version_info(${name} VFT_APP)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION bin)
  set_property(GLOBAL APPEND PROPERTY ZUVOZE_DELIVERABLES ${name})
endfunction()

# zuvoze_add_test(NAME SOURCES ... LIBS ... [SERIAL])
# One GoogleTest executable; its tests are discovered when ctest starts, so the
# build never runs Wine. Under Wine the tests share one registry and run serially.
function(zuvoze_add_test name)
  if(NOT ZUVOZE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zuvoze_testsupport zuvoze_platform
                        zuvoze_warnings GTest::gmock GTest::gtest_main)
  if(WIN32)
    set(serial TRUE)   # one registry and one service manager under Wine
  else()
    set(serial FALSE)  # every test has its own folders and registry store
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 300 RUN_SERIAL ${serial})
endfunction()

# zuvoze_add_tests_in(DIR LIBS ...)
# Every DIR/*_test.cpp becomes one test executable of its own, named after the
# file, so one subsystem's tests build and fail independently of the others.
function(zuvoze_add_tests_in dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    zuvoze_add_test(${name} SOURCES ${src} LIBS ${T_LIBS})
  endforeach()
endfunction()

# zuvoze_add_com_server(NAME IDL file RC file DEF file SOURCES ... LIBS ... [INSTALL])
# An in-process component server DLL (NAME.dll) for the target's bitness. widl
# makes the type library from IDL, which RC carries as TYPELIB 1, and the
# header and identifiers the sources include; DEF lists the four standard
# exports. Sets NAME_IIDS (the identifiers, a C source) and NAME_HEADER_DIR in
# the caller's scope for tests that drive the component through its interfaces.
function(zuvoze_add_com_server name)
  cmake_parse_arguments(C "INSTALL" "IDL;RC;DEF" "SOURCES;LIBS" ${ARGN})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}_gen)
  get_filename_component(base ${C_IDL} NAME_WE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(widl i686-w64-mingw32-widl)
    set(flags -m32 -I/usr/include/wine/wine/windows -L/usr/lib/i386-linux-gnu/wine/i386-windows)
  else()
    set(widl x86_64-w64-mingw32-widl)
    set(flags -m64 -I/usr/include/wine/wine/windows -L/usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
  endif()
  add_custom_command(
    OUTPUT ${gen}/${base}.tlb ${gen}/${base}.h ${gen}/${base}_i.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND ${widl} ${flags} -t -o ${gen}/${base}.tlb ${C_IDL}
    COMMAND ${widl} ${flags} -h -o ${gen}/${base}.h ${C_IDL}
    COMMAND ${widl} ${flags} -u -o ${gen}/${base}_i.c ${C_IDL}
    DEPENDS ${C_IDL}
    VERBATIM)
  set_source_files_properties(${gen}/${base}_i.c PROPERTIES GENERATED TRUE)
  set_source_files_properties(${C_RC} PROPERTIES OBJECT_DEPENDS ${gen}/${base}.tlb
                              INCLUDE_DIRECTORIES ${gen})
  add_library(${name} MODULE ${C_SOURCES} ${gen}/${base}_i.c ${C_RC} ${C_DEF})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_include_directories(${name} PRIVATE ${gen})
  target_link_libraries(${name} PRIVATE ${C_LIBS} zuvoze_comserver zuvoze_warnings)
  if(C_INSTALL)
    zuvoze_add_version_info(${name} VFT_DLL)
    # The 64-bit builds go into a folder of their own beside the 32-bit ones.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(destination bin/x64)
    else()
      set(destination bin)
    endif()
    install(TARGETS ${name} LIBRARY DESTINATION ${destination})
    set_property(GLOBAL APPEND PROPERTY ZUVOZE_DELIVERABLES ${name})
  endif()
  set(${name}_IIDS ${gen}/${base}_i.c PARENT_SCOPE)
  set(${name}_HEADER_DIR ${gen} PARENT_SCOPE)
endfunction()

# zuvoze_check_deliverables()
# On Windows, a test that every program and component this tree delivers is a
# PE image for the tree's machine (i386 for the agent's 32-bit world, x86-64
# for the 64-bit builds of the components).
function(zuvoze_check_deliverables)
  if(NOT WIN32 OR NOT ZUVOZE_BUILD_TESTS)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY ZUVOZE_DELIVERABLES)
  set(files)
  foreach(t ${targets})
    list(APPEND files $<TARGET_FILE:${t}>)
  endforeach()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(machine i386)
  else()
    set(machine x86-64)
  endif()
  add_test(NAME deliverables_are_${machine}
           COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check-pe-machine.sh ${machine} ${files})
  # ... and carries the project's version, as Windows itself reads it.
  add_test(NAME deliverables_file_version_${machine}
           COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check-file-version.sh ${ZUVOZE_FILE_VERSION} ${files})
  set_tests_properties(deliverables_file_version_${machine} PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endfunction()
