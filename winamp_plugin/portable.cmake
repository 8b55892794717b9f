# Platform-free parts of the plug-in (description text, registry scripts).
# Included by the plug-in's own build and, natively, by its tests.
if(NOT TARGET gen_quorbel_portable)
  add_library(gen_quorbel_portable STATIC
    ${CMAKE_CURRENT_LIST_DIR}/module_version.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_script.cpp)
  target_include_directories(gen_quorbel_portable PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
