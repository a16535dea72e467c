# Copies the installer's sources to another path, builds the stub alone there with the given
# settings, and compares it byte for byte with the reference. Prints the time it took.
#   cmake -DSOURCE_DIR=... -DARCH=i686|x86_64 -DWORK_DIR=... -DREFERENCE=<stub>
#         -DSETTINGS=<-D options separated by |> -P reproducible.cmake

string(TIMESTAMP started "%s")
file(REMOVE_RECURSE ${WORK_DIR})
set(copy ${WORK_DIR}/another-checkout-at-a-longer-path/src)
file(MAKE_DIRECTORY ${copy})
foreach(item CMakeLists.txt cmake Runtime Installer)
    file(COPY ${SOURCE_DIR}/${item} DESTINATION ${copy})
endforeach()
string(REPLACE "|" ";" settings "${SETTINGS}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${WORK_DIR}/b
            -DCMAKE_TOOLCHAIN_FILE=${copy}/cmake/toolchain-${ARCH}.cmake -DCMAKE_BUILD_TYPE=Release
            -DPLOM_STUB_ONLY=ON ${settings}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the second build failed: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/b --target PlomStub -j2
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the second build failed: ${out}${err}")
endif()
set(second ${WORK_DIR}/b/Installer/win/Stub/PlomStub.exe)
file(SHA256 ${REFERENCE} want)
file(SHA256 ${second} got)
string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
if(NOT want STREQUAL got)
    execute_process(COMMAND cmp -l ${REFERENCE} ${second} OUTPUT_VARIABLE diff)
    string(REGEX MATCHALL "\n" lines "\n${diff}")
    list(LENGTH lines count)
    math(EXPR count "${count} - 1")
    string(SUBSTRING "${diff}" 0 600 diff)
    file(SIZE ${REFERENCE} a)
    file(SIZE ${second} b)
    message(FATAL_ERROR "${ARCH} stubs differ: ${REFERENCE} (${a} bytes) and ${second} (${b} bytes), "
        "${count} bytes differ (cmp -l: offset, octal bytes; the first lines):\n${diff}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message("${ARCH} stub built again at another path: the same bytes (${got}); ${seconds} s")
