# Build functions: one declaration gives a library or deliverable in both forms, the host form
# (static library / shared object, for unit tests, gdb and the sanitizers) and the PE32+ form
# (the product, compiled by clang for the UEFI target and linked by lld-link).

cmake_policy(SET CMP0116 NEW)

set(FW_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
set(FW_IMG_DIR ${CMAKE_BINARY_DIR}/img)
file(MAKE_DIRECTORY ${FW_GEN_DIR} ${FW_IMG_DIR}/lib)

set(FW_INCLUDE_DIRS ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include ${FW_GEN_DIR})
# The base libraries and their image archives ("<library>\t<archive>" lines, none without images),
# written once every folder is read, for the test that the base holds no writable globals.
set(FW_BASE_LIBRARIES_LIST ${CMAKE_BINARY_DIR}/base_libraries.tsv)

# fw_add_subdirectories(): every subfolder that has a CMakeLists.txt joins, in name order; a new
# folder re-runs the configuration. A library is one folder with one declaration: nothing else
# lists it. Image links are made once every folder is read (see fw_deliverable), so the order of
# folders does not matter.
function(fw_add_subdirectories)
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file ${lists})
    get_filename_component(dir ${list_file} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# Flags of system code in the host form. Images are freestanding, so the host form is too.
set(FW_HOST_SYSTEM_FLAGS
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -ffreestanding
    -fvisibility=hidden -fvisibility-inlines-hidden -fPIC)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND FW_HOST_SYSTEM_FLAGS -Wglobal-constructors -Wexit-time-destructors)
endif()

if(FW_BUILD_IMAGES)
  find_program(FW_IMAGE_CXX NAMES clang++ clang++-14 REQUIRED)
  find_program(FW_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
  find_program(FW_LLVM_LIB NAMES llvm-lib llvm-lib-14 REQUIRED)
  find_program(FW_LLVM_RC NAMES llvm-rc llvm-rc-14 REQUIRED)
endif()

set(FW_IMAGE_CXXFLAGS
    --target=x86_64-unknown-windows -std=c++20 -O2
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
    -mno-red-zone -fshort-wchar -mno-stack-arg-probe -fno-asynchronous-unwind-tables
    -Wall -Wextra -Werror -Wglobal-constructors -Wexit-time-destructors
    -DFW_IMAGE=1)
foreach(dir ${FW_INCLUDE_DIRS})
  list(APPEND FW_IMAGE_CXXFLAGS -I${dir})
endforeach()

# String sources --------------------------------------------------------------------------------
# fw_strings(<out-sources-var> <file>...): each string source becomes <Stem>Strings.h and
# <Stem>Strings.cpp (its string packages as one length-prefixed block) under the generated tree,
# plus <Stem>Strings.hpl, the whole package list, which an image may embed as its resource.
function(fw_strings out_var)
  set(outs)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(dir ${abs} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    set(base ${FW_GEN_DIR}/${rel}/${stem}Strings)
    add_custom_command(
      OUTPUT ${base}.h ${base}.cpp ${base}.hpl
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/hiistrings.py ${abs}
              --header ${base}.h --source ${base}.cpp --package-list ${base}.hpl --stem ${stem}
      DEPENDS ${abs} ${CMAKE_SOURCE_DIR}/tools/hiistrings.py
      COMMENT "strings ${rel}/${stem}"
      VERBATIM)
    list(APPEND outs ${base}.cpp ${base}.h)
  endforeach()
  set(${out_var} ${outs} PARENT_SCOPE)
endfunction()

function(_fw_package_list_of out_var src)
  get_filename_component(abs ${src} ABSOLUTE)
  get_filename_component(stem ${src} NAME_WE)
  get_filename_component(dir ${abs} DIRECTORY)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  set(${out_var} ${FW_GEN_DIR}/${rel}/${stem}Strings.hpl PARENT_SCOPE)
endfunction()

# Image-side compilation --------------------------------------------------------------------------
function(_fw_image_objects out_var owner)
  cmake_parse_arguments(A "" "" "SOURCES;DEFINES;ORDER" ${ARGN})
  set(objs)
  foreach(src ${A_SOURCES})
    if(NOT src MATCHES "\\.(cpp|cc|c)$")
      continue()
    endif()
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${abs})
    if(rel MATCHES "^\\.\\./")
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    endif()
    set(obj ${FW_IMG_DIR}/obj/${owner}/${rel}.obj)
    get_filename_component(objdir ${obj} DIRECTORY)
    file(MAKE_DIRECTORY ${objdir})
    set(defs)
    foreach(d ${A_DEFINES})
      list(APPEND defs -D${d})
    endforeach()
    # The image-form compile, for tools reading compile_commands.json (see fw_finish).
    set(command ${FW_IMAGE_CXX} ${FW_IMAGE_CXXFLAGS} ${defs} -c ${abs} -o ${obj})
    string(JOIN " " command_text ${command})
    set_property(GLOBAL APPEND PROPERTY FW_IMAGE_COMPILES "${abs}\t${command_text}")
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${FW_IMAGE_CXX} ${FW_IMAGE_CXXFLAGS} ${defs} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} ${A_ORDER}
      DEPFILE ${obj}.d
      COMMENT "image c++ ${rel}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objs ${obj})
  endforeach()
  set(${out_var} ${objs} PARENT_SCOPE)
endfunction()

function(_fw_collect_image_libs out_var)
  set(seen)
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue lib)
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_property(deps GLOBAL PROPERTY FW_IMGDEPS_${lib})
    list(APPEND queue ${deps})
  endwhile()
  set(files)
  foreach(lib ${seen})
    get_property(f GLOBAL PROPERTY FW_IMGLIB_${lib})
    if(f)
      list(APPEND files ${f})
    endif()
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# <name>_gen stands for the generated files of <name> and of the libraries it uses, so that image
# objects are compiled only once the headers they may include exist. The libraries' own _gen
# targets are joined once every folder is read (see _fw_finish), since a library may be declared
# after one that uses it.
function(_fw_generated_target name gen libs)
  add_custom_target(${name}_gen DEPENDS ${gen})
  set_property(GLOBAL APPEND PROPERTY FW_GENERATED_TARGETS ${name})
  set_property(GLOBAL PROPERTY FW_GEN_LIBS_${name} ${libs})
endfunction()

# Libraries ---------------------------------------------------------------------------------------
# fw_library(<name> [BASE] SOURCES ... [LIBS ...] [STRINGS ...] [HOST_ONLY_SOURCES ...]
#            [IMAGE_ONLY_SOURCES ...])
# A library of system code: the host static library <name> and the image archive <name>.lib.
# BASE marks the phase-neutral base: it links only other BASE libraries and has no writable
# globals, so an early-boot module running in place can use it; a peim links only BASE libraries.
function(fw_library name)
  cmake_parse_arguments(A "BASE" "" "SOURCES;LIBS;STRINGS;HOST_ONLY_SOURCES;IMAGE_ONLY_SOURCES"
                        ${ARGN})
  if(A_BASE)
    set_property(GLOBAL APPEND PROPERTY FW_BASE_LIBRARIES ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY FW_LIBRARIES ${name})
  fw_strings(gen ${A_STRINGS})
  _fw_generated_target(${name} "${gen}" "${A_LIBS}")
  set(host_srcs ${A_SOURCES} ${A_HOST_ONLY_SOURCES} ${gen})
  if(host_srcs)
    add_library(${name} STATIC ${host_srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${FW_INCLUDE_DIRS})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  else()
    target_include_directories(${name} PUBLIC ${FW_INCLUDE_DIRS})
    target_compile_options(${name} PRIVATE ${FW_HOST_SYSTEM_FLAGS})
    target_compile_definitions(${name} PUBLIC FW_HOST=1)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()

  set_property(GLOBAL PROPERTY FW_IMGDEPS_${name} ${A_LIBS})
  if(FW_BUILD_IMAGES)
    set(img_srcs ${A_SOURCES} ${A_IMAGE_ONLY_SOURCES} ${gen})
    _fw_image_objects(objs ${name} SOURCES ${img_srcs} ORDER ${name}_gen)
    if(objs)
      set(lib ${FW_IMG_DIR}/lib/${name}.lib)
      add_custom_command(
        OUTPUT ${lib}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${lib}
        COMMAND ${FW_LLVM_LIB} /out:${lib} ${objs}
        DEPENDS ${objs}
        COMMENT "image lib ${name}"
        VERBATIM)
      add_custom_target(${name}_image ALL DEPENDS ${lib})
      set_property(GLOBAL PROPERTY FW_IMGLIB_${name} ${lib})
    endif()
  endif()
endfunction()

# Deliverables ------------------------------------------------------------------------------------
set(FW_SUBSYSTEM_application 10)
set(FW_SUBSYSTEM_boot_driver 11)
set(FW_SUBSYSTEM_runtime_driver 12)
set(FW_SUBSYSTEM_peim 11)
set(FW_LINK_SUBSYSTEM_application efi_application)
set(FW_LINK_SUBSYSTEM_boot_driver efi_boot_service_driver)
set(FW_LINK_SUBSYSTEM_runtime_driver efi_runtime_driver)
set(FW_LINK_SUBSYSTEM_peim efi_boot_service_driver)

# fw_deliverable(<name> KIND application|boot_driver|runtime_driver|peim SOURCES ... [LIBS ...]
#                [STRINGS ...] [RESOURCE_STRINGS <file>] [DEBUG_DIRECTORY])
# Gives <name>.efi (PE32+) and <name>.so (host shared object) in the build's image folder.
# RESOURCE_STRINGS names a string source whose package list goes into the image's resource
# section, where LoadImage publishes it. DEBUG_DIRECTORY gives the PE32+ image a debug directory
# with a CodeView record naming <name>.pdb (written beside the image).
function(fw_deliverable name)
  cmake_parse_arguments(A "DEBUG_DIRECTORY" "KIND;RESOURCE_STRINGS" "SOURCES;LIBS;STRINGS" ${ARGN})
  if(NOT DEFINED FW_SUBSYSTEM_${A_KIND})
    message(FATAL_ERROR "fw_deliverable(${name}): unknown KIND '${A_KIND}'")
  endif()
  set(subsystem ${FW_SUBSYSTEM_${A_KIND}})
  set(entry ${CMAKE_SOURCE_DIR}/commonlib/runtime/ImageEntry.cpp)
  if(A_KIND STREQUAL "peim")
    # A PEIM enters with its file handle and the PEI services (see PeimEntry.h).
    set(entry ${CMAKE_SOURCE_DIR}/commonlib/runtime/PeimEntry.cpp)
  endif()

  set(all_strings ${A_STRINGS})
  if(A_RESOURCE_STRINGS)
    list(APPEND all_strings ${A_RESOURCE_STRINGS})
    list(REMOVE_DUPLICATES all_strings)
  endif()
  fw_strings(gen ${all_strings})
  _fw_generated_target(${name} "${gen}" "${A_LIBS}")

  # Host form.
  set(host_extra)
  if(A_RESOURCE_STRINGS)
    _fw_package_list_of(hpl ${A_RESOURCE_STRINGS})
    set(res_cpp ${FW_GEN_DIR}/images/${name}/HostResource.cpp)
    add_custom_command(
      OUTPUT ${res_cpp}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/hiistrings.py --embed ${hpl}
              --source ${res_cpp}
      DEPENDS ${hpl} ${CMAKE_SOURCE_DIR}/tools/hiistrings.py
      COMMENT "host resource ${name}"
      VERBATIM)
    list(APPEND host_extra ${res_cpp})
  endif()
  add_library(${name}_host MODULE ${A_SOURCES} ${entry} ${gen} ${host_extra})
  set_target_properties(${name}_host PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${FW_IMG_DIR})
  target_include_directories(${name}_host PRIVATE ${FW_INCLUDE_DIRS})
  target_compile_options(${name}_host PRIVATE ${FW_HOST_SYSTEM_FLAGS})
  target_compile_definitions(${name}_host PRIVATE FW_HOST=1 FW_IMAGE_SUBSYSTEM=${subsystem})
  target_link_libraries(${name}_host PRIVATE ${A_LIBS})
  if(NOT FW_SANITIZE)
    # Everything a deliverable calls must be in it (the sanitizer runtime, when on, comes from
    # the process that loads it).
    target_link_options(${name}_host PRIVATE -Wl,-z,defs)
  endif()

  if(NOT FW_BUILD_IMAGES)
    return()
  endif()

  # PE32+ form.
  _fw_image_objects(objs ${name} SOURCES ${A_SOURCES} ${gen} ORDER ${name}_gen)
  _fw_image_objects(entry_obj ${name}_entry SOURCES ${entry}
                    DEFINES FW_IMAGE_SUBSYSTEM=${subsystem})
  set(res)
  if(A_RESOURCE_STRINGS)
    set(rc ${FW_IMG_DIR}/obj/${name}/Resource.rc)
    set(res ${FW_IMG_DIR}/obj/${name}/Resource.res)
    # Written only when it changes, so that a new configuration does not relink the image.
    file(CONFIGURE OUTPUT ${rc} CONTENT "1 HII \"${hpl}\"\n")
    add_custom_command(
      OUTPUT ${res}
      # Relative names: the resource compiler reads any argument starting with '/' as an option.
      COMMAND ${FW_LLVM_RC} /fo Resource.res Resource.rc
      WORKING_DIRECTORY ${FW_IMG_DIR}/obj/${name}
      DEPENDS ${rc} ${hpl}
      COMMENT "image resource ${name}"
      VERBATIM)
  endif()
  add_custom_target(${name}_parts DEPENDS ${entry_obj} ${objs} ${res})
  set(debug_flags /debug:none)
  if(A_DEBUG_DIRECTORY)
    set(debug_flags /debug /pdb:${FW_IMG_DIR}/${name}.pdb /pdbaltpath:${name}.pdb)
  endif()
  # The link waits until every folder is read, since a library may be declared after the
  # deliverable that links it.
  set_property(GLOBAL PROPERTY FW_LINK_${name}_KIND ${A_KIND})
  set_property(GLOBAL PROPERTY FW_LINK_${name}_PARTS ${entry_obj} ${objs} ${res})
  set_property(GLOBAL PROPERTY FW_LINK_${name}_LIBS ${A_LIBS} fwruntime)
  set_property(GLOBAL PROPERTY FW_LINK_${name}_FLAGS ${debug_flags})
  set_property(GLOBAL APPEND PROPERTY FW_DELIVERABLES ${name})
endfunction()

# Runs once every folder is read (deferred from the top-level list file): orders the generated
# files, links the images, checks the base layer's rules, lists the base archives and writes the
# image-form compiles for compile_commands.json.
function(_fw_finish)
  get_property(base GLOBAL PROPERTY FW_BASE_LIBRARIES)
  get_property(all_libs GLOBAL PROPERTY FW_LIBRARIES)
  foreach(lib ${base})
    get_property(deps GLOBAL PROPERTY FW_IMGDEPS_${lib})
    foreach(dep ${deps})
      if(dep IN_LIST all_libs AND NOT dep IN_LIST base)
        message(FATAL_ERROR "${lib} is in the base layer but links ${dep}, which is not")
      endif()
    endforeach()
  endforeach()

  get_property(generated GLOBAL PROPERTY FW_GENERATED_TARGETS)
  foreach(name ${generated})
    get_property(libs GLOBAL PROPERTY FW_GEN_LIBS_${name})
    foreach(lib ${libs})
      if(TARGET ${lib}_gen)
        add_dependencies(${name}_gen ${lib}_gen)
      endif()
    endforeach()
  endforeach()

  set(base_archives)
  foreach(lib ${base})
    get_property(archive GLOBAL PROPERTY FW_IMGLIB_${lib})
    if(archive)
      string(APPEND base_archives "${lib}\t${archive}\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${FW_BASE_LIBRARIES_LIST} CONTENT "${base_archives}")

  get_property(deliverables GLOBAL PROPERTY FW_DELIVERABLES)
  foreach(name ${deliverables})
    get_property(kind GLOBAL PROPERTY FW_LINK_${name}_KIND)
    get_property(parts GLOBAL PROPERTY FW_LINK_${name}_PARTS)
    get_property(direct GLOBAL PROPERTY FW_LINK_${name}_LIBS)
    get_property(debug_flags GLOBAL PROPERTY FW_LINK_${name}_FLAGS)
    if(kind STREQUAL "peim")
      foreach(lib ${direct})
        if(lib IN_LIST all_libs AND NOT lib IN_LIST base)
          message(FATAL_ERROR "${name}: an early-boot module links only the base, not ${lib}")
        endif()
      endforeach()
    endif()
    _fw_collect_image_libs(libs ${direct})
    set(layout_flags)
    if(kind STREQUAL "peim")
      # Early-boot images may run where they lie: file offsets equal RVAs (see tools/pe2te.py).
      set(layout_flags /filealign:0x1000)
    endif()
    set(efi ${FW_IMG_DIR}/${name}.efi)
    add_custom_command(
      OUTPUT ${efi}
      COMMAND ${FW_LLD_LINK} /nologo /subsystem:${FW_LINK_SUBSYSTEM_${kind}}
              /entry:ImageEntryPoint /nodefaultlib /opt:ref ${debug_flags} ${layout_flags}
              /machine:x64
              /out:${efi} ${parts} ${libs}
      DEPENDS ${parts} ${libs}
      COMMENT "image link ${name}.efi"
      VERBATIM)
    add_custom_target(${name}_efi ALL DEPENDS ${efi})
    add_dependencies(${name}_efi ${name}_parts)
  endforeach()

  if(FW_BUILD_IMAGES)
    get_property(compiles GLOBAL PROPERTY FW_IMAGE_COMPILES)
    list(REMOVE_DUPLICATES compiles)
    string(JOIN "\n" text ${compiles})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/image_compiles.tsv CONTENT "${text}\n")
    add_custom_target(fw_compile_commands ALL
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/compilecommands.py
              ${CMAKE_BINARY_DIR}/compile_commands.json ${CMAKE_BINARY_DIR}/image_compiles.tsv
              ${CMAKE_BINARY_DIR}
      COMMENT "image-form compiles in compile_commands.json"
      VERBATIM)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _fw_finish)

# Tests -------------------------------------------------------------------------------------------
# fw_test(<name> [SERIAL] SOURCES ... [LIBS ...] [IMAGES ...]): a GoogleTest executable registered
# with CTest. SERIAL runs its tests alone, for tests whose timing a loaded machine would upset
# (kills aimed at a moment of a running writer). IMAGES names deliverables the test starts: both
# their forms (the PE32+ one where images are built) and the runner are built before it.
function(fw_test name)
  cmake_parse_arguments(A "SERIAL" "" "SOURCES;LIBS;IMAGES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_IMAGES)
    add_dependencies(${name} fwrun)
    foreach(image ${A_IMAGES})
      add_dependencies(${name} ${image}_host)
      if(FW_BUILD_IMAGES)
        add_dependencies(${name} ${image}_efi)
      endif()
    endforeach()
  endif()
  target_include_directories(${name} PRIVATE ${FW_INCLUDE_DIRS})
  target_compile_definitions(${name} PRIVATE FW_HOST=1
    FW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" FW_BINARY_DIR="${CMAKE_BINARY_DIR}"
    FW_IMG_DIR="${FW_IMG_DIR}" FW_GEN_DIR="${FW_GEN_DIR}")
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main)
  set(serial FALSE)
  if(A_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allow_user_segv_handler=1:detect_leaks=1"
               RUN_SERIAL ${serial})
endfunction()
