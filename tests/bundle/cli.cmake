# The bundle builder's other commands on the build host: --version, the help texts,
# --list and --unpack of a bundle the build made, and both on files that are no bundles.
#   cmake -DTOOL=... -DVERSION=... -DSTUB_DIR=... -DPAYLOAD_DIR=... -DBUNDLE_DIR=... -DWORK_DIR=... -P cli.cmake

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures 0)
macro(check condition text)
    if(NOT (${condition}))
        math(EXPR failures "${failures} + 1")
        message("FAIL ${text}")
    endif()
endmacro()
macro(run)
    execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endmacro()

run(--version)
check("rc EQUAL 0 AND out STREQUAL \"PlomBundle ${VERSION}\n\"" "--version printed '${out}' (exit ${rc})")

# The testing options are in their own help text only.
run(--help)
foreach(option --no-payload --manifest-count --testing-allow-uninstallable)
    string(FIND "${out}" "${option}" at)
    check("at EQUAL -1" "--help shows ${option}")
endforeach()
foreach(option --list --unpack --allow-empty --version)
    string(FIND "${out}" "${option}" at)
    check("NOT at EQUAL -1" "--help lacks ${option}")
endforeach()
run(--help-testing)
foreach(option --no-payload --manifest-count --testing-allow-uninstallable)
    string(FIND "${out}" "${option}" at)
    check("rc EQUAL 0 AND NOT at EQUAL -1" "--help-testing lacks ${option}")
endforeach()

set(bundle ${BUNDLE_DIR}/stub64-three.exe)
run(--list ${bundle})
set(expected "Stub version: 4.3.2.1
Packages: 3
index  arch         size  resource                     file name
    0  amd64       70001  BIN_00                       odd.msi
    1  any             0  BIN_01                       Empty package.cab
    2  4           65536  PAYLOAD_BLOCK                Blöck package.cab
")
check("rc EQUAL 0 AND out STREQUAL expected" "--list printed\n${out}${err}instead of\n${expected}")

file(WRITE ${WORK_DIR}/text.exe "plain text\n")
run(--list ${WORK_DIR}/text.exe)
check("rc EQUAL 1 AND err MATCHES \"^PlomBundle: error: '.*text.exe': not a bundle: not a PE executable\"" "--list of a text file: ${err}")
run(--list ${STUB_DIR}/stub64.exe)
check("rc EQUAL 1 AND err MATCHES \"not a bundle: it has no package manifest\"" "--list of a stub: ${err}")
run(--unpack ${STUB_DIR}/stub64.exe --output ${WORK_DIR}/never)
check("rc EQUAL 1 AND NOT EXISTS ${WORK_DIR}/never" "--unpack of a stub: ${err}")
run(--unpack ${bundle})
check("rc EQUAL 1 AND err MATCHES \"--unpack needs --output DIR\"" "--unpack without --output: ${err}")

# Into a directory that does not exist yet, byte for byte; a second run overwrites nothing.
set(dir ${WORK_DIR}/unpacked/deeper)
run(--unpack ${bundle} --output ${dir})
check("rc EQUAL 0" "--unpack failed: ${err}")
foreach(pair "odd.msi|odd.msi" "empty.cab|Empty package.cab" "block.cab|Blöck package.cab")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 name)
    if(EXISTS "${dir}/${name}")
        file(SHA256 ${PAYLOAD_DIR}/${source} want)
        file(SHA256 "${dir}/${name}" got)
        check("want STREQUAL got" "unpacked ${name} differs from ${source}")
    else()
        check("FALSE" "--unpack did not write ${name}")
    endif()
endforeach()
file(WRITE "${dir}/odd.msi" "changed")
run(--unpack ${bundle} --output ${dir})
file(READ "${dir}/odd.msi" now)
check("rc EQUAL 1 AND err MATCHES \"already exists\" AND now STREQUAL \"changed\"" "second --unpack: ${err}")

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} check(s) failed")
endif()
message("all command checks passed")
