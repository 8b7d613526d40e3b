# Each library's include surface: a folder in the build tree with links to the headers of its
# own src/ folder alone (a subfolder is a library of its own). A library sees only the surfaces
# of the libraries it links, so an include of a folder its link line does not name, an include
# upwards, fails to compile. scripts/check-layers states the same order for the reader.
function(orvane_headers target folder)
  set(surface ${CMAKE_BINARY_DIR}/headers/${target})
  set(dest ${surface}/${folder})
  # Made afresh at each configure, so a header that went does not stay includable.
  file(REMOVE_RECURSE ${surface})
  file(MAKE_DIRECTORY ${dest})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src/${folder}
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  foreach(h ${headers})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${h} ${dest}/${h} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${surface})
  else()
    target_include_directories(${target} PUBLIC ${surface})
  endif()
endfunction()
