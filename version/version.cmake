# Writes OUT, the definition of kardo::version_text(): VERSION and the git revision of
# SRC when SRC is a git checkout. Run at every build; the file is rewritten only when its
# text changes, so that a build with nothing new compiles and links nothing.
set(text "${VERSION}")
find_program(GIT git)
if(GIT)
  # Only SRC's own checkout: a tree unpacked inside another one (an archive of a revision
  # below a build folder) is not that checkout's revision.
  execute_process(COMMAND ${GIT} -C ${SRC} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    file(REAL_PATH ${top} top)
    file(REAL_PATH ${SRC} src)
    if(NOT top STREQUAL src)
      set(rc 1)
    endif()
  endif()
  if(rc EQUAL 0)
    execute_process(COMMAND ${GIT} -C ${SRC} rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE rev RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(rc EQUAL 0 AND rev MATCHES "^[0-9a-f]+$")
    execute_process(COMMAND ${GIT} -C ${SRC} diff --quiet HEAD -- RESULT_VARIABLE changed ERROR_QUIET)
    if(changed EQUAL 0)
      set(text "${text} (git ${rev})")
    else()
      set(text "${text} (git ${rev}, modified)")
    endif()
  endif()
endif()
set(code "#include \"version/version.h\"\n\nconst char* kardo::version_text() { return \"${text}\"; }\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL code)
  file(WRITE ${OUT} "${code}")
endif()
