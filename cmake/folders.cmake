# One engine library <folder> (no widgets) and one view library <folder>_ui per src folder.
# Sources are picked up by glob so that new modules need no list edits.
#
# A folder is declared with its place in the library graph even before it has sources: its
# libraries are then made by the first configure that finds a .cpp in src/<folder>/ or
# src/<folder>/ui/, with the dependencies written here. A dependency must be a target that exists
# (one of ours declared earlier, or an imported Qt/package target) or one of ours that has no
# sources yet; anything else is a mistake and stops the configure.
set(GL_APP_LIBS "")
set(GL_ALL_LIBS "" CACHE INTERNAL "")
set(GL_EMPTY_LIBS "" CACHE INTERNAL "")

function(gl_keep_deps out lib)
  set(kept "")
  foreach(d IN LISTS ARGN)
    if(TARGET ${d})
      list(APPEND kept ${d})
    elseif(NOT d IN_LIST GL_EMPTY_LIBS)
      message(FATAL_ERROR "${lib}: dependency '${d}' is neither a target nor a declared folder library")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(gl_folder name)
  cmake_parse_arguments(ARG "" "" "ENGINE_DEPS;UI_DEPS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/src/${name})
  file(GLOB engine_src CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(FILTER engine_src EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB ui_src CONFIGURE_DEPENDS ${dir}/ui/*.cpp ${dir}/ui/*.h)
  # Headers alone make no library.
  set(engine_cpp ${engine_src})
  list(FILTER engine_cpp INCLUDE REGEX "\\.cpp$")
  set(ui_cpp ${ui_src})
  list(FILTER ui_cpp INCLUDE REGEX "\\.cpp$")
  set(libs ${GL_ALL_LIBS})
  set(empty ${GL_EMPTY_LIBS})
  if(engine_cpp)
    gl_keep_deps(keep_engine ${name} ${ARG_ENGINE_DEPS})
    add_library(${name} STATIC ${engine_src})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC Qt6::Core Qt6::Network ${keep_engine})
    list(APPEND libs ${name})
  else()
    list(APPEND empty ${name})
  endif()
  if(ui_cpp)
    # The view library stands on its engine, or on the engine's own dependencies when the folder
    # has views but no engine yet.
    if(TARGET ${name})
      set(under ${name})
    else()
      gl_keep_deps(under ${name}_ui ${ARG_ENGINE_DEPS})
    endif()
    gl_keep_deps(keep_ui ${name}_ui ${ARG_UI_DEPS})
    add_library(${name}_ui STATIC ${ui_src})
    target_include_directories(${name}_ui PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name}_ui PUBLIC Qt6::Widgets ${under} ${keep_ui})
    # Every view library draws with the shared theme and widgets of core_ui.
    if(TARGET core_ui AND NOT name STREQUAL "core")
      target_link_libraries(${name}_ui PUBLIC core_ui)
    endif()
    list(APPEND libs ${name}_ui)
  else()
    list(APPEND empty ${name}_ui)
  endif()
  set(GL_ALL_LIBS ${libs} CACHE INTERNAL "")
  set(GL_EMPTY_LIBS ${empty} CACHE INTERNAL "")
  set(GL_APP_LIBS ${libs} PARENT_SCOPE)
endfunction()
