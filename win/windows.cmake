# 32-bit Windows: the three DLLs under their Windows names, the filter's
# exports by name and ordinal from vxtiff32.def, and the console test host
# that loads the filter the way the host kernel does.

set_target_properties(vxtiff32 PROPERTIES PREFIX "" OUTPUT_NAME VXTIFF32 SUFFIX ".DLL")
set_target_properties(vxhost32 PROPERTIES PREFIX "" OUTPUT_NAME VXHOST32 SUFFIX ".DLL")
set_target_properties(vxfaxc32 PROPERTIES PREFIX "" OUTPUT_NAME VXFAXC32 SUFFIX ".DLL")

# The filter exports exactly what the .def file lists: undecorated names
# mapped onto the __stdcall symbols, each with its fixed ordinal.
target_sources(vxtiff32 PRIVATE ${CMAKE_SOURCE_DIR}/win/vxtiff32.def)

# The host kernel and fax codec export their calls by name: each under its
# plain name (for GetProcAddress) and under the __stdcall name with its @n
# suffix, which is what the import libraries bind for the other DLLs.
target_link_options(vxhost32 PRIVATE -Wl,--add-stdcall-alias)
target_link_options(vxfaxc32 PRIVATE -Wl,--add-stdcall-alias)

add_executable(wintest ${CMAKE_SOURCE_DIR}/win/wintest.cpp ${VX_TABLE_SOURCES})
target_link_libraries(wintest PRIVATE vxhostside vxhost32)
