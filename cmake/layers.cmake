# The layers of src/ made real: an include root per library, the links between
# our libraries, and the probe that an upward include does not compile. The
# list itself is ZORVENT_LAYERS in src/CMakeLists.txt.
#
# A library's root, ${ZORVENT_LAYER_DIR}/<layer>, holds a link to its folder of
# src/ (layers/apply/apply -> src/apply) and nothing else, so that
# `#include "apply/files.h"` keeps its form everywhere; with no src/ on any
# include path, a quoted include finds a header beside the including file or
# under a root the library was given, never through a parent folder. Where
# links cannot be made (ZORVENT_LAYER_LINKS off, or a file system without
# them), the root holds one forwarding header per header instead, remade when
# a header comes or goes.
option(ZORVENT_LAYER_LINKS "layer include roots link to src/ (off: forwarding headers)" ON)
set(ZORVENT_LAYER_DIR ${CMAKE_BINARY_DIR}/layers)

# _zorvent_layer_forward(<at> <from>): forwarding headers at <at> for the
# header <from>, or for every header under the folder <from>.
function(_zorvent_layer_forward at from)
  if(IS_SYMLINK ${at})
    file(REMOVE ${at})
  endif()
  if(NOT IS_DIRECTORY ${from})
    file(CONFIGURE OUTPUT ${at} CONTENT "#pragma once\n#include \"${from}\"\n" @ONLY)
    return()
  endif()
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS RELATIVE ${from} ${from}/*.h)
  file(GLOB_RECURSE _stale RELATIVE ${at} ${at}/*.h)
  if(_headers)
    list(REMOVE_ITEM _stale ${_headers})
  endif()
  foreach(_h IN LISTS _stale)
    file(REMOVE ${at}/${_h})
  endforeach()
  foreach(_h IN LISTS _headers)
    file(CONFIGURE OUTPUT ${at}/${_h} CONTENT "#pragma once\n#include \"${from}/${_h}\"\n" @ONLY)
  endforeach()
endfunction()

# _zorvent_layer_root(<root> <path>...): the include root <root>, holding the
# given paths of src/ (folders or single headers) at the same place.
function(_zorvent_layer_root root)
  foreach(_path IN LISTS ARGN)
    set(_from ${CMAKE_SOURCE_DIR}/src/${_path})
    set(_at ${root}/${_path})
    if(NOT EXISTS ${_from})
      message(FATAL_ERROR "ZORVENT_LAYERS: src/${_path} is not there")
    endif()
    get_filename_component(_parent ${_at} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    set(_linked FALSE)
    if(ZORVENT_LAYER_LINKS)
      if(IS_SYMLINK ${_at})
        file(READ_SYMLINK ${_at} _to)
        if(_to STREQUAL _from)
          continue()
        endif()
        file(REMOVE ${_at})
      elseif(EXISTS ${_at})
        file(REMOVE_RECURSE ${_at})
      endif()
      file(CREATE_LINK ${_from} ${_at} SYMBOLIC RESULT _failed)
      if(NOT _failed)
        set(_linked TRUE)
      endif()
    endif()
    if(NOT _linked)
      _zorvent_layer_forward(${_at} ${_from})
    endif()
  endforeach()
endfunction()

# _zorvent_layer_union(<out> <property> <layer>...): the layers' values of
# <property>, each once, in order.
function(_zorvent_layer_union out property)
  set(_all "")
  foreach(_l IN LISTS ARGN)
    get_target_property(_v zorvent_${_l} ${property})
    list(APPEND _all ${_v})
  endforeach()
  list(REMOVE_DUPLICATES _all)
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# zorvent_layers(<row>...): gives every layer its root and its links, from the
# rows of ZORVENT_LAYERS, lowest first. Each library target records the roots
# it shows (ZORVENT_LAYER_INTERFACE: its own and those of its PUBLIC layers,
# through theirs), the roots its own sources see (ZORVENT_LAYER_SEES) and the
# roots of everything linked into it (ZORVENT_LAYER_BELOW, for the tests).
function(zorvent_layers)
  set(_below "")
  foreach(_row IN LISTS ARGN)
    string(REGEX REPLACE "[ \t]+" ";" _words "${_row}")
    list(POP_FRONT _words _layer)
    cmake_parse_arguments(L "" "" "HEADERS;PUBLIC;PRIVATE" ${_words})
    if(L_UNPARSED_ARGUMENTS)
      message(FATAL_ERROR "ZORVENT_LAYERS: ${_layer}: what is \"${L_UNPARSED_ARGUMENTS}\"?")
    endif()
    set(_target zorvent_${_layer})
    if(NOT TARGET ${_target})
      message(FATAL_ERROR "ZORVENT_LAYERS: no library ${_target}")
    endif()
    if(_layer IN_LIST _below)
      message(FATAL_ERROR "ZORVENT_LAYERS: ${_layer} is listed twice")
    endif()
    foreach(_dep IN LISTS L_PUBLIC L_PRIVATE)
      if(NOT _dep IN_LIST _below)
        message(FATAL_ERROR "ZORVENT_LAYERS: ${_layer} builds on ${_dep}, which is not below it")
      endif()
    endforeach()
    if(NOT L_HEADERS)
      set(L_HEADERS ${_layer})
    endif()
    set(_root ${ZORVENT_LAYER_DIR}/${_layer})
    _zorvent_layer_root(${_root} ${L_HEADERS})

    list(TRANSFORM L_PUBLIC PREPEND zorvent_ OUTPUT_VARIABLE _public)
    list(TRANSFORM L_PRIVATE PREPEND zorvent_ OUTPUT_VARIABLE _private)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
      if(L_PRIVATE)
        message(FATAL_ERROR "ZORVENT_LAYERS: ${_layer} is header only: nothing of it is private")
      endif()
      target_include_directories(${_target} INTERFACE ${_root})
      target_link_libraries(${_target} INTERFACE ${_public})
    else()
      target_include_directories(${_target} PUBLIC ${_root})
      target_link_libraries(${_target} PUBLIC ${_public} PRIVATE ${_private})
    endif()

    _zorvent_layer_union(_shown ZORVENT_LAYER_INTERFACE ${L_PUBLIC})
    _zorvent_layer_union(_seen ZORVENT_LAYER_INTERFACE ${L_PUBLIC} ${L_PRIVATE})
    _zorvent_layer_union(_linked ZORVENT_LAYER_BELOW ${L_PUBLIC} ${L_PRIVATE})
    set_target_properties(${_target} PROPERTIES ZORVENT_LAYER_HEADERS "${L_HEADERS}"
                                                ZORVENT_LAYER_INTERFACE "${_root};${_shown}"
                                                ZORVENT_LAYER_SEES "${_root};${_seen}"
                                                ZORVENT_LAYER_BELOW "${_root};${_linked}")
    list(APPEND _below ${_layer})
  endforeach()
  set_property(GLOBAL PROPERTY ZORVENT_LAYER_NAMES ${_below})
endfunction()

# zorvent_layer_headers(): for each layer, an object library that compiles
# each of its headers alone with the roots a user of the layer has, so that a
# header reaching above its layer, or into a layer linked PRIVATE, or missing
# an include of its own, fails to build even when no source includes it.
function(zorvent_layer_headers)
  get_property(_layers GLOBAL PROPERTY ZORVENT_LAYER_NAMES)
  foreach(_layer IN LISTS _layers)
    get_target_property(_paths zorvent_${_layer} ZORVENT_LAYER_HEADERS)
    set(_sources "")
    foreach(_path IN LISTS _paths)
      set(_headers ${_path})
      if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${_path})
        file(GLOB_RECURSE _headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src
             ${CMAKE_SOURCE_DIR}/src/${_path}/*.h)
      endif()
      foreach(_h IN LISTS _headers)
        # The Windows files' own header is for the Windows build.
        if(NOT WIN32 AND _h STREQUAL "base/platform/win32.h")
          continue()
        endif()
        set(_src ${CMAKE_BINARY_DIR}/layer-headers/${_h}.cpp)
        file(CONFIGURE OUTPUT ${_src} CONTENT "#include \"${_h}\"\n" @ONLY)
        list(APPEND _sources ${_src})
      endforeach()
    endforeach()
    add_library(zorvent_${_layer}_headers OBJECT ${_sources})
    target_link_libraries(zorvent_${_layer}_headers PRIVATE zorvent_${_layer})
  endforeach()
endfunction()

# zorvent_sees_layers(<target> <library>...): a test, fuzz target or
# benchmark sees every layer linked into the given libraries, their private
# parts too (what it tests may lie there); other targets named are passed over.
function(zorvent_sees_layers target)
  set(_roots "")
  foreach(_lib IN LISTS ARGN)
    if(TARGET ${_lib})
      get_target_property(_below ${_lib} ZORVENT_LAYER_BELOW)
      if(_below)
        list(APPEND _roots ${_below})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _roots)
  target_include_directories(${target} PRIVATE ${_roots})
endfunction()

# zorvent_layer_probe(<layer> <own header> <header above>): compiles a file of
# <layer> that includes <own header> and then <header above> with the include
# roots <layer>'s sources have, and stops the configuration when it builds, or
# when it fails for any reason but that <header above> is not found.
function(zorvent_layer_probe layer own above)
  foreach(_h ${own} ${above})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${_h})
      message(FATAL_ERROR "layer probe: src/${_h} is not there")
    endif()
  endforeach()
  get_target_property(_roots zorvent_${layer} ZORVENT_LAYER_SEES)
  set(_src ${CMAKE_BINARY_DIR}/layer-probe/${layer}.cpp)
  file(CONFIGURE OUTPUT ${_src}
       CONTENT "// A file of ${layer} reaching above it: it must not compile.\n#include \"${own}\"\n#include \"${above}\"\n"
       @ONLY)
  # Compiled, never linked: cross toolchains need no runnable program.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(_built SOURCES ${_src} NO_CACHE
              CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${_roots}"
              OUTPUT_VARIABLE _out)
  if(_built)
    message(FATAL_ERROR "layer probe: a file of ${layer} compiles an include of ${above}, "
                        "a layer it does not build on (see ZORVENT_LAYERS)")
  endif()
  # The compilers' words for a header that is not found (gcc, clang); the
  # compilation stops at the first, so the own header and all it includes
  # were found, and a header found whose own includes fail is no proof.
  string(REPLACE "." "\\." _name "${above}")
  string(REGEX MATCH "error: ('${_name}' file not found|${_name}: No such file)" _above_missing
         "${_out}")
  if(NOT _above_missing)
    message(FATAL_ERROR "layer probe: a file of ${layer} including ${own} and ${above} fails "
                        "for another reason than that ${above} is out of its sight:\n${_out}")
  endif()
  message(STATUS "Layer probe: ${layer} cannot include ${above}")
endfunction()
