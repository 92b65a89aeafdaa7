# tv_add_vst3_bundle(<Name> SOURCES ... [LIBS ...] [NO_INSTALL] [SHARING])
# Builds <build>/vst3/<Name>.vst3/Contents/x86_64-linux/<Name>.so in the Linux bundle layout with
# only GetPluginFactory, ModuleEntry and ModuleExit exported (with SHARING also the marker by which
# the bus fault guards of the sharing editions in one process recognise each other), and the
# DejaVu Sans font in Contents/Resources. Unless NO_INSTALL is given, the bundle joins the
# `install-vst3` target, which copies every such bundle into ${VST3_DIR:-$HOME/.vst3} at build time.

set(TV_VST3_OUTPUT_DIR ${CMAKE_BINARY_DIR}/vst3 CACHE INTERNAL "Where bundles are built")
set(TV_VST3_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf CACHE FILEPATH
    "Font copied into each bundle's Resources (fonts-dejavu-core)")
set(TV_VST3_EXPORTS_MAP ${CMAKE_BINARY_DIR}/tv_vst3_exports.map CACHE INTERNAL "Version script")
set(TV_VST3_SHARING_EXPORTS_MAP ${CMAKE_BINARY_DIR}/tv_vst3_sharing_exports.map CACHE INTERNAL
    "Version script of the sharing editions")
file(WRITE ${TV_VST3_EXPORTS_MAP} "{\n  global:\n    GetPluginFactory;\n    ModuleEntry;\n    ModuleExit;\n  local:\n    *;\n};\n")
file(WRITE ${TV_VST3_SHARING_EXPORTS_MAP}
     "{\n  global:\n    GetPluginFactory;\n    ModuleEntry;\n    ModuleExit;\n    TvBusGuardV1;\n    TvBusGuardV2;\n  local:\n    *;\n};\n")

if(NOT TARGET install-vst3)
  add_custom_target(install-vst3 COMMENT "Installing VST3 bundles")
endif()

function(tv_add_vst3_bundle name)
  cmake_parse_arguments(B "NO_INSTALL;SHARING" "" "SOURCES;LIBS" ${ARGN})
  set(map ${TV_VST3_EXPORTS_MAP})
  if(B_SHARING)
    set(map ${TV_VST3_SHARING_EXPORTS_MAP})
  endif()
  set(bundle ${TV_VST3_OUTPUT_DIR}/${name}.vst3)
  add_library(${name} MODULE ${B_SOURCES})
  tv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} tv_framework)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/x86_64-linux
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map})
  # -z nodelete: a host's dlclose never unmaps the module. Libraries loaded with it keep
  # their state (font and X caches), and an X error handler of ours that another
  # library chained behind can never point into unmapped code.
  target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--version-script=${map} -Wl,-z,nodelete)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/Contents/Resources
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TV_VST3_FONT} ${bundle}/Contents/Resources/DejaVuSans.ttf
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY TV_VST3_BUNDLES ${bundle})
  if(NOT B_NO_INSTALL)
    add_custom_target(install-vst3-${name}
      COMMAND sh -c "dest=\"\${VST3_DIR:-\$HOME/.vst3}\" && mkdir -p \"$dest\" && rm -rf \"$dest/${name}.vst3\" && cp -R \"${bundle}\" \"$dest/${name}.vst3\" && echo \"installed $dest/${name}.vst3\""
      DEPENDS ${name}
      VERBATIM)
    add_dependencies(install-vst3 install-vst3-${name})
  endif()
endfunction()
