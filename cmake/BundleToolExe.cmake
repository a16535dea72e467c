# The bundle builder built as a Windows program too: for release engineers on Windows
# (scripts/package.sh) and for test programs that make bundles while they run
# (plom_use_bundle_tool). Always PE32+, also in the i686 build, because wine starts 64-bit
# programs quickly; a console program with the standard C++ library linked in.
find_program(PLOM_X86_64_CXX x86_64-w64-mingw32-g++-posix REQUIRED)
set(tool_src ${CMAKE_SOURCE_DIR}/Tools/PlomBundle)
file(GLOB tool_sources CONFIGURE_DEPENDS ${tool_src}/*.cpp)
file(GLOB tool_headers CONFIGURE_DEPENDS ${tool_src}/*.h)
add_custom_command(OUTPUT ${PLOM_BUNDLE_TOOL_EXE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools
    COMMAND ${PLOM_X86_64_CXX} -std=c++17 -O2 -Wall -static -I${CMAKE_SOURCE_DIR}/Installer/win/Stub
            -DPLOMBUNDLE_VERSION="${PLOM_VERSION_TEXT}" ${tool_sources} -s -Wl,--no-insert-timestamp -o ${PLOM_BUNDLE_TOOL_EXE}
    DEPENDS ${tool_sources} ${tool_headers} ${CMAKE_SOURCE_DIR}/Installer/win/Stub/PlomStubResources.h
    COMMENT "Building the bundle builder for Windows"
    VERBATIM)
add_custom_target(plom_bundle_tool_exe ALL DEPENDS ${PLOM_BUNDLE_TOOL_EXE})
