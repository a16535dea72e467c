# Runs the bundle builder with bad inputs: each must fail with its message and leave the
# output as it was (absent, or an older file untouched), with no temporary file behind.
# Good runs at the size limits and with names close to refused ones show where the limits are.
#   cmake -DTOOL=... -DSTUB_DIR=... -DPAYLOAD_DIR=... -DBUNDLE_DIR=... -DWORK_DIR=... -P bad_input.cmake

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(stub ${STUB_DIR}/stub64.exe)
set(pkg ${PAYLOAD_DIR}/odd.msi)
set(out ${WORK_DIR}/out.exe)
file(WRITE ${WORK_DIR}/not-a-pe.exe "MZ but nothing more")
file(WRITE ${WORK_DIR}/text.exe "plain text, not an executable\n")
string(REPEAT "n" 219 name219)
string(REPEAT "R" 27 res27)
string(ASCII 255 badbyte)
set(failures 0)

# name | expected text on stderr | arguments, separated by | as well
set(cases
    "missing package|cannot open '${WORK_DIR}/nope.msi'|--stub|${stub}|--package|${WORK_DIR}/nope.msi|--arch|any"
    "unknown architecture|unknown architecture 'arm64'|--stub|${stub}|--package|${pkg}|--arch|arm64"
    "architecture number too big|unknown architecture '4294967296'|--stub|${stub}|--package|${pkg}|--arch|4294967296"
    "no architecture|no architecture given|--stub|${stub}|--package|${pkg}"
    "file name of 224 bytes|is 224 bytes long (at most 223)|--stub|${stub}|--package|${pkg}|--arch|any|--name|${name219}x.msi"
    "file name with a directory|not allowed in Windows file names|--stub|${stub}|--package|${pkg}|--arch|any|--name|..\\evil.msi"
    "file name with a slash|not allowed in Windows file names|--stub|${stub}|--package|${pkg}|--arch|any|--name|sub/evil.msi"
    "file name not UTF-8|is not valid UTF-8|--stub|${stub}|--package|${pkg}|--arch|any|--name|${badbyte}.msi"
    "resource name of 28|is 28 characters long (at most 27)|--stub|${stub}|--package|${pkg}|--arch|any|--resource|${res27}X"
    "resource name reserved|reserved for the manifest and headers|--stub|${stub}|--package|${pkg}|--arch|any|--resource|hdr_01"
    "resource name twice|is used by package #0 too|--stub|${stub}|--package|${pkg}|--arch|any|--resource|same|--package|${pkg}|--arch|any|--resource|SAME|--name|other.msi"
    "resource name of the stub|the stub already has a resource named 'keepme'|--stub|${stub}|--package|${pkg}|--arch|any|--resource|keepme"
    "stub missing|cannot open '${WORK_DIR}/nostub.exe'|--stub|${WORK_DIR}/nostub.exe|--package|${pkg}|--arch|any"
    "stub not a PE|not a PE executable|--stub|${WORK_DIR}/text.exe|--package|${pkg}|--arch|any"
    "stub truncated|not a PE executable|--stub|${WORK_DIR}/not-a-pe.exe|--package|${pkg}|--arch|any"
    "stub holds packages|already holds packages|--stub|${BUNDLE_DIR}/stub64-three.exe|--package|${pkg}|--arch|any"
    "stub holds no packages but a manifest|already holds packages|--stub|${BUNDLE_DIR}/stub64-none.exe|--allow-empty"
    "stub signed|is signed|--stub|${BUNDLE_DIR}/stub64reloc-three-signed.exe|--package|${pkg}|--arch|any"
    "package a directory|is a directory|--stub|${stub}|--package|${WORK_DIR}|--arch|any|--name|dir.msi"
    "unknown option|unknown argument '--bogus'|--stub|${stub}|--bogus"
    "option before any package|must follow a --package|--stub|${stub}|--arch|any|--package|${pkg}"
    "stub given twice|option --stub given twice|--stub|${stub}|--stub|${stub}|--package|${pkg}|--arch|any"
    "output given twice|option --output given twice|--output|${WORK_DIR}/other.exe|--stub|${stub}|--package|${pkg}|--arch|any"
    "no packages|without packages needs --allow-empty|--stub|${stub}"
    "architecture number|package #0 ('${pkg}'): architecture 64 is none of any, x86 and amd64|--stub|${stub}|--package|${pkg}|--arch|64"
    "architecture number in hex|architecture 4 is none of|--stub|${stub}|--package|${pkg}|--arch|0x4"
    "file name without a suffix|file name 'noext' ends in neither .msi nor .cab|--stub|${stub}|--package|${pkg}|--arch|any|--name|noext"
    "file name of another type|file name 'readme.txt' ends in neither|--stub|${stub}|--package|${pkg}|--arch|any|--name|readme.txt"
    "suffix alone|file name '.msi' ends in neither|--stub|${stub}|--package|${pkg}|--arch|any|--name|.msi"
    "suffix inside|file name 'a.msi.txt' ends in neither|--stub|${stub}|--package|${pkg}|--arch|any|--name|a.msi.txt"
    "names differ in case|package #1 ('${pkg}'): file name 'setup.MSI' is the same as package #0's ('Setup.msi')|--stub|${stub}|--package|${pkg}|--arch|x86|--name|Setup.msi|--package|${pkg}|--arch|amd64|--name|setup.MSI"
    "names differ in case beyond ASCII|file name 'ÄÖ.cab' is the same as package #0's|--stub|${stub}|--package|${pkg}|--arch|any|--name|äö.cab|--package|${pkg}|--arch|any|--name|ÄÖ.cab"
    "same name twice|package #2 ('${pkg}'): file name 'same.cab' is the same as package #0's|--stub|${stub}|--package|${pkg}|--arch|any|--name|same.cab|--package|${pkg}|--arch|any|--name|other.cab|--package|${pkg}|--arch|any|--name|same.cab"
    "same default name twice|file name 'odd.msi' is the same as package #0's|--stub|${stub}|--package|${pkg}|--arch|any|--package|${pkg}|--arch|any|--resource|OTHER"
    "device name CON|file name 'CON.msi' is a reserved device name|--stub|${stub}|--package|${pkg}|--arch|any|--name|CON.msi"
    "device name lower case|file name 'nul.cab' is a reserved device name|--stub|${stub}|--package|${pkg}|--arch|any|--name|nul.cab"
    "device name two extensions|file name 'Aux.tar.msi' is a reserved device name|--stub|${stub}|--package|${pkg}|--arch|any|--name|Aux.tar.msi"
    "device name with a space|file name 'prn .msi' is a reserved device name|--stub|${stub}|--package|${pkg}|--arch|any|--name|prn .msi"
    "device name COM9|file name 'com9.msi' is a reserved device name|--stub|${stub}|--package|${pkg}|--arch|any|--name|com9.msi"
    "device name LPT1|file name 'LPT1.CAB' is a reserved device name|--stub|${stub}|--package|${pkg}|--arch|any|--name|LPT1.CAB"
    "device name superscript|file name 'COM².msi' is a reserved device name|--stub|${stub}|--package|${pkg}|--arch|any|--name|COM².msi"
    "device name even when testing|is a reserved device name|--stub|${stub}|--testing-allow-uninstallable|--package|${pkg}|--arch|any|--name|con.msi"
    "list and a stub|takes no --stub or packages|--list|${BUNDLE_DIR}/stub64-three.exe|--stub|${stub}"
)

foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 message)
    list(SUBLIST parts 2 -1 args)
    foreach(existing FALSE TRUE)
        file(REMOVE ${out} ${out}.partial)
        if(existing)
            file(WRITE ${out} "older output")
        endif()
        execute_process(COMMAND ${TOOL} ${args} --output ${out}
            RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
        set(problems)
        if(rc EQUAL 0)
            list(APPEND problems "exit code 0")
        endif()
        string(FIND "${stderr}" "${message}" at)
        if(at EQUAL -1)
            list(APPEND problems "stderr lacks '${message}'")
        endif()
        if(NOT stderr MATCHES "^PlomBundle: error: ")
            list(APPEND problems "stderr does not start with 'PlomBundle: error: '")
        endif()
        if(existing)
            file(READ ${out} now)
            if(NOT now STREQUAL "older output")
                list(APPEND problems "the older output was changed")
            endif()
        elseif(EXISTS ${out})
            list(APPEND problems "an output was written")
        endif()
        if(EXISTS ${out}.partial)
            list(APPEND problems "a temporary file was left behind")
        endif()
        if(problems)
            math(EXPR failures "${failures} + 1")
            message("FAIL ${name} (older output present: ${existing}): ${problems}\n  stderr: ${stderr}")
        endif()
    endforeach()
endforeach()

# Names close to the refused ones are accepted, and so is what the testing option allows.
set(accepted
    "device names inside longer names|--package|${pkg}|--arch|any|--name|CONSOLE.msi|--package|${pkg}|--arch|x86|--name|com10.msi|--package|${pkg}|--arch|amd64|--name|lpt.cab|--package|${pkg}|--arch|any|--name|my.con.msi|--package|${pkg}|--arch|any|--name|COM1x.MSI"
    "suffixes in any case|--package|${pkg}|--arch|ANY|--name|a.MSI|--package|${pkg}|--arch|Amd64|--name|b.Cab"
    "testing option|--testing-allow-uninstallable|--package|${pkg}|--arch|64|--name|readme.txt|--package|${pkg}|--arch|any|--name|README.TXT"
    "empty bundle when asked|--allow-empty"
)
foreach(case IN LISTS accepted)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(SUBLIST parts 1 -1 args)
    file(REMOVE ${out})
    execute_process(COMMAND ${TOOL} --stub ${stub} --output ${out} ${args}
        RESULT_VARIABLE rc ERROR_VARIABLE stderr OUTPUT_QUIET)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${out})
        math(EXPR failures "${failures} + 1")
        message("FAIL ${name} was refused: ${stderr}")
    endif()
endforeach()

# The limits themselves are accepted: a 223-byte file name and a 27-character resource name.
file(REMOVE ${out})
execute_process(COMMAND ${TOOL} --stub ${stub} --output ${out} --package ${pkg} --arch any
        --name ${name219}.msi --resource ${res27}
    RESULT_VARIABLE rc ERROR_VARIABLE stderr OUTPUT_QUIET)
if(NOT rc EQUAL 0 OR NOT EXISTS ${out})
    math(EXPR failures "${failures} + 1")
    message("FAIL names at their limits were refused: ${stderr}")
endif()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} bad-input check(s) failed")
endif()
message("all bad-input checks passed")
