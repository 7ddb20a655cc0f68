# Writes a linker script naming every symbol the article pane's module leaves to the program that
# loads it: cmake -DNM=<nm> -DMODULE=<module> -DOUTPUT=<script> -P ArticlePaneHostSymbols.cmake
# A program linked with the script takes those symbols from our static libraries even where it uses
# none of them itself; symbols of shared libraries (versioned, or left unresolved) cost nothing.
execute_process(COMMAND "${NM}" -D --undefined-only "${MODULE}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
string(REGEX MATCHALL "[ \t]U [^\n@]+\n" lines "${listing}")
set(script "EXTERN(\n")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]U ([^\n]+)\n$" "\\1" symbol "${line}")
    string(APPEND script "    ${symbol}\n")
endforeach()
string(APPEND script ")\n")
# Unchanged when the list is, so the programs are not linked again for nothing.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
    if(previous STREQUAL script)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${script}")
